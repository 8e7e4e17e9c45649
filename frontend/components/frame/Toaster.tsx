'use client'

import { useTranslation } from 'react-i18next'
import { Toaster as Sonner } from 'sonner'

import { useTheme } from '@/contexts/ThemeContext'

export function Toaster() {
  const { t } = useTranslation()
  const { resolvedTheme } = useTheme()
  return (
    <Sonner
      position="bottom-center"
      theme={resolvedTheme}
      closeButton
      gap={10}
      offset={24}
      containerAriaLabel={t('settings.notifications', 'Notifications')}
      toastOptions={{
        closeButtonAriaLabel: t('toast.close', 'Close toast'),
        classNames: {
          toast:
            'group rounded-xl border bg-popover/95 text-popover-foreground shadow-2xl backdrop-blur-sm [&_[data-close-button]]:opacity-0 hover:[&_[data-close-button]]:opacity-100 focus-within:[&_[data-close-button]]:opacity-100',
          title: 'text-[13px] font-medium',
          description: 'text-xs text-muted-foreground',
          success: '[&_[data-icon]]:text-emerald-500',
          error: '[&_[data-icon]]:text-red-500',
          warning: '[&_[data-icon]]:text-amber-500',
          info: '[&_[data-icon]]:text-primary',
          actionButton: 'rounded-full bg-foreground px-3 text-xs text-background',
          cancelButton: 'rounded-full bg-muted px-3 text-xs text-muted-foreground',
          closeButton: 'left-auto right-0 top-0 translate-x-1/3 -translate-y-1/3',
        },
      }}
    />
  )
}

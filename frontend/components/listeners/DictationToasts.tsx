'use client'

import { useEffect } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { invoke, listen } from '@/lib/bridge'

// The main window's view of a system-wide dictation's outcome.
export function DictationToasts() {
  const { t } = useTranslation()
  useEffect(() => {
    const unlisteners = [
      listen<{ notice?: string } | null>('dictation-result', (event) => {
        const notice = event.payload?.notice
        if (notice) toast.info(notice)
      }),
      listen('dictation-learned', () => toast.success(t('dictationStudio.learnedToast', 'Spelling saved to Your words'))),
      listen('dictation-cancelled', () => toast(t('dictation.cancelled', 'Dictation cancelled'))),
      listen('dictation-empty', () => toast.info(t('dictation.empty', 'Nothing was said'))),
      listen<string>('dictation-error', (event) => toast.error(String(event.payload ?? ''))),
      listen('dictation-needs-permission', () =>
        toast.error(t('dictation.permissionNeeded', 'Dictation needs Accessibility permission to watch for its shortcut.'), {
          duration: 15_000,
          action: {
            label: t('dictation.grantPermission', 'Open Accessibility settings'),
            onClick: () =>
              void invoke('dictation_request_permission').catch((error) =>
                console.error('Failed to open Accessibility settings:', error),
              ),
          },
        }),
      ),
    ]
    return () => unlisteners.forEach((unlisten) => unlisten())
  }, [t])
  return null
}

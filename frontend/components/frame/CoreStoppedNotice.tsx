'use client'

import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { coreLinkService } from '@/services/coreLinkService'

// In a browser the page outlives the application: once the core has stopped, the page says so instead of
// showing work that no longer goes on, and when the core runs again the page loads anew from it, as what it
// held (a recording, lists, events sent meanwhile) is no longer true.
export function CoreStoppedNotice() {
  const { t } = useTranslation()
  const [stopped, setStopped] = useState(false)
  useEffect(
    () =>
      coreLinkService.onLink((link) => {
        if (link === 'stopped') setStopped(true)
        else window.location.reload()
      }),
    [],
  )
  if (!stopped) return null
  return (
    <div
      role="alert"
      className="fixed inset-x-0 top-0 z-[1000] flex flex-col items-center gap-1 border-b border-destructive/40 bg-destructive px-4 py-3 text-center text-destructive-foreground shadow-md"
    >
      <strong className="text-sm font-semibold">{t('errors.coreStopped', 'parvolen log has stopped')}</strong>
      <span className="text-xs">
        {t('errors.coreStoppedDesc', 'This page reconnects by itself as soon as the application runs again.')}
      </span>
    </div>
  )
}

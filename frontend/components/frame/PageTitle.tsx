'use client'

import { usePathname, useSearchParams } from 'next/navigation'
import { useEffect } from 'react'
import { useTranslation } from 'react-i18next'

import { useRecordingState } from '@/contexts/RecordingStateContext'
import { pageTitle } from '@/lib/routes'

// Keeps the document's title on the current page; the search parameters decide between notes and tasks.
export function PageTitle() {
  const { t } = useTranslation()
  const pathname = usePathname()
  const search = useSearchParams().toString()
  const { isRecording } = useRecordingState()
  useEffect(() => {
    document.title = pageTitle(window.location.pathname, search, isRecording, (key, fallback) => t(key, fallback))
  }, [pathname, search, isRecording, t])
  return null
}

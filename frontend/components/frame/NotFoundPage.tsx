'use client'

import { useRouter } from 'next/navigation'
import { useTranslation } from 'react-i18next'

import { Button } from '@/components/ui/button'

// What a path the export does not have shows inside the frame, instead of the start page.
export function NotFoundPage() {
  const { t } = useTranslation()
  const router = useRouter()
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-center" data-testid="not-found">
      <h1 className="text-2xl font-semibold">{t('errors.pageNotFound', 'Page not found')}</h1>
      <p className="text-sm text-muted-foreground">{t('errors.pageNotFoundDesc', 'This page could not be found.')}</p>
      <Button variant="outline" onClick={() => router.push('/calendar')}>
        {t('errors.toCalendar', 'Go to the calendar')}
      </Button>
    </div>
  )
}

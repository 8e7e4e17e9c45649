'use client'

import { useTranslation } from 'react-i18next'

// Shown in place of the whole window when the meeting database exists but could not be opened: the core
// keeps running and keeps the file as it is, so the page says what happened and where the file lies.
export function DatabaseFailurePage({ reason }: { reason: string }) {
  const { t } = useTranslation()
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-4 p-8 text-center">
      <h1 className="text-2xl font-semibold">{t('errors.databaseFailed', 'The meeting database could not be opened')}</h1>
      <p className="max-w-xl text-sm text-muted-foreground">
        {t(
          'errors.databaseFailedDesc',
          'Nothing was deleted or changed. Quit parvolen log, move the file aside or put back a copy of it, then start the app again.',
        )}
      </p>
      <pre className="max-w-2xl whitespace-pre-wrap break-all rounded-md bg-muted p-3 text-left text-xs" data-testid="database-failure">
        {reason}
      </pre>
    </div>
  )
}

'use client'

import { useTranslation } from 'react-i18next'

// A route's frame until its page is filled in.
export function PageStub({ titleKey, title, description }: { titleKey: string; title: string; description?: string }) {
  const { t } = useTranslation()
  return (
    <div className="h-full overflow-y-auto">
      <div className="mx-auto max-w-3xl px-10 pt-10">
        <h1 className="text-2xl font-semibold tracking-tight">{t(titleKey, title)}</h1>
        {description && <p className="mt-1 text-sm text-muted-foreground">{description}</p>}
      </div>
    </div>
  )
}

'use client'

import { Loader2 } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { onboardingService, type StartupProgress } from '@/services/onboardingService'

const STAGE_TITLES: Record<string, [string, string]> = {
  'opening-database': ['startup.opening', 'Opening your meetings…'],
  'rebuilding-search-index': ['startup.searchIndex', 'Rebuilding the search index…'],
  'counting-meeting-figures': ['startup.meetingFigures', 'Updating the meeting list…'],
  'upgrading-database': ['startup.upgrading', 'Updating the meeting database…'],
}

// Over the whole window while the core opens the meeting database and brings it up to date, which after an
// update (or the import of an older database) can take a minute on a large library: what it is doing and how
// far it is. The core says so only when it takes a while, and ends with the stage "ready"; the core's first
// answer to the page (`answered`) ends what was said before it too.
export function StartupProgressPage({ answered }: { answered: boolean }) {
  const { t, i18n } = useTranslation()
  const [progress, setProgress] = useState<StartupProgress | null>(null)
  useEffect(() => onboardingService.onStartupProgress((next) => setProgress(next.stage === 'ready' ? null : next)), [])
  useEffect(() => {
    if (answered) setProgress(null)
  }, [answered])
  if (!progress) return null

  const [key, fallback] = STAGE_TITLES[progress.stage] ?? STAGE_TITLES['upgrading-database']
  const fraction = Math.min(1, Math.max(0, progress.fraction))
  const percent = new Intl.NumberFormat(i18n.language, { style: 'percent', maximumFractionDigits: 0 }).format(
    Math.floor(fraction * 100) / 100,
  )
  const title = t(key, fallback)
  return (
    <div
      data-testid="startup-progress"
      className="fixed inset-0 z-[100] flex flex-col items-center justify-center gap-4 bg-background p-8 text-center"
    >
      <Loader2 className="h-8 w-8 animate-spin text-muted-foreground" aria-hidden />
      <h1 className="text-xl font-semibold">{title}</h1>
      <div
        role="progressbar"
        aria-label={title}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.floor(fraction * 100)}
        aria-valuetext={percent}
        className="h-2 w-80 max-w-full overflow-hidden rounded-full bg-muted"
      >
        <div className="h-full rounded-full bg-primary transition-[width] duration-200" style={{ width: `${fraction * 100}%` }} />
      </div>
      <p className="text-sm tabular-nums text-muted-foreground">{percent}</p>
      {progress.stage !== 'opening-database' && (
        <p className="max-w-md text-sm text-muted-foreground">
          {t('startup.afterUpdate', 'This happens once after an update. A large library can take a minute; your meetings stay as they are.')}
        </p>
      )}
    </div>
  )
}

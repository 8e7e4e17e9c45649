'use client'

import { Check, Trash2 } from 'lucide-react'
import { useTranslation } from 'react-i18next'

import { Button } from '@/components/ui/button'
import { cn } from '@/lib/utils'

export type SpeechModelStatus =
  | 'Available'
  | 'Missing'
  | { Downloading: number | { progress: number } }
  | { Error: string }
  | { Corrupted: { file_size?: number; expected_min_size?: number; reason?: string } | unknown }

export function statusKind(status: SpeechModelStatus | undefined): 'available' | 'missing' | 'downloading' | 'error' | 'corrupted' {
  if (status === 'Available') return 'available'
  if (!status || status === 'Missing' || typeof status !== 'object') return 'missing'
  if ('Downloading' in status) return 'downloading'
  if ('Error' in status) return 'error'
  return 'corrupted'
}

export function downloadPercent(status: SpeechModelStatus | undefined): number {
  if (!status || typeof status !== 'object' || !('Downloading' in status)) return 0
  const value = status.Downloading
  return typeof value === 'number' ? value : (value?.progress ?? 0)
}

// What the core's file check found, when it names it.
function corruptionReason(status: SpeechModelStatus): string | undefined {
  if (typeof status !== 'object' || !('Corrupted' in status)) return undefined
  const body = status.Corrupted
  if (!body || typeof body !== 'object' || !('reason' in body)) return undefined
  return typeof body.reason === 'string' && body.reason ? body.reason : undefined
}

const sizeText = (mb: number) => (mb >= 1000 ? `${(mb / 1000).toFixed(1)}GB` : `${Math.round(mb)}MB`)

export interface ModelRowProps {
  name: string
  description: string
  status: SpeechModelStatus
  sizeMb: number
  isSelected: boolean
  isRecommended?: boolean
  badges?: string
  onSelect: () => void
  onDownload: () => void
  onCancel: () => void
  onDelete: () => void
}

export function ModelRow({
  name,
  description,
  status,
  sizeMb,
  isSelected,
  isRecommended = false,
  badges,
  onSelect,
  onDownload,
  onCancel,
  onDelete,
}: ModelRowProps) {
  const { t } = useTranslation()
  const kind = statusKind(status)
  const percent = Math.min(100, Math.max(0, downloadPercent(status)))
  const stop = (run: () => void) => (event: React.MouseEvent) => {
    event.stopPropagation()
    run()
  }
  const deleteButton = (
    <Button
      size="icon"
      variant="ghost"
      aria-label={t('models.deleteTooltip', 'Delete model to free up space')}
      title={t('models.deleteTooltip', 'Delete model to free up space')}
      onClick={stop(onDelete)}
    >
      <Trash2 />
    </Button>
  )
  return (
    <div
      data-model={name}
      className={cn('rounded-lg border p-3', kind === 'available' && 'cursor-pointer', isSelected && 'border-primary')}
      onClick={() => kind === 'available' && onSelect()}
    >
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <p className={cn('text-sm font-medium', kind === 'available' && 'hover:underline')}>
            {name}
            {isRecommended && (
              <span className="ml-2 rounded-full bg-primary/10 px-2 py-0.5 text-xs text-primary">{t('models.recommended', 'Recommended')}</span>
            )}
            {badges && <span className="ml-2 rounded bg-muted px-1.5 py-0.5 text-xs">{badges}</span>}
          </p>
          <p className="truncate text-xs text-muted-foreground">
            {description}
            {kind === 'available' && !isSelected && <span className="text-green-600"> · {t('models.ready', 'Ready')}</span>}
          </p>
          {kind === 'error' && typeof status === 'object' && 'Error' in status && (
            <p className="line-clamp-2 text-xs text-destructive">{status.Error}</p>
          )}
          {kind === 'corrupted' && (
            <p className="text-xs text-destructive">{t('models.corrupted', 'The file is damaged. Delete it or download it again.')}</p>
          )}
          {kind === 'corrupted' && corruptionReason(status) && (
            <p className="line-clamp-2 text-xs text-muted-foreground">{corruptionReason(status)}</p>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-1">
          {kind === 'available' && isSelected && (
            <>
              <span className="flex items-center gap-1 text-xs text-green-600">
                <Check className="h-3.5 w-3.5" />
                {t('models.inUse', 'In use')}
              </span>
              {deleteButton}
            </>
          )}
          {kind === 'available' && !isSelected && (
            <>
              <Button size="sm" variant="outline" onClick={stop(onSelect)}>
                {t('models.use', 'Use')}
              </Button>
              {deleteButton}
            </>
          )}
          {kind === 'missing' && (
            <Button size="sm" onClick={stop(onDownload)}>
              {t('common.download', 'Download')}
            </Button>
          )}
          {kind === 'downloading' && (
            <Button size="sm" variant="outline" onClick={stop(onCancel)}>
              {t('common.cancel', 'Cancel')}
            </Button>
          )}
          {kind === 'error' && (
            <Button size="sm" variant="outline" onClick={stop(onDownload)}>
              {t('common.retry', 'Retry')}
            </Button>
          )}
          {kind === 'corrupted' && (
            <>
              <Button size="sm" variant="outline" onClick={stop(onDelete)}>
                {t('common.delete', 'Delete')}
              </Button>
              <Button size="sm" onClick={stop(onDownload)}>
                {t('models.redownload', 'Re-download')}
              </Button>
            </>
          )}
        </div>
      </div>
      {kind === 'downloading' && (
        <div className="mt-2 space-y-1">
          <div
            role="progressbar"
            aria-label={name}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(percent)}
            className="h-1.5 overflow-hidden rounded bg-muted"
          >
            <div className="h-full bg-primary" style={{ width: `${percent}%` }} />
          </div>
          <div className="flex justify-between text-xs text-muted-foreground">
            <span>
              {t('models.downloading', 'Downloading...')}
              {sizeMb > 0 ? ` ${sizeText((sizeMb * percent) / 100)} / ${sizeText(sizeMb)}` : ''}
            </span>
            <span>{Math.round(percent)}%</span>
          </div>
        </div>
      )}
    </div>
  )
}

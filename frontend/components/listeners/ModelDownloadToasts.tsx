'use client'

import { Check, Download, X } from 'lucide-react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'

import i18n from '@/i18n'
import { cn } from '@/lib/utils'
import { modelDownloadService } from '@/services/modelDownloadService'

export type DownloadStatus = 'downloading' | 'completed' | 'cancelled' | 'error'

export interface DownloadEntry {
  modelName: string
  displayName: string
  progress: number
  downloadedMb: number
  totalMb: number
  speedMbps: number
  status: DownloadStatus
  error?: string
}

const PARAKEET_TOTAL_MB = 670
const DURATION: Record<DownloadStatus, number> = {
  completed: 3_000,
  cancelled: 5_000,
  error: 10_000,
  downloading: Infinity,
}

export function friendlyDownloadError(text: string): string {
  const lower = text.toLowerCase()
  const has = (...words: string[]) => words.some((word) => lower.includes(word))
  if (has('network', 'connection', 'timeout', 'failed to start download'))
    return i18n.t('downloads.networkError', 'Network error - Check your internet connection')
  if (has('status:', 'http')) return i18n.t('downloads.serverError', 'Server error - Download temporarily unavailable')
  if (has('disk', 'write', 'file')) return i18n.t('downloads.storageError', 'Storage error - Check available disk space')
  if (has('invalid', 'validation')) return i18n.t('downloads.validationError', 'File validation failed - Please retry download')
  return text
}

export function summaryModelTotalMb(model: string): number {
  return model.includes('4b') ? 2_500 : 806
}

export function DownloadToastCard({ entry }: { entry: DownloadEntry }) {
  const icon =
    entry.status === 'completed' ? (
      <Check className="h-4 w-4 text-emerald-500" />
    ) : entry.status === 'error' ? (
      <X className="h-4 w-4 text-destructive" />
    ) : entry.status === 'cancelled' ? (
      <X className="h-4 w-4 text-muted-foreground" />
    ) : (
      <Download className="h-4 w-4 text-primary" />
    )
  return (
    <div className="w-[24rem] max-w-[24rem] rounded-xl border bg-popover p-3 text-popover-foreground shadow-2xl">
      <div className="flex items-center gap-3">
        <span className="flex h-8 w-8 items-center justify-center rounded-full bg-muted">{icon}</span>
        <div className="min-w-0 flex-1">
          <p className="truncate text-[13px] font-medium">{entry.displayName}</p>
          {entry.status === 'error' ? (
            <p className="text-xs text-destructive">{entry.error || i18n.t('downloads.failed', 'Download failed')}</p>
          ) : entry.status === 'completed' ? (
            <p className="text-xs text-muted-foreground">{i18n.t('downloads.complete', 'Download complete')}</p>
          ) : entry.status === 'cancelled' ? (
            <p className="text-xs text-muted-foreground">{i18n.t('downloads.cancelled', 'Download cancelled')}</p>
          ) : (
            <div className="mt-1 space-y-1">
              <div className="h-1 w-full overflow-hidden rounded bg-muted">
                <div className={cn('h-full bg-primary')} style={{ width: `${Math.min(100, Math.max(0, entry.progress))}%` }} />
              </div>
              <div className="flex justify-between text-[11px] text-muted-foreground">
                <span>
                  {entry.downloadedMb.toFixed(1)} / {entry.totalMb.toFixed(1)} MB
                  {entry.speedMbps > 0 && ` · ${entry.speedMbps.toFixed(1)} MB/s`}
                </span>
                <span>{Math.round(entry.progress)}%</span>
              </div>
            </div>
          )}
        </div>
      </div>
    </div>
  )
}

// Progress cards for speech-model and summary-model downloads, one per model, top right.
export function ModelDownloadToasts() {
  const [entries, setEntries] = useState<Map<string, DownloadEntry>>(() => new Map())
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>())

  const update = useCallback((model: string, fields: Partial<DownloadEntry>) => {
    setEntries((old) => {
      const next = new Map(old)
      const base: DownloadEntry = next.get(model) ?? {
        modelName: model,
        displayName: model,
        progress: 0,
        downloadedMb: 0,
        totalMb: 0,
        speedMbps: 0,
        status: 'downloading',
      }
      next.set(model, { ...base, ...fields })
      return next
    })
  }, [])

  const remove = useCallback((model: string, delay = 4_000) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer)
      setEntries((old) => {
        if (!old.has(model)) return old
        const next = new Map(old)
        next.delete(model)
        return next
      })
    }, delay)
    timers.current.add(timer)
  }, [])

  useEffect(() => {
    for (const entry of entries.values()) {
      toast.custom(() => <DownloadToastCard entry={entry} />, {
        id: `download-${entry.modelName}`,
        position: 'top-right',
        duration: DURATION[entry.status],
      })
    }
  }, [entries])

  useEffect(() => {
    const pending = timers.current
    const unlisteners = [
      modelDownloadService.onParakeetProgress((payload) => {
        const progress = payload.progress ?? 0
        const status: DownloadStatus =
          payload.status === 'cancelled'
            ? 'cancelled'
            : payload.status === 'completed' || progress >= 100
              ? 'completed'
              : 'downloading'
        update(payload.modelName, {
          displayName: i18n.t('downloads.parakeet', 'Transcription Model (Parakeet)'),
          progress,
          downloadedMb: payload.downloaded_mb ?? 0,
          totalMb: payload.total_mb ?? PARAKEET_TOTAL_MB,
          speedMbps: payload.speed_mbps ?? 0,
          status,
        })
        if (status === 'cancelled') remove(payload.modelName, 6_000)
      }),
      modelDownloadService.onParakeetComplete((payload) => {
        update(payload.modelName, {
          displayName: i18n.t('downloads.parakeet', 'Transcription Model (Parakeet)'),
          status: 'completed',
          progress: 100,
          downloadedMb: PARAKEET_TOTAL_MB,
          totalMb: PARAKEET_TOTAL_MB,
          speedMbps: 0,
        })
        remove(payload.modelName, 4_000)
      }),
      modelDownloadService.onParakeetError((payload) => {
        update(payload.modelName, {
          displayName: i18n.t('downloads.parakeet', 'Transcription Model (Parakeet)'),
          status: 'error',
          progress: 0,
          downloadedMb: 0,
          totalMb: PARAKEET_TOTAL_MB,
          error: friendlyDownloadError(payload.error ?? ''),
        })
        remove(payload.modelName, 11_000)
      }),
      modelDownloadService.onBuiltinProgress((payload) => {
        const progress = payload.progress ?? 0
        const status: DownloadStatus =
          payload.status === 'completed' || progress >= 100
            ? 'completed'
            : payload.status === 'cancelled' || payload.status === 'error'
              ? payload.status
              : 'downloading'
        update(payload.model, {
          displayName: i18n.t('downloads.summary', 'Summary Model ({{model}})', { model: payload.model }),
          progress,
          downloadedMb: payload.downloaded_mb ?? 0,
          totalMb: payload.total_mb ?? summaryModelTotalMb(payload.model),
          speedMbps: payload.speed_mbps ?? 0,
          status,
          ...(status === 'error' ? { error: friendlyDownloadError(payload.error || i18n.t('downloads.failed', 'Download failed')) } : {}),
        })
        if (status === 'completed') remove(payload.model, 4_000)
        else if (status === 'error') remove(payload.model, 11_000)
        else if (status === 'cancelled') remove(payload.model, 6_000)
      }),
    ]
    return () => {
      unlisteners.forEach((unlisten) => unlisten())
      pending.forEach(clearTimeout)
      pending.clear()
    }
  }, [update, remove])

  return null
}

'use client'

import { Clock, Loader2 } from 'lucide-react'
import { useTranslation } from 'react-i18next'

import type { TranscriptionBacklog as Backlog } from '@/hooks/useTranscriptionBacklog'

// A transcript a few seconds behind is the engine at work; from this far on the user is told.
export const BEHIND_SHOWN_SECONDS = 10

// 45 → "0:45", 192 → "3:12", 3700 → "1:01:40".
export function behindText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  const two = (n: number) => String(n).padStart(2, '0')
  const hours = Math.floor(s / 3600)
  const minutes = Math.floor((s % 3600) / 60)
  return hours > 0 ? `${hours}:${two(minutes)}:${two(s % 60)}` : `${minutes}:${two(s % 60)}`
}

// While recording: how far the transcript trails the speech, once it is far enough to matter. While a stop
// works off what was left: how many segments remain, and how much of the recording is transcribed.
export function TranscriptionBacklog({ backlog, recording, stopping }: { backlog: Backlog; recording: boolean; stopping: boolean }) {
  const { t } = useTranslation()
  if (stopping && backlog.waiting > 0) {
    const total = Math.max(backlog.queued, backlog.completed + backlog.waiting)
    const percent = total > 0 ? Math.floor((backlog.completed / total) * 100) : 0
    return (
      <div className="mt-2 flex w-full max-w-sm flex-col items-center gap-1" role="status" aria-live="polite" data-testid="transcription-backlog">
        <span className="inline-flex items-center gap-2 text-xs">
          <Loader2 className="h-3 w-3 animate-spin" />
          {t('liveRecording.remainingChunks', 'Processing {{count}} remaining chunks...', { count: backlog.waiting })}
        </span>
        <div
          role="progressbar"
          aria-label={t('liveRecording.transcribedSoFar', 'Transcribed so far')}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
          className="h-1.5 w-full overflow-hidden rounded-full bg-muted"
        >
          <div className="h-full bg-primary transition-[width]" style={{ width: `${percent}%` }} />
        </div>
      </div>
    )
  }
  if (recording && backlog.behindSeconds >= BEHIND_SHOWN_SECONDS) {
    return (
      <span
        className="mt-2 inline-flex items-center gap-2 rounded-full bg-warning/15 px-3 py-1 text-xs"
        role="status"
        aria-live="polite"
        data-testid="transcription-backlog"
      >
        <Clock className="h-3 w-3" />
        {t('liveRecording.behind', 'Transcript {{time}} behind', { time: behindText(backlog.behindSeconds) })}
      </span>
    )
  }
  return null
}

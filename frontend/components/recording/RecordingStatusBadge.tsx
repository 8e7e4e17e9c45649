'use client'

import { Loader2 } from 'lucide-react'
import { useTranslation } from 'react-i18next'

import { cn } from '@/lib/utils'

export type RecordingPhase = 'recording' | 'paused' | 'stopping' | 'processing' | 'saving' | 'idle'

const pad2 = (n: number) => String(n).padStart(2, '0')

// "mm:ss", with "h:" in front from one hour on.
export function formatElapsed(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds))
  const h = Math.floor(total / 3600)
  const rest = `${pad2(Math.floor((total % 3600) / 60))}:${pad2(total % 60)}`
  return h > 0 ? `${h}:${rest}` : rest
}

export function RecordingStatusBadge({ phase, elapsed }: { phase: RecordingPhase; elapsed?: number | null }) {
  const { t } = useTranslation()
  const label = {
    recording: t('liveRecording.recording', 'Recording'),
    paused: t('recording.paused', 'Paused'),
    stopping: t('controls.stopping', 'Stopping...'),
    processing: t('controls.finalizingTranscription', 'Finalizing transcription...'),
    saving: t('controls.savingTranscript', 'Saving transcript...'),
    idle: t('liveRecording.notRecording', 'Not recording'),
  }[phase]
  const busy = phase === 'stopping' || phase === 'processing' || phase === 'saving'
  const live = phase === 'recording' || phase === 'paused'
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="recording-status-badge"
      className={cn(
        'inline-flex items-center gap-2 rounded-full px-3 py-1 text-xs font-medium',
        phase === 'recording' ? 'bg-recording/10 text-recording' : 'bg-muted text-muted-foreground',
      )}
    >
      {busy ? (
        <Loader2 className="h-3 w-3 animate-spin" />
      ) : (
        <span className="relative flex h-2 w-2">
          {phase === 'recording' && (
            <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-recording opacity-60 [animation-duration:1.6s]" />
          )}
          <span
            className={cn(
              'relative inline-flex h-2 w-2 rounded-full',
              phase === 'recording' ? 'bg-recording' : phase === 'paused' ? 'bg-warning' : 'bg-muted-foreground',
            )}
          />
        </span>
      )}
      <span>{label}</span>
      {live && typeof elapsed === 'number' && (
        <span className={cn('tabular-nums', phase === 'paused' && 'text-muted-foreground')} data-testid="recording-elapsed">
          {formatElapsed(elapsed)}
        </span>
      )}
    </div>
  )
}

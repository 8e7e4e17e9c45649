'use client'

import { Copy, Pause, Play } from 'lucide-react'
import { useRef, type KeyboardEvent, type PointerEvent } from 'react'
import { useTranslation } from 'react-i18next'

import { cn, formatClock } from '@/lib/utils'

import type { AudioPlayback } from './useAudioPlayback'

const KEY_STEP_S = 5

// The player of the page's audio (`playback`, from useAudioPlayback on `path`): the page's other controls, the
// transcript's times, play the same audio.
export function AudioPlayerBar({ path, playback, onCopy }: { path: string | null; playback: AudioPlayback; onCopy?: () => void }) {
  const { t } = useTranslation()
  const { isPlaying, currentTime, duration, error, play, pause, seek } = playback
  const track = useRef<HTMLDivElement>(null)
  const canSeek = !!path && duration > 0 && !error
  const fraction = duration > 0 ? Math.min(Math.max(currentTime / duration, 0), 1) : 0

  const seekToPointer = (event: PointerEvent<HTMLDivElement>) => {
    const box = track.current?.getBoundingClientRect()
    if (!box || box.width <= 0 || !canSeek) return
    seek(((event.clientX - box.left) / box.width) * duration)
  }
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!canSeek) return
    const to: Record<string, number> = {
      ArrowRight: Math.min(currentTime + KEY_STEP_S, duration),
      ArrowUp: Math.min(currentTime + KEY_STEP_S, duration),
      ArrowLeft: Math.max(currentTime - KEY_STEP_S, 0),
      ArrowDown: Math.max(currentTime - KEY_STEP_S, 0),
      Home: 0,
      End: duration,
    }
    if (!(event.key in to)) return
    event.preventDefault()
    seek(to[event.key])
  }

  return (
    <div role="group" aria-label={t('audioPlayer.label', 'Audio player')} className="flex items-center gap-3 rounded-full border bg-card px-3 py-2">
      <button
        type="button"
        className="rounded p-1 text-muted-foreground hover:text-foreground disabled:opacity-40"
        title={t('meetingActions.copy', 'Copy')}
        aria-label={t('meetingActions.copy', 'Copy')}
        disabled={!onCopy}
        onClick={onCopy}
      >
        <Copy className="h-4 w-4" />
      </button>
      <button
        type="button"
        className="flex h-8 w-8 items-center justify-center rounded-full bg-primary text-primary-foreground disabled:opacity-40"
        aria-label={isPlaying ? t('audioPlayer.pause', 'Pause') : t('audioPlayer.play', 'Play')}
        aria-pressed={isPlaying}
        disabled={!path || !!error}
        onClick={() => (isPlaying ? pause() : void play())}
      >
        {isPlaying ? <Pause className="h-4 w-4" /> : <Play className="h-4 w-4" />}
      </button>
      {error ? (
        <span className="text-sm text-muted-foreground">{t('audioPlayer.unavailable', 'Audio unavailable')}</span>
      ) : (
        <>
          <span className="w-12 text-right text-xs tabular-nums text-muted-foreground" data-testid="audio-current">
            {formatClock(currentTime)}
          </span>
          <div
            ref={track}
            role="slider"
            tabIndex={0}
            aria-label={t('audioPlayer.seek', 'Seek')}
            aria-valuemin={0}
            aria-valuemax={Math.floor(duration)}
            aria-valuenow={Math.floor(currentTime)}
            aria-valuetext={`${formatClock(currentTime)} / ${formatClock(duration)}`}
            className={cn('relative h-1.5 flex-1 rounded-full bg-muted', canSeek && 'cursor-pointer')}
            onKeyDown={onKey}
            onPointerDown={(event) => {
              if (!canSeek) return
              event.currentTarget.setPointerCapture?.(event.pointerId)
              seekToPointer(event)
            }}
            onPointerMove={(event) => {
              if (event.currentTarget.hasPointerCapture?.(event.pointerId)) seekToPointer(event)
            }}
            onPointerUp={(event) => event.currentTarget.releasePointerCapture?.(event.pointerId)}
          >
            <div className="absolute inset-y-0 left-0 rounded-full bg-primary" style={{ width: `${fraction * 100}%` }} />
          </div>
          <span className="w-12 text-xs tabular-nums text-muted-foreground" data-testid="audio-duration">
            {formatClock(duration)}
          </span>
        </>
      )}
    </div>
  )
}

'use client'

import { useEffect, useRef, useState, type CSSProperties } from 'react'

import { cn } from '@/lib/utils'
import { recordingService, type AudioLevelsPayload } from '@/services/recordingService'

const FLOOR = 0.05
const STALE_MS = 1100

// Linear amplitude to bar height: log10(9 level + 1), kept between the floor and a full bar.
export function levelToBar(level: number): number {
  const shown = level > 0 ? Math.log10(9 * level + 1) : 0
  return Math.min(1, Math.max(FLOOR, shown))
}

// Without level reports the meter shows silence: an animation there would pretend that sound arrives.
export function barTarget(index: number, state: { recording: boolean; paused: boolean; stale: boolean; window: number[] }): number {
  if (!state.recording) return FLOOR
  if (state.paused) return 0.07
  if (state.stale) return FLOOR
  return state.window[index] ?? FLOOR
}

export type LevelSide = 'input' | 'output'

// The loudest entry of one side ("input" the microphone, "output" the system audio), or of all entries.
export function sideLevel(payload: AudioLevelsPayload | null, side?: LevelSide): number {
  const entries = (payload?.levels ?? []).filter((entry) => !side || (entry.device_type ?? 'input') === side)
  return entries.reduce((max, entry) => Math.max(max, entry.rms_level ?? 0), 0)
}

export function AudioLevelBars({
  recording,
  paused = false,
  barCount = 28,
  side,
  style,
}: {
  recording: boolean
  paused?: boolean
  barCount?: number
  side?: LevelSide
  style?: CSSProperties
}) {
  const windowRef = useRef<number[]>(Array(barCount).fill(FLOOR))
  const lastEventRef = useRef(0)
  const [bars, setBars] = useState<number[]>(() => Array(barCount).fill(FLOOR))

  useEffect(() => {
    if (!recording) return
    const unlisten = recordingService.onAudioLevels((payload) => {
      const level = sideLevel(payload, side)
      windowRef.current = [...windowRef.current.slice(1), levelToBar(level)]
      lastEventRef.current = Date.now()
    })
    return unlisten
  }, [recording, side])

  useEffect(() => {
    if (typeof requestAnimationFrame === 'undefined') return
    let frame = 0
    const tick = () => {
      const stale = Date.now() - lastEventRef.current > STALE_MS
      const smoothing = paused || !recording ? 0.12 : 0.32
      setBars((current) =>
        current.map((value, i) => {
          const target = barTarget(i, { recording, paused, stale, window: windowRef.current })
          return value + (target - value) * smoothing
        }),
      )
      frame = requestAnimationFrame(tick)
    }
    frame = requestAnimationFrame(tick)
    return () => cancelAnimationFrame(frame)
  }, [recording, paused])

  return (
    <div className="flex h-[22px] items-end gap-[2px]" style={style} aria-hidden="true" data-testid="audio-level-bars" data-side={side}>
      {bars.map((value, i) => (
        <span
          key={i}
          className={cn(
            'w-[2px] rounded-full',
            recording && !paused ? 'bg-recording/70' : paused ? 'bg-muted-foreground/40' : 'bg-muted-foreground/30',
          )}
          style={{ height: Math.max(2, 22 * value) }}
        />
      ))}
    </div>
  )
}

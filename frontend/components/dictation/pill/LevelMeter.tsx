'use client'

import { useEffect, useRef } from 'react'

import { BAR_COUNT, START_PEAK, STILL_HEIGHT, barHeight, easeToward, meterStep } from './levelMeter'

// Seven bars that follow the microphone; they move on animation frames without re-rendering the page.
export function LevelMeter({ level, reducedMotion }: { level: number; reducedMotion: boolean }) {
  const bars = useRef<Array<HTMLSpanElement | null>>([])
  const peak = useRef(START_PEAK)
  const target = useRef(0)
  const shown = useRef(0)

  useEffect(() => {
    const step = meterStep(level, peak.current)
    peak.current = step.peak
    target.current = step.target
  }, [level])

  useEffect(() => {
    if (reducedMotion) return
    let frame = 0
    const draw = (time: number) => {
      shown.current = easeToward(shown.current, target.current)
      bars.current.forEach((bar, i) => {
        if (!bar) return
        const height = barHeight(i, shown.current, time / 1000)
        bar.style.height = `${height * 100}%`
        bar.style.opacity = String(0.5 + 0.5 * height)
      })
      frame = requestAnimationFrame(draw)
    }
    frame = requestAnimationFrame(draw)
    return () => cancelAnimationFrame(frame)
  }, [reducedMotion])

  const still = `${STILL_HEIGHT * 100}%`
  return (
    <span className="flex h-[20px] w-[34px] shrink-0 items-center justify-center gap-[3px]" aria-hidden data-testid="level-meter">
      {Array.from({ length: BAR_COUNT }, (_, i) => (
        <span
          key={i}
          ref={(el) => {
            bars.current[i] = el
          }}
          className="w-[2.5px] rounded-full bg-sky-300"
          style={reducedMotion ? { height: still, opacity: 0.5 + 0.5 * STILL_HEIGHT } : { height: '16%', opacity: 0.58 }}
        />
      ))}
    </span>
  )
}

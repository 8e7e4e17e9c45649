'use client'

import { useEffect, useRef } from 'react'

export const SHOWN_WORDS = 24

// The newest words of the live transcript, right-aligned so they stay in view; words that came since the
// last drawing fade in one after another.
export function PartialText({ text, working, reducedMotion }: { text: string; working: boolean; reducedMotion: boolean }) {
  const words = text.trim().split(/\s+/).filter(Boolean)
  const previousCount = useRef(0)
  // A word keeps the fade it was born with, so a redraw for another reason does not cut it short.
  const fades = useRef(new Map<number, number>())
  const before = previousCount.current
  for (const position of Array.from(fades.current.keys())) if (position >= words.length) fades.current.delete(position)
  for (let position = before; position < words.length; position++) {
    if (!fades.current.has(position)) fades.current.set(position, Math.min(0.2, 0.04 * (position - before)))
  }
  useEffect(() => {
    previousCount.current = words.length
  })
  const first = Math.max(0, words.length - SHOWN_WORDS)
  return (
    <span
      className="block min-w-0 flex-1 overflow-hidden whitespace-nowrap text-right text-[13px] text-white/90"
      style={{
        maskImage: 'linear-gradient(to right, transparent, black 28px)',
        WebkitMaskImage: 'linear-gradient(to right, transparent, black 28px)',
        animation: working && !reducedMotion ? 'pill-breathe 1.4s ease-in-out infinite' : undefined,
      }}
      data-testid="partial-text"
    >
      {words.slice(first).map((word, offset) => {
        const position = first + offset
        const delay = fades.current.get(position)
        return (
          <span
            key={position}
            data-word
            style={delay !== undefined && !reducedMotion ? { animation: `pill-word-in 0.3s ease-out ${delay}s both` } : undefined}
          >
            {`${word} `}
          </span>
        )
      })}
    </span>
  )
}

'use client'

import { useEffect, useState } from 'react'

const FIRST_CHARS = 5
const STEP_MS = 15
const STEPS = 53

export function revealStep(length: number): number {
  return Math.max(2, Math.ceil((length - FIRST_CHARS) / STEPS))
}

// How many characters of the newest row are visible; null when the reveal is not running.
export function useStreamingText(lastId: string | undefined, lastText: string, active: boolean): number | null {
  const [visible, setVisible] = useState<number | null>(null)
  useEffect(() => {
    if (!active || lastId === undefined) {
      setVisible(null)
      return
    }
    const length = lastText.length
    if (length <= FIRST_CHARS) {
      setVisible(null)
      return
    }
    const step = revealStep(length)
    let shown = FIRST_CHARS
    setVisible(shown)
    const timer = setInterval(() => {
      shown = Math.min(length, shown + step)
      if (shown >= length) {
        clearInterval(timer)
        setVisible(null)
      } else setVisible(shown)
    }, STEP_MS)
    return () => clearInterval(timer)
    // The reveal restarts only when a new row arrives, not when its text is re-rendered.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lastId, active])
  return visible
}

'use client'

import { useEffect, useRef, type RefObject } from 'react'

const NEAR_BOTTOM_PX = 100
const SETTLE_MS = 100
const IGNORE_AFTER_SELF_SCROLL_MS = 150
const VIRTUAL_FOLLOW_UP_MS = 50

export function isNearBottom(element: HTMLElement): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight <= NEAR_BOTTOM_PX
}

interface AutoScrollOptions {
  count: number
  isRecording: boolean
  isPaused: boolean
  disabled: boolean
  virtualised: boolean
  totalSize: number
}

// Follows the newest row while the user stays near the bottom.
export function useTranscriptAutoScroll(scrollRef: RefObject<HTMLElement | null>, options: AutoScrollOptions) {
  const following = useRef(true)
  const ignoreUntil = useRef(0)
  const previousCount = useRef(options.count)

  useEffect(() => {
    const element = scrollRef.current
    if (!element || options.disabled) return
    let settle: ReturnType<typeof setTimeout> | null = null
    const onScroll = () => {
      if (Date.now() < ignoreUntil.current) return
      if (settle) clearTimeout(settle)
      settle = setTimeout(() => {
        following.current = isNearBottom(element)
      }, SETTLE_MS)
    }
    element.addEventListener('scroll', onScroll, { passive: true })
    return () => {
      element.removeEventListener('scroll', onScroll)
      if (settle) clearTimeout(settle)
    }
  }, [scrollRef, options.disabled, options.count > 0])

  const { count, isRecording, isPaused, disabled, virtualised, totalSize } = options
  useEffect(() => {
    const grew = count > previousCount.current
    previousCount.current = count
    const element = scrollRef.current
    if (!element || disabled || !grew || !following.current || !isRecording || isPaused || !isNearBottom(element)) return
    ignoreUntil.current = Date.now() + IGNORE_AFTER_SELF_SCROLL_MS
    if (count >= 10 && virtualised) {
      element.scrollTop = totalSize + 1000
      const timer = setTimeout(() => {
        element.scrollTop = element.scrollHeight
      }, VIRTUAL_FOLLOW_UP_MS)
      return () => clearTimeout(timer)
    }
    element.scrollTop = element.scrollHeight
  }, [scrollRef, count, isRecording, isPaused, disabled, virtualised, totalSize])
}

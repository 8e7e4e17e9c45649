'use client'

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react'

// A small row virtualiser: rows have an estimated height until they are drawn and measured, and only
// the rows in view plus an overscan on each side are rendered.

const FALLBACK_VIEWPORT_PX = 600

export interface WindowedRow {
  index: number
  start: number
}

export function useWindowedRows(
  scrollRef: RefObject<HTMLElement | null>,
  count: number,
  enabled: boolean,
  estimate = 60,
  overscan = 10,
) {
  const [scrollTop, setScrollTop] = useState(0)
  const [viewport, setViewport] = useState(FALLBACK_VIEWPORT_PX)
  const [measureTick, setMeasureTick] = useState(0)
  const sizes = useRef(new Map<number, number>())

  useLayoutEffect(() => {
    const element = scrollRef.current
    if (!element || !enabled) return
    const update = () => {
      setScrollTop(element.scrollTop)
      setViewport(element.clientHeight || FALLBACK_VIEWPORT_PX)
    }
    update()
    element.addEventListener('scroll', update, { passive: true })
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update)
    observer?.observe(element)
    return () => {
      element.removeEventListener('scroll', update)
      observer?.disconnect()
    }
  }, [scrollRef, enabled, count > 0])

  const offsets = useMemo(() => {
    const starts = new Array<number>(count + 1)
    starts[0] = 0
    for (let i = 0; i < count; i += 1) starts[i + 1] = starts[i] + (sizes.current.get(i) ?? estimate)
    return starts
    // measureTick stands for the measured sizes, which live in a ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [count, estimate, measureTick])

  const totalSize = offsets[count] ?? 0

  const rows = useMemo<WindowedRow[]>(() => {
    if (!enabled || count === 0) return []
    let first = 0
    let low = 0
    let high = count - 1
    while (low <= high) {
      const mid = (low + high) >> 1
      if (offsets[mid + 1] <= scrollTop) low = mid + 1
      else {
        first = mid
        high = mid - 1
      }
    }
    let last = first
    while (last < count - 1 && offsets[last + 1] < scrollTop + viewport) last += 1
    const from = Math.max(0, first - overscan)
    const to = Math.min(count - 1, last + overscan)
    const visible: WindowedRow[] = []
    for (let i = from; i <= to; i += 1) visible.push({ index: i, start: offsets[i] })
    return visible
  }, [enabled, count, offsets, scrollTop, viewport, overscan])

  const measure = useCallback((index: number, element: HTMLElement | null) => {
    if (!element) return
    const height = element.getBoundingClientRect().height
    if (height > 0 && sizes.current.get(index) !== height) {
      sizes.current.set(index, height)
      setMeasureTick((tick) => tick + 1)
    }
  }, [])

  useEffect(() => {
    if (!enabled) sizes.current.clear()
  }, [enabled])

  return { rows, totalSize, measure }
}

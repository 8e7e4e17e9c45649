'use client'

import { useEffect, useRef } from 'react'

// A text area in edit mode that has the focus and grows with its text (at least `minHeight` pixels).
export function useGrowingField(editing: boolean, text: string, minHeight = 0) {
  const field = useRef<HTMLTextAreaElement>(null)
  useEffect(() => {
    const element = field.current
    if (!editing || !element) return
    element.focus()
    element.style.height = 'auto'
    element.style.height = `${Math.max(element.scrollHeight + 4, minHeight)}px`
  }, [editing, text, minHeight])
  return field
}

'use client'

import { ChevronDown, ChevronUp, X } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

type FindInPage = (text: string, caseSensitive: boolean, backwards: boolean, wrap: boolean) => boolean

// Searches the visible page with the web view's own find-in-page; a host without one leaves it without effect.
export function findInPage(text: string, backwards: boolean): void {
  const find = (window as unknown as { find?: FindInPage }).find
  if (!text || typeof find !== 'function') return
  find.call(window, text, false, backwards, true)
}

export function FindBar({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation()
  const [text, setText] = useState('')
  const field = useRef<HTMLInputElement>(null)

  useEffect(() => {
    field.current?.focus()
    field.current?.select()
  }, [])

  return (
    <div role="search" aria-label={t('searchReplace.label', 'Search')} className="absolute right-4 top-12 z-30 flex items-center gap-1 rounded-md border bg-popover p-1.5 shadow-md">
      <input
        ref={field}
        value={text}
        placeholder={t('searchReplace.searchPlaceholder', 'Search...')}
        className="h-7 w-56 rounded border bg-background px-2 text-sm outline-none"
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault()
            findInPage(text, event.shiftKey)
          } else if (event.key === 'Escape') {
            event.preventDefault()
            onClose()
          }
        }}
      />
      <button type="button" className="rounded p-1 hover:bg-muted disabled:opacity-40" aria-label={t('searchReplace.previous', 'Previous match')} disabled={!text} onClick={() => findInPage(text, true)}>
        <ChevronUp className="h-4 w-4" />
      </button>
      <button type="button" className="rounded p-1 hover:bg-muted disabled:opacity-40" aria-label={t('searchReplace.next', 'Next match')} disabled={!text} onClick={() => findInPage(text, false)}>
        <ChevronDown className="h-4 w-4" />
      </button>
      <button type="button" className="rounded p-1 hover:bg-muted" aria-label={t('searchReplace.close', 'Close')} onClick={onClose}>
        <X className="h-4 w-4" />
      </button>
    </div>
  )
}

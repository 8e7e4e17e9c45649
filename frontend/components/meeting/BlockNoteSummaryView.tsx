'use client'

import dynamic from 'next/dynamic'
import { useCallback, useEffect, useRef, type MutableRefObject } from 'react'

import { useTheme } from '@/contexts/ThemeContext'

import type { BlockConverter, SummaryBlocks } from './BlockNoteEditor'
import { LegacySummaryEditor } from './LegacySummaryEditor'
import { summaryForm } from './summaryForms'
import type { SummaryData } from './types'
import type { SummaryStatus } from './useSummaryGeneration'

// Changes the editor reports this soon after it showed new content are its own, not the user's.
const SETTLE_MS = 100

const editorLoading = () => <div className="min-h-[120px] animate-pulse rounded-md bg-muted/40" />
// Loaded on demand and only in the browser: the library needs the document.
const MarkdownBlockEditor = dynamic(() => import('./BlockNoteEditor').then((module) => module.MarkdownBlockEditor), {
  ssr: false,
  loading: editorLoading,
})
const BlockNoteEditor = dynamic(() => import('./BlockNoteEditor').then((module) => module.BlockNoteEditor), {
  ssr: false,
  loading: editorLoading,
})

export interface SummaryViewHandle {
  saveSummary: () => Promise<void>
  getMarkdown: () => string
  isDirty: () => boolean
}

export interface BlockNoteSummaryViewProps {
  summary: SummaryData | null
  onSave?: (data: { summary_json: SummaryBlocks; markdown?: string }) => Promise<void>
  onSummaryChange: (summary: SummaryData) => void
  status: SummaryStatus
  error: string | null
  onDirtyChange?: (dirty: boolean) => void
  handle: MutableRefObject<SummaryViewHandle | null>
}

const SAVE_FAILED = 'Failed to save changes. Please try again.'

// The summary in its own form: the block editor for Markdown and block summaries, the section editor for
// summaries of earlier versions. A change of form builds the view anew.
export function BlockNoteSummaryView(props: BlockNoteSummaryViewProps) {
  const form = summaryForm(props.summary)
  const shown = form === 'markdown' || form === 'blocks' ? form : 'legacy'
  return <SummaryFormView key={shown} {...props} form={shown} />
}

function SummaryFormView({ form, ...props }: BlockNoteSummaryViewProps & { form: 'markdown' | 'blocks' | 'legacy' }) {
  const { resolvedTheme } = useTheme()
  const record = (props.summary ?? {}) as Record<string, unknown>
  const storedMarkdown = typeof record.markdown === 'string' ? record.markdown : ''
  const storedBlocks = Array.isArray(record.summary_json) ? (record.summary_json as unknown[]) : []

  const converter = useRef<BlockConverter | null>(null)
  const blocks = useRef<SummaryBlocks>([])
  const dirty = useRef(false)
  const counting = useRef(false)
  const settle = useRef<ReturnType<typeof setTimeout> | null>(null)
  const latest = useRef(props)
  latest.current = props

  const setDirty = useCallback((value: boolean) => {
    if (dirty.current === value) return
    dirty.current = value
    latest.current.onDirtyChange?.(value)
  }, [])

  // A view made anew starts clean; one that goes away takes its edits and its handle with it.
  const own = useRef<SummaryViewHandle | null>(null)
  useEffect(() => {
    const { handle } = latest.current
    handle.current = own.current
    latest.current.onDirtyChange?.(false)
    return () => {
      if (settle.current) clearTimeout(settle.current)
      if (handle.current === own.current) handle.current = null
      if (dirty.current) latest.current.onDirtyChange?.(false)
    }
  }, [])

  const onReady = useCallback((next: BlockConverter) => {
    converter.current = next
  }, [])
  // New content from outside replaces whatever was typed before it.
  const onLoaded = useCallback(() => {
    counting.current = false
    blocks.current = []
    setDirty(false)
    if (settle.current) clearTimeout(settle.current)
    settle.current = setTimeout(() => {
      counting.current = true
    }, SETTLE_MS)
  }, [setDirty])
  const onChange = useCallback(
    (document: SummaryBlocks) => {
      if (!counting.current) return
      blocks.current = document
      setDirty(true)
    },
    [setDirty],
  )

  const toMarkdown = (list: unknown[]): string | null => {
    if (!converter.current) return null
    try {
      return converter.current.toMarkdown(list as SummaryBlocks)
    } catch (reason) {
      console.error('[BlockNoteSummaryView] Failed to convert the summary to Markdown:', reason)
      return null
    }
  }

  const getMarkdown = (): string => {
    try {
      if (form === 'markdown') return (converter.current && toMarkdown(converter.current.document())) ?? storedMarkdown
      if (form === 'blocks') {
        const list = blocks.current.length > 0 ? blocks.current : storedBlocks
        if (list.length === 0) return storedMarkdown
        return toMarkdown(list) ?? storedMarkdown
      }
      return ''
    } catch {
      return ''
    }
  }

  const saveSummary = async () => {
    const onSave = latest.current.onSave
    if (!onSave || !dirty.current) return
    const current = blocks.current
    const markdown = toMarkdown(current)
    try {
      await onSave(markdown === null ? { summary_json: current } : { summary_json: current, markdown })
    } catch (reason) {
      window.alert(SAVE_FAILED)
      throw reason
    }
    setDirty(false)
  }

  own.current = { saveSummary, getMarkdown, isDirty: () => dirty.current }
  props.handle.current = own.current

  if (form === 'legacy')
    return <LegacySummaryEditor summary={props.summary} status={props.status} error={props.error} onSummaryChange={props.onSummaryChange} />

  const common = { editable: true, theme: resolvedTheme, onReady, onLoaded, onChange }
  return (
    <div data-testid="summary-view" data-form={form}>
      {form === 'markdown' ? (
        <MarkdownBlockEditor markdown={storedMarkdown} {...common} />
      ) : (
        <BlockNoteEditor initialBlocks={storedBlocks} fallbackMarkdown={storedMarkdown} {...common} />
      )}
    </div>
  )
}

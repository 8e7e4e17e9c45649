'use client'

import { AlertCircle, Loader2, Trash2 } from 'lucide-react'
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react'
import { useTranslation } from 'react-i18next'

import { copyTextToClipboard } from '@/lib/clipboard'
import { cn } from '@/lib/utils'

import { MeetingTitleEditor } from './MeetingTitleEditor'
import type { SummaryData } from './types'
import type { SummaryStatus } from './useSummaryGeneration'

export type LegacyBlockType = 'text' | 'bullet' | 'heading1' | 'heading2'

export interface LegacyBlock {
  id: string
  type: LegacyBlockType
  content: string
  color: string
}

interface Section {
  key: string
  title: string
  blocks: LegacyBlock[]
}

interface SlashEntry {
  type: LegacyBlockType
  label: string
  description: string
  mark: string
}

export const SLASH_ENTRIES: SlashEntry[] = [
  { type: 'text', label: 'Text', description: 'Just start writing with plain text', mark: 'T' },
  { type: 'bullet', label: 'Bullet List', description: 'Create a bulleted list', mark: '•' },
  { type: 'heading1', label: 'Heading 1', description: 'Big section heading', mark: 'H1' },
  { type: 'heading2', label: 'Heading 2', description: 'Medium section heading', mark: 'H2' },
]

// The entries whose shown label holds the typed text.
export const slashEntries = (query: string, label: (entry: SlashEntry) => string = (entry) => entry.label) =>
  SLASH_ENTRIES.filter((entry) => label(entry).toLowerCase().includes(query.toLowerCase()))

const DEFAULT_SECTIONS: Array<[string, string]> = [
  ['Agenda', 'Agenda'],
  ['Decisions', 'Decisions'],
  ['ActionItems', 'Action Items'],
  ['ClosingRemarks', 'Closing Remarks'],
]

const MENU_WIDTH = 160
const MENU_HEIGHT = 80
const MENU_INSET = 10

// A context menu at the pointer, moved so that it stays inside the window.
export function menuPosition(x: number, y: number, width: number, height: number) {
  return {
    x: Math.max(MENU_INSET, Math.min(x, width - MENU_WIDTH - MENU_INSET)),
    y: Math.max(MENU_INSET, Math.min(y, height - MENU_HEIGHT - MENU_INSET)),
  }
}

const newBlockId = (key: string) => `${key}-${Date.now()}-${Math.random().toString(36).slice(2, 11).padEnd(9, '0')}`

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value)

const blockType = (value: unknown): LegacyBlockType =>
  value === 'bullet' || value === 'heading1' || value === 'heading2' ? value : 'text'

// The sections in display order; a block whose id does not name its section gets a new one.
function readSections(summary: SummaryData | null): Section[] {
  if (!summary) return DEFAULT_SECTIONS.map(([key, title]) => ({ key, title, blocks: [] }))
  const record = summary as Record<string, unknown>
  const order = Array.isArray(record._section_order) ? (record._section_order as unknown[]).filter((key): key is string => typeof key === 'string') : []
  const keys = [...order.filter((key) => key in record), ...Object.keys(record).filter((key) => !order.includes(key))]
  const sections: Section[] = []
  for (const key of keys) {
    if (key === 'MeetingName' || key === '_section_order' || key === 'markdown' || key === 'summary_json') continue
    const entry = record[key]
    if (!isObject(entry)) continue
    const title = (typeof entry.title === 'string' && entry.title) || key
    const blocks = Array.isArray(entry.blocks)
      ? entry.blocks.filter(isObject).map((block) => ({
          ...block,
          id: typeof block.id === 'string' && block.id.includes(key) ? block.id : newBlockId(key),
          type: blockType(block.type),
          content: typeof block.content === 'string' ? block.content : '',
          color: block.color === 'gray' ? 'gray' : 'default',
        }))
      : []
    sections.push({ key, title, blocks })
  }
  return sections
}

// The summary object the page keeps: sections keyed by name, their order, and the meeting name when there was one.
function composeSummary(sections: Section[], meetingName: unknown): SummaryData {
  const result: Record<string, unknown> = {}
  for (const section of sections) result[section.key] = { title: section.title, blocks: section.blocks }
  if (typeof meetingName === 'string') result.MeetingName = meetingName
  result._section_order = sections.map((section) => section.key)
  return result as SummaryData
}

export interface LegacySummaryEditorProps {
  summary: SummaryData | null
  status: SummaryStatus
  error: string | null
  onSummaryChange: (summary: SummaryData) => void
}

interface FocusRequest {
  id: string
  caret: number
}

export function LegacySummaryEditor({ summary, status, error, onSummaryChange }: LegacySummaryEditorProps) {
  const { t } = useTranslation()
  const sections = useMemo(() => readSections(summary), [summary])
  const meetingName = (summary as Record<string, unknown> | null)?.MeetingName
  const visible = sections.filter((section) => section.blocks.length > 0)
  const order = visible.flatMap((section) => section.blocks.map((block) => block.id))
  const blockById = useMemo(() => new Map(sections.flatMap((section) => section.blocks.map((block) => [block.id, block] as const))), [sections])

  const [selected, setSelected] = useState<string[]>([])
  const anchor = useRef<string | null>(null)
  const lastSelected = useRef<string | null>(null)
  const mouseDown = useRef(false)
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null)
  const focusRequest = useRef<FocusRequest | null>(null)
  const fields = useRef(new Map<string, HTMLTextAreaElement>())
  const clipboardField = useRef<HTMLTextAreaElement>(null)
  const root = useRef<HTMLDivElement>(null)

  const latest = useRef({ sections, meetingName, onSummaryChange, selected, order, blockById })
  latest.current = { sections, meetingName, onSummaryChange, selected, order, blockById }

  // Every edit sends a whole new summary up; the page keeps it as its summary.
  const commit = useCallback((next: Section[]) => {
    latest.current.onSummaryChange(composeSummary(next, latest.current.meetingName))
  }, [])

  // Undo history: each summary from outside that undo or redo did not cause is a new step.
  const history = useRef<{ list: SummaryData[]; position: number } | null>(null)
  const restoring = useRef<SummaryData | null>(null)
  if (history.current === null) history.current = { list: [composeSummary(sections, meetingName)], position: 0 }
  const seen = useRef(summary)
  useEffect(() => {
    if (seen.current === summary) return
    seen.current = summary
    if (summary === null) return
    if (restoring.current === summary) {
      restoring.current = null
      return
    }
    const steps = history.current!
    steps.list = [...steps.list.slice(0, steps.position + 1), summary]
    steps.position = steps.list.length - 1
  }, [summary])

  const step = useCallback((by: number) => {
    const steps = history.current!
    const position = steps.position + by
    if (position < 0 || position >= steps.list.length) return
    steps.position = position
    restoring.current = steps.list[position]
    latest.current.onSummaryChange(steps.list[position])
  }, [])

  const select = useCallback((ids: string[], focus?: FocusRequest) => {
    setSelected(ids)
    focusRequest.current = focus ?? (ids.length === 1 ? { id: ids[0], caret: 0 } : null)
  }, [])

  const range = useCallback((from: string | null, to: string) => {
    const list = latest.current.order
    const a = from === null ? -1 : list.indexOf(from)
    const b = list.indexOf(to)
    if (a < 0 || b < 0) return [to]
    return list.slice(Math.min(a, b), Math.max(a, b) + 1)
  }, [])

  const selectedText = useCallback(
    () =>
      latest.current.order
        .filter((id) => latest.current.selected.includes(id))
        .map((id) => latest.current.blockById.get(id)?.content ?? '')
        .filter((content) => content !== '')
        .join('\n'),
    [],
  )

  const deleteBlocks = useCallback(
    (ids: string[]) => {
      const gone = new Set(ids)
      commit(latest.current.sections.map((section) => ({ ...section, blocks: section.blocks.filter((block) => !gone.has(block.id)) })))
      setSelected([])
    },
    [commit],
  )

  const copySelected = useCallback(() => void copyTextToClipboard(selectedText()), [selectedText])

  // The selected block, or the hidden field that holds the text of several, takes the keyboard.
  useLayoutEffect(() => {
    const request = focusRequest.current
    if (selected.length > 1) {
      focusRequest.current = null
      const field = clipboardField.current
      field?.focus()
      field?.select()
      return
    }
    if (!request) return
    const field = fields.current.get(request.id)
    if (!field) return
    focusRequest.current = null
    if (document.activeElement !== field) field.focus()
    field.setSelectionRange(request.caret, request.caret)
  })

  useEffect(() => {
    const within = (target: EventTarget | null) =>
      target instanceof Node && (root.current?.contains(target) || target === document.body || target === document.documentElement)
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (!within(event.target)) return
      const command = event.metaKey || event.ctrlKey
      const key = event.key.toLowerCase()
      if (command && key === 'z') {
        event.preventDefault()
        step(event.shiftKey ? 1 : -1)
        return
      }
      const chosen = latest.current.selected
      if (command && key === 'c' && chosen.length > 0) {
        const field = event.target instanceof HTMLTextAreaElement ? event.target : null
        const ownSelection = chosen.length === 1 && field !== null && field !== clipboardField.current && field.selectionStart !== field.selectionEnd
        if (ownSelection) return
        event.preventDefault()
        copySelected()
        return
      }
      if ((event.key === 'Delete' || event.key === 'Backspace') && chosen.length > 1) {
        event.preventDefault()
        deleteBlocks(chosen)
      }
    }
    const onMouseUp = () => {
      mouseDown.current = false
    }
    document.addEventListener('keydown', onKey)
    document.addEventListener('mouseup', onMouseUp)
    return () => {
      document.removeEventListener('keydown', onKey)
      document.removeEventListener('mouseup', onMouseUp)
    }
  }, [step, copySelected, deleteBlocks])

  useEffect(() => {
    if (!menu) return
    const close = () => setMenu(null)
    document.addEventListener('click', close)
    return () => document.removeEventListener('click', close)
  }, [menu])

  const blockMouseDown = (id: string, event: MouseEvent) => {
    // A right click on the selection keeps it for the context menu.
    if (event.button !== 0 && latest.current.selected.includes(id)) return
    if (event.shiftKey) return
    mouseDown.current = true
    anchor.current = id
    lastSelected.current = id
    select([id])
  }
  const blockMouseEnter = (id: string) => {
    if (mouseDown.current && anchor.current !== null) select(range(anchor.current, id))
  }
  const blockMouseUp = (id: string, event: MouseEvent) => {
    if (event.shiftKey) select(range(lastSelected.current, id))
  }
  const blockContextMenu = (id: string, event: MouseEvent) => {
    event.preventDefault()
    if (!latest.current.selected.includes(id)) {
      anchor.current = id
      lastSelected.current = id
      select([id])
    }
    setMenu(menuPosition(event.clientX, event.clientY, window.innerWidth, window.innerHeight))
  }

  const updateBlock = (key: string, id: string, patch: Partial<LegacyBlock>) =>
    commit(
      latest.current.sections.map((section) =>
        section.key === key ? { ...section, blocks: section.blocks.map((block) => (block.id === id ? { ...block, ...patch } : block)) } : section,
      ),
    )

  const splitBlock = (key: string, id: string, before: string, after: string) => {
    const block = latest.current.blockById.get(id)
    if (!block) return
    const created: LegacyBlock = { id: newBlockId(key), type: block.type === 'bullet' ? 'bullet' : 'text', content: after, color: block.color }
    commit(
      latest.current.sections.map((section) => {
        if (section.key !== key) return section
        const at = section.blocks.findIndex((entry) => entry.id === id)
        const blocks = [...section.blocks]
        blocks.splice(at, 1, { ...block, content: before }, created)
        return { ...section, blocks }
      }),
    )
    anchor.current = created.id
    lastSelected.current = created.id
    select([created.id], { id: created.id, caret: 0 })
  }

  // Backspace at the start: the block goes, its text joins the block before it in the section.
  const removeAtStart = (key: string, id: string) => {
    const section = latest.current.sections.find((entry) => entry.key === key)
    if (!section) return
    const at = section.blocks.findIndex((entry) => entry.id === id)
    const block = section.blocks[at]
    const previous = at > 0 ? section.blocks[at - 1] : null
    const blocks = section.blocks.filter((entry) => entry.id !== id)
    let focus: FocusRequest | null = null
    if (previous) {
      const merged = { ...previous, content: previous.content + block.content }
      blocks[at - 1] = merged
      focus = { id: previous.id, caret: previous.content.length }
    } else if (blocks.length > 0) {
      focus = { id: blocks[0].id, caret: 0 }
    }
    commit(latest.current.sections.map((entry) => (entry.key === key ? { ...entry, blocks } : entry)))
    if (focus) select([focus.id], focus)
    else setSelected([])
  }

  const moveSelection = (id: string, by: number) => {
    const list = latest.current.order
    const at = list.indexOf(id) + by
    if (at < 0 || at >= list.length) return false
    anchor.current = list[at]
    lastSelected.current = list[at]
    select([list[at]])
    return true
  }

  const renameSection = (key: string, title: string) =>
    commit(latest.current.sections.map((section) => (section.key === key ? { ...section, title } : section)))
  const deleteSection = (key: string) => commit(latest.current.sections.filter((section) => section.key !== key))

  if (error)
    return (
      <div className="rounded-md border border-destructive/40 bg-destructive/5 p-4 text-sm" role="alert">
        <p className="flex items-center gap-2 font-semibold text-destructive">
          <AlertCircle className="h-4 w-4" />
          {t('summaryPanel.legacyError', 'Error Generating Summary')}
        </p>
        <p className="mt-1 text-destructive">{error}</p>
        <p className="mt-2 text-muted-foreground">
          {t('summaryPanel.legacyErrorHint', 'Please check your model configuration and API keys, or try again.')}
        </p>
      </div>
    )
  if (status === 'processing' || status === 'summarizing')
    return (
      <div className="flex items-center gap-3 rounded-md bg-primary/5 p-4 text-sm">
        <Loader2 className="h-5 w-5 animate-spin text-primary" />
        <div>
          <p className="font-semibold">{status === 'processing'
              ? t('summaryPanel.legacyProcessing', 'Processing Transcript')
              : t('summaryPanel.legacyGenerating', 'Generating Summary')}</p>
          <p className="text-muted-foreground">
            {status === 'processing'
              ? t('summaryPanel.legacyAnalyzing', 'Analyzing your transcript...')
              : t('summaryPanel.legacyCreating', 'Creating a detailed summary of your meeting...')}
          </p>
        </div>
      </div>
    )
  const hasContent = sections.some((section) => section.blocks.some((block) => block.content.trim() !== ''))
  if (!hasContent && status === 'completed')
    return (
      <div className="rounded-md bg-muted p-4 text-center text-sm text-muted-foreground">
        <p>{t('summaryPanel.legacyEmpty', 'No summary content available.')}</p>
        <p>{t('summaryPanel.legacyEmptyHint', 'Try generating a new summary.')}</p>
      </div>
    )

  const count = selected.length
  return (
    <div ref={root} className="space-y-6" data-testid="legacy-summary">
      {visible.map((section, index) => (
        <LegacySummarySection
          key={section.key}
          section={section}
          delay={index}
          selected={selected}
          fields={fields.current}
          onRename={(title) => renameSection(section.key, title)}
          onDelete={() => deleteSection(section.key)}
          onContentChange={(id, content) => updateBlock(section.key, id, { content })}
          onTypeChange={(id, type) => updateBlock(section.key, id, { type, content: '' })}
          onSplit={(id, before, after) => splitBlock(section.key, id, before, after)}
          onRemoveAtStart={(id) => removeAtStart(section.key, id)}
          onMove={moveSelection}
          multipleSelected={count > 1}
          onBlockMouseDown={blockMouseDown}
          onBlockMouseEnter={blockMouseEnter}
          onBlockMouseUp={blockMouseUp}
          onBlockContextMenu={blockContextMenu}
        />
      ))}
      {count > 1 && (
        <textarea
          ref={clipboardField}
          aria-hidden
          tabIndex={-1}
          readOnly
          value={selectedText()}
          className="pointer-events-none fixed left-0 top-0 h-px w-px opacity-0"
        />
      )}
      {menu && (
        <div
          role="menu"
          className="fixed z-50 w-40 rounded-md border bg-popover p-1 text-sm shadow-md"
          style={{ left: menu.x, top: menu.y }}
          onClick={(event) => event.stopPropagation()}
        >
          <button
            type="button"
            role="menuitem"
            className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left hover:bg-muted"
            onClick={() => {
              copySelected()
              setMenu(null)
            }}
          >
            <span aria-hidden>📋</span>
            {count > 1 ? t('summaryPanel.copyBlocks', 'Copy {{count}} blocks', { count }) : t('summaryPanel.copyBlock', 'Copy block')}
          </button>
          <button
            type="button"
            role="menuitem"
            className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-destructive hover:bg-muted"
            onClick={() => {
              deleteBlocks(latest.current.selected)
              setMenu(null)
            }}
          >
            <span aria-hidden>🗑️</span>
            {count > 1 ? t('summaryPanel.deleteBlocks', 'Delete {{count}} blocks', { count }) : t('summaryPanel.deleteBlock', 'Delete block')}
          </button>
        </div>
      )}
    </div>
  )
}

interface SectionProps {
  section: Section
  delay: number
  selected: string[]
  fields: Map<string, HTMLTextAreaElement>
  multipleSelected: boolean
  onRename: (title: string) => void
  onDelete: () => void
  onContentChange: (id: string, content: string) => void
  onTypeChange: (id: string, type: LegacyBlockType) => void
  onSplit: (id: string, before: string, after: string) => void
  onRemoveAtStart: (id: string) => void
  onMove: (id: string, by: number) => boolean
  onBlockMouseDown: (id: string, event: MouseEvent) => void
  onBlockMouseEnter: (id: string) => void
  onBlockMouseUp: (id: string, event: MouseEvent) => void
  onBlockContextMenu: (id: string, event: MouseEvent) => void
}

export function LegacySummarySection({ section, delay, ...props }: SectionProps) {
  const { t } = useTranslation()
  return (
    <section
      className="group/section space-y-1 duration-500 animate-in fade-in slide-in-from-bottom-2"
      style={{ animationDelay: `${delay * 100}ms`, animationFillMode: 'backwards' }}
      aria-label={section.title}
    >
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <MeetingTitleEditor title={section.title} onChange={props.onRename} section />
        </div>
        <button
          type="button"
          title={t('summaryPanel.deleteSection', 'Delete section')}
          aria-label={t('summaryPanel.deleteSection', 'Delete section')}
          className="rounded p-1 text-muted-foreground opacity-0 hover:text-destructive focus:opacity-100 group-hover/section:opacity-100"
          onClick={props.onDelete}
        >
          <Trash2 className="h-4 w-4" />
        </button>
        <button type="button" className="rounded px-2 py-1 text-xs text-muted-foreground hover:bg-muted hover:text-destructive" onClick={props.onDelete}>
          {t('common.delete', 'Delete')}
        </button>
      </div>
      {section.blocks.map((block, index) => (
        <LegacySummaryBlock
          key={block.id}
          block={block}
          delay={index}
          selected={props.selected.includes(block.id)}
          fieldRef={(element) => {
            if (element) props.fields.set(block.id, element)
            else props.fields.delete(block.id)
          }}
          multipleSelected={props.multipleSelected}
          onContentChange={(content) => props.onContentChange(block.id, content)}
          onTypeChange={(type) => props.onTypeChange(block.id, type)}
          onSplit={(before, after) => props.onSplit(block.id, before, after)}
          onRemoveAtStart={() => props.onRemoveAtStart(block.id)}
          onMove={(by) => props.onMove(block.id, by)}
          onMouseDown={(event) => props.onBlockMouseDown(block.id, event)}
          onMouseEnter={() => props.onBlockMouseEnter(block.id)}
          onMouseUp={(event) => props.onBlockMouseUp(block.id, event)}
          onContextMenu={(event) => props.onBlockContextMenu(block.id, event)}
        />
      ))}
    </section>
  )
}

interface BlockProps {
  block: LegacyBlock
  delay: number
  selected: boolean
  multipleSelected: boolean
  fieldRef: (element: HTMLTextAreaElement | null) => void
  onContentChange: (content: string) => void
  onTypeChange: (type: LegacyBlockType) => void
  onSplit: (before: string, after: string) => void
  onRemoveAtStart: () => void
  onMove: (by: number) => boolean
  onMouseDown: (event: MouseEvent) => void
  onMouseEnter: () => void
  onMouseUp: (event: MouseEvent) => void
  onContextMenu: (event: MouseEvent) => void
}

export function LegacySummaryBlock({ block, delay, selected, multipleSelected, fieldRef, ...props }: BlockProps) {
  const { t } = useTranslation()
  const slashLabel = (entry: SlashEntry) => t(`summaryPanel.slash.${entry.type}.label`, entry.label)
  // While the slash menu is open the field shows what was typed; the block keeps the text before the "/".
  const [slash, setSlash] = useState<{ typed: string; highlight: number } | null>(null)
  const field = useRef<HTMLTextAreaElement | null>(null)
  const value = slash ? slash.typed : block.content
  const query = slash ? slash.typed.slice(slash.typed.lastIndexOf('/') + 1) : ''
  const entries = slash ? slashEntries(query, slashLabel) : []

  useLayoutEffect(() => {
    const element = field.current
    if (!element) return
    element.style.height = 'auto'
    element.style.height = `${element.scrollHeight}px`
  }, [value])

  const setContent = (content: string) => {
    if (content !== block.content) props.onContentChange(content)
  }

  const change = (text: string) => {
    const slashAt = text.lastIndexOf('/')
    if (slash) {
      if (slashAt < 0) {
        setSlash(null)
        setContent(text)
        return
      }
      setSlash({ typed: text, highlight: Math.min(slash.highlight, Math.max(0, slashEntries(text.slice(slashAt + 1), slashLabel).length - 1)) })
      setContent(text.slice(0, slashAt))
      return
    }
    if (text.endsWith('/') && text.length > block.content.length) {
      setSlash({ typed: text, highlight: 0 })
      setContent(text.slice(0, -1))
      return
    }
    setContent(text)
  }

  const choose = (entry: SlashEntry) => {
    setSlash(null)
    props.onTypeChange(entry.type)
  }

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const element = event.currentTarget
    if (slash) {
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault()
        const by = event.key === 'ArrowDown' ? 1 : -1
        setSlash({ ...slash, highlight: Math.max(0, Math.min(entries.length - 1, slash.highlight + by)) })
      } else if (event.key === 'Enter') {
        event.preventDefault()
        const entry = entries[slash.highlight]
        if (entry) choose(entry)
      } else if (event.key === 'Escape') {
        event.preventDefault()
        const kept = slash.typed.slice(0, slash.typed.lastIndexOf('/')).trimEnd()
        setSlash(null)
        setContent(kept)
      }
      return
    }
    const start = element.selectionStart
    const end = element.selectionEnd
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault()
      props.onSplit(block.content.slice(0, start), block.content.slice(end))
    } else if (event.key === 'Backspace' && start === 0 && end === 0 && !multipleSelected) {
      event.preventDefault()
      props.onRemoveAtStart()
    } else if (event.key === 'ArrowUp' && start === 0 && end === 0) {
      if (props.onMove(-1)) event.preventDefault()
    } else if (event.key === 'ArrowDown' && start === block.content.length) {
      if (props.onMove(1)) event.preventDefault()
    }
  }

  return (
    <div
      className={cn(
        'relative flex gap-2 rounded-md px-1 duration-300 animate-in fade-in slide-in-from-left-2',
        selected && 'bg-primary/5 ring-2 ring-primary/40',
      )}
      style={{ animationDelay: `${delay * 100}ms`, animationFillMode: 'backwards' }}
      data-testid="legacy-block"
      data-selected={selected || undefined}
      onMouseDown={props.onMouseDown}
      onMouseEnter={props.onMouseEnter}
      onMouseUp={props.onMouseUp}
      onContextMenu={props.onContextMenu}
    >
      {block.type === 'bullet' && <span className="select-none leading-6">•</span>}
      <textarea
        ref={(element) => {
          field.current = element
          fieldRef(element)
        }}
        rows={1}
        value={value}
        placeholder={t('summaryPanel.slashHint', "Type '/' for commands...")}
        aria-label={block.type === 'heading1' || block.type === 'heading2' ? t('summaryPanel.heading', 'Heading') : t('summaryPanel.summaryText', 'Summary text')}
        className={cn(
          'w-full resize-none overflow-hidden border-0 bg-transparent text-sm leading-6 outline-none',
          block.type === 'heading1' && 'text-xl font-bold',
          block.type === 'heading2' && 'text-lg font-semibold',
          block.color === 'gray' && 'text-muted-foreground',
        )}
        onChange={(event) => change(event.target.value)}
        onKeyDown={keyDown}
        onBlur={() => slash && setSlash(null)}
      />
      {slash && (
        <div role="listbox" aria-label={t('summaryPanel.blockType', 'Block type')} className="absolute left-4 top-full z-40 mt-1 w-64 rounded-md border bg-popover p-1 shadow-md">
          {entries.map((entry, index) => (
            <button
              key={entry.type}
              type="button"
              role="option"
              aria-selected={index === slash.highlight}
              className={cn('flex w-full items-center gap-3 rounded px-2 py-1.5 text-left', index === slash.highlight && 'bg-muted')}
              // Chosen before the field loses the focus, which closes the menu.
              onMouseDown={(event) => {
                event.preventDefault()
                choose(entry)
              }}
            >
              <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded border text-xs font-semibold">{entry.mark}</span>
              <span>
                <span className="block text-sm">{slashLabel(entry)}</span>
                <span className="block text-xs text-muted-foreground">{t(`summaryPanel.slash.${entry.type}.description`, entry.description)}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  )
}

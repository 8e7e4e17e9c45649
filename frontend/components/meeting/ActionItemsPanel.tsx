'use client'

import { Calendar, CheckCircle2, Circle, ClipboardList, Loader2, Plus, Sparkles, Trash2, User } from 'lucide-react'
import { useCallback, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { cn, messageOf } from '@/lib/utils'
import { actionItemService, type ActionItem } from '@/services/actionItemService'
import { languageModelService } from '@/services/languageModelService'

export interface ActionItemsPanelProps {
  meetingId: string
  ownerSuggestions: string[]
  hasTranscript: boolean
  embedded?: boolean
}

export function ActionItemsPanel({ meetingId, ownerSuggestions, hasTranscript, embedded = false }: ActionItemsPanelProps) {
  const { t } = useTranslation()
  const { modelConfig } = useModelConfig()
  const [items, setItems] = useState<ActionItem[]>([])
  const [loading, setLoading] = useState(true)
  const [extracting, setExtracting] = useState(false)
  const [draft, setDraft] = useState('')
  const listName = `action-item-owners-${meetingId}`

  const load = useCallback(async () => {
    try {
      setItems(await actionItemService.list(meetingId))
    } catch (reason) {
      console.error('Failed to load action items:', reason)
    } finally {
      setLoading(false)
    }
  }, [meetingId])

  useEffect(() => {
    void load()
    return actionItemService.onUpdated((payload) => {
      if (payload?.meetingId === meetingId) void load()
    })
  }, [meetingId, load])

  const extract = async () => {
    setExtracting(true)
    try {
      const language = (await languageModelService.getSummaryLanguage().catch(() => '')) || 'auto'
      const found = await actionItemService.extract(meetingId, modelConfig.provider, modelConfig.model, language)
      await load()
      toast.success(t('actionItems.extractedCount', '{{count}} action items found', { count: found?.length ?? 0 }))
    } catch (reason) {
      toast.error(t('actionItems.extractFailed', 'Could not extract action items'), { description: messageOf(reason) })
    } finally {
      setExtracting(false)
    }
  }

  const add = async () => {
    const text = draft.trim()
    if (!text) return
    try {
      const item = await actionItemService.create(meetingId, text, null, null)
      setItems((old) => [...old, item])
      setDraft('')
    } catch {
      toast.error(t('actionItems.saveFailed', 'Could not save the action item'))
    }
  }

  const save = async (item: ActionItem) => {
    try {
      const stored = await actionItemService.update(item)
      setItems((old) => old.map((entry) => (entry.id === item.id ? { ...item, ...(stored ?? {}) } : entry)))
    } catch {
      toast.error(t('actionItems.saveFailed', 'Could not save the action item'))
      await load()
    }
  }

  const remove = async (item: ActionItem) => {
    try {
      await actionItemService.remove(item.id)
      setItems((old) => old.filter((entry) => entry.id !== item.id))
    } catch {
      toast.error(t('actionItems.deleteFailed', 'Could not delete the action item'))
    }
  }

  const open = items.filter((item) => item.status === 'open').length
  return (
    <div className={cn('space-y-3', !embedded && 'max-w-3xl')}>
      <div className="flex items-center gap-2">
        <h2 className="font-medium">{t('actionItems.title', 'Action items')}</h2>
        {items.length > 0 && (
          <span className="rounded-full bg-muted px-2 py-0.5 text-xs" data-testid="action-items-count">
            {open}/{items.length}
          </span>
        )}
        <span className="flex-1" />
        {hasTranscript && (
          <Button size="sm" variant="outline" disabled={extracting} onClick={() => void extract()}>
            {extracting ? <Loader2 className="h-4 w-4 animate-spin" /> : <Sparkles className="h-4 w-4" />}
            {extracting ? t('actionItems.extracting', 'Extracting…') : t('actionItems.extract', 'Extract with AI')}
          </Button>
        )}
      </div>
      {loading ? (
        <Loader2 className="mx-auto h-5 w-5 animate-spin text-muted-foreground" />
      ) : items.length === 0 ? (
        <div className="flex flex-col items-center gap-1 py-6 text-center text-sm text-muted-foreground">
          <ClipboardList className="h-6 w-6" />
          <p className="font-medium text-foreground">{t('actionItems.empty', 'No action items yet')}</p>
          <p>{t('actionItems.emptyHint', 'Extract them from the transcript with AI, or add one manually below.')}</p>
        </div>
      ) : (
        <ul className="space-y-2">
          {items.map((item) => (
            <ActionItemRow
              key={item.id}
              item={item}
              listName={listName}
              onToggle={() => void save({ ...item, status: item.status === 'done' ? 'open' : 'done' })}
              onSave={(next) => void save(next)}
              onDelete={() => void remove(item)}
            />
          ))}
        </ul>
      )}
      <datalist id={listName}>
        {ownerSuggestions.map((name) => (
          <option key={name} value={name} />
        ))}
      </datalist>
      <div className="flex gap-2">
        <input
          value={draft}
          aria-label={t('actionItems.addPlaceholder', 'Add an action item…')}
          placeholder={t('actionItems.addPlaceholder', 'Add an action item…')}
          className="h-9 flex-1 rounded-md border bg-background px-3 text-sm outline-none"
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault()
              void add()
            }
          }}
        />
        <Button size="sm" aria-label={t('actionItems.add', 'Add')} disabled={!draft.trim()} onClick={() => void add()}>
          <Plus className="h-4 w-4" />
        </Button>
      </div>
    </div>
  )
}

interface RowProps {
  item: ActionItem
  listName: string
  onToggle: () => void
  onSave: (item: ActionItem) => void
  onDelete: () => void
}

export function ActionItemRow({ item, listName, onToggle, onSave, onDelete }: RowProps) {
  const { t } = useTranslation()
  const [text, setText] = useState(item.text)
  const [owner, setOwner] = useState(item.owner ?? '')
  const [due, setDue] = useState(item.dueDate ?? '')
  useEffect(() => {
    setText(item.text)
    setOwner(item.owner ?? '')
    setDue(item.dueDate ?? '')
  }, [item.id, item.text, item.owner, item.dueDate])

  // A cleared text keeps the old one; blank owner and due are none.
  const commit = () => {
    const next = { ...item, text: text.trim() || item.text, owner: owner.trim() || null, dueDate: due.trim() || null }
    if (!text.trim()) setText(item.text)
    if (next.text !== item.text || next.owner !== item.owner || next.dueDate !== item.dueDate) onSave(next)
  }
  const leaveOnEnter = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault()
      event.currentTarget.blur()
    }
  }
  const done = item.status === 'done'
  return (
    <li className="group flex items-start gap-2 rounded-md border p-2" data-testid="action-item">
      <button
        type="button"
        className="mt-1"
        aria-label={done ? t('actionItems.markOpen', 'Mark as open') : t('actionItems.markDone', 'Mark as done')}
        onClick={onToggle}
      >
        {done ? <CheckCircle2 className="h-4 w-4 text-success" /> : <Circle className="h-4 w-4 text-muted-foreground" />}
      </button>
      <div className="min-w-0 flex-1 space-y-1">
        <input
          aria-label={t('actionItems.text', 'Action item')}
          value={text}
          className={cn('w-full bg-transparent text-sm outline-none', done && 'text-muted-foreground line-through')}
          onChange={(event) => setText(event.target.value)}
          onBlur={commit}
          onKeyDown={leaveOnEnter}
        />
        <div className="flex gap-3 text-xs text-muted-foreground">
          <label className="flex items-center gap-1">
            <User className="h-3 w-3" />
            <input
              list={listName}
              value={owner}
              placeholder={t('actionItems.ownerPlaceholder', 'Owner')}
              className="w-28 bg-transparent outline-none"
              onChange={(event) => setOwner(event.target.value)}
              onBlur={commit}
              onKeyDown={leaveOnEnter}
            />
          </label>
          <label className="flex items-center gap-1">
            <Calendar className="h-3 w-3" />
            <input
              value={due}
              placeholder={t('actionItems.duePlaceholder', 'Due')}
              className="w-28 bg-transparent outline-none"
              onChange={(event) => setDue(event.target.value)}
              onBlur={commit}
              onKeyDown={leaveOnEnter}
            />
          </label>
        </div>
      </div>
      <button
        type="button"
        aria-label={t('common.delete', 'Delete')}
        className="rounded p-1 text-muted-foreground opacity-0 hover:text-destructive focus:opacity-100 group-hover:opacity-100"
        onClick={onDelete}
      >
        <Trash2 className="h-4 w-4" />
      </button>
    </li>
  )
}

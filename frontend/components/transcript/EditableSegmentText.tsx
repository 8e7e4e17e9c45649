'use client'

import { Pencil } from 'lucide-react'
import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react'
import { useTranslation } from 'react-i18next'

import { Button } from '@/components/ui/button'
import { cn } from '@/lib/utils'

interface EditableSegmentTextProps {
  id: string
  text: string
  edited?: boolean
  onSave: (id: string, text: string) => Promise<void>
}

export const EditableSegmentText = memo(function EditableSegmentText({ id, text, edited, onSave }: EditableSegmentTextProps) {
  const { t } = useTranslation()
  const [editing, setEditing] = useState(false)
  const [draft, setDraft] = useState(text)
  const [saving, setSaving] = useState(false)
  const areaRef = useRef<HTMLTextAreaElement>(null)

  useEffect(() => {
    if (!editing) setDraft(text)
  }, [text, editing])

  useEffect(() => {
    const area = areaRef.current
    if (!editing || !area) return
    area.focus()
    area.setSelectionRange(area.value.length, area.value.length)
  }, [editing])

  const cancel = () => {
    setDraft(text)
    setEditing(false)
  }

  const save = async () => {
    const next = draft.trim()
    if (next === text.trim()) {
      setEditing(false)
      return
    }
    setSaving(true)
    try {
      await onSave(id, next)
      setEditing(false)
    } catch (error) {
      console.error('Failed to save transcript edit:', error)
    } finally {
      setSaving(false)
    }
  }

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault()
      void save()
    } else if (event.key === 'Escape') {
      event.preventDefault()
      cancel()
    }
  }

  if (editing) {
    return (
      <div className="flex flex-col gap-2">
        <textarea
          ref={areaRef}
          value={draft}
          rows={Math.max(2, draft.split('\n').length)}
          disabled={saving}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onKeyDown}
          className="w-full resize-none rounded-md border bg-background p-2 text-sm"
        />
        <div className="flex gap-2">
          <Button size="sm" disabled={saving} onClick={() => void save()}>
            {t('common.save', 'Save')}
          </Button>
          <Button size="sm" variant="outline" disabled={saving} onClick={cancel}>
            {t('common.cancel', 'Cancel')}
          </Button>
        </div>
      </div>
    )
  }

  const hint = edited
    ? t('transcript.editedSegment', 'Edited — click to edit again')
    : t('transcript.clickToEdit', 'Click to edit')
  return (
    <div className="group/edit flex items-start gap-1">
      <p
        title={hint}
        onClick={() => setEditing(true)}
        className={cn('cursor-text text-sm leading-relaxed', edited && 'border-l-2 border-primary/60 pl-2')}
      >
        {text}
        {edited && <span className="ml-1 text-xs text-muted-foreground">{t('transcript.edited', '(edited)')}</span>}
      </p>
      <button
        type="button"
        title={t('transcript.clickToEdit', 'Click to edit')}
        aria-label={t('transcript.clickToEdit', 'Click to edit')}
        onClick={() => setEditing(true)}
        className="opacity-0 transition-opacity group-hover/edit:opacity-100"
      >
        <Pencil className="h-3 w-3 text-muted-foreground" />
      </button>
    </div>
  )
})

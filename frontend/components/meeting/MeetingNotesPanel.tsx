'use client'

import { Loader2, StickyNote } from 'lucide-react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { meetingService } from '@/services/meetingService'

export const NOTES_AUTOSAVE_MS = 5000

export function MeetingNotesPanel({ meetingId, embedded = false }: { meetingId: string; embedded?: boolean }) {
  const { t } = useTranslation()
  const [text, setText] = useState('')
  const [dirty, setDirty] = useState(false)
  const [saving, setSaving] = useState(false)
  const [loading, setLoading] = useState(true)
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null)
  // What leaving the panel must still store.
  const pending = useRef<{ text: string; dirty: boolean }>({ text: '', dirty: false })
  pending.current = { text, dirty }

  useEffect(() => {
    setLoading(true)
    setText('')
    setDirty(false)
    let current = true
    meetingService
      .getNotes(meetingId)
      .then((notes) => current && notes?.notes_markdown && setText(notes.notes_markdown))
      .catch((reason) => console.log('No existing notes found:', reason))
      .finally(() => current && setLoading(false))
    return () => {
      current = false
      if (timer.current) clearTimeout(timer.current)
      timer.current = null
      const left = pending.current
      if (left.dirty) meetingService.saveNotes(meetingId, left.text).catch((reason) => console.error('[Notes] Failed to save on leaving:', reason))
    }
  }, [meetingId])

  const save = useCallback(async () => {
    if (!pending.current.dirty) return
    if (timer.current) clearTimeout(timer.current)
    timer.current = null
    const saved = pending.current.text
    setSaving(true)
    try {
      await meetingService.saveNotes(meetingId, saved)
      // Text typed while the save ran stays unsaved.
      if (pending.current.text === saved) setDirty(false)
    } catch {
      toast.error(t('meeting.notesSaveFailed', 'Failed to save notes'))
    } finally {
      setSaving(false)
    }
  }, [meetingId, t])

  const change = (next: string) => {
    setText(next)
    setDirty(true)
    pending.current = { text: next, dirty: true }
    if (timer.current) clearTimeout(timer.current)
    timer.current = setTimeout(() => {
      timer.current = null
      void save()
    }, NOTES_AUTOSAVE_MS)
  }

  if (loading) return <Loader2 className="mx-auto my-8 h-5 w-5 animate-spin text-muted-foreground" />
  return (
    <div className="space-y-2">
      <div className="flex items-center gap-2">
        <StickyNote className="h-4 w-4" />
        <span className="flex-1 font-medium">{t('meeting.notes', 'Notes')}</span>
        {dirty && <span className="text-xs text-warning">{t('meeting.unsavedChanges', 'Unsaved changes')}</span>}
        {saving && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
        <Button size="sm" variant="outline" disabled={!dirty || saving} onClick={() => void save()}>
          {t('common.save', 'Save')}
        </Button>
      </div>
      <textarea
        aria-label={t('meeting.notes', 'Notes')}
        value={text}
        className={embedded ? 'min-h-[160px] w-full rounded-md border bg-background p-3 text-sm outline-none' : 'min-h-[320px] w-full rounded-md border bg-background p-3 text-sm outline-none'}
        placeholder={t(
          'meeting.notesPlaceholder',
          'Type your meeting notes here... (Ctrl+S to save)\n\nUse this space to capture important points, decisions, or action items during the meeting.',
        )}
        onChange={(event) => change(event.target.value)}
        onKeyDown={(event) => {
          if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === 's') {
            event.preventDefault()
            void save()
          }
        }}
      />
      <p className="text-xs text-muted-foreground">
        {t('meeting.notesAutoSaveHint', 'Notes auto-save every 5 seconds. Press Ctrl+S to save immediately.')}
      </p>
    </div>
  )
}

'use client'

import { Pencil } from 'lucide-react'
import { useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { cn } from '@/lib/utils'

import { useGrowingField } from './useGrowingField'

interface MeetingTitleEditorProps {
  title: string
  onChange: (title: string) => void
  // Called once as editing ends (Enter or leaving the field).
  onCommit?: () => void
  // A section heading of a summary instead of the meeting's own title.
  section?: boolean
}

export function MeetingTitleEditor({ title, onChange, onCommit, section = false }: MeetingTitleEditorProps) {
  const { t } = useTranslation()
  const [editing, setEditing] = useState(false)
  const field = useGrowingField(editing, title, 40)
  // Enter ends editing and removes the field, which may blur it as well: one end per edit.
  const open = useRef(false)
  const begin = () => {
    open.current = true
    setEditing(true)
  }
  const finish = () => {
    if (!open.current) return
    open.current = false
    setEditing(false)
    onCommit?.()
  }

  if (editing) {
    return (
      <textarea
        ref={field}
        value={title}
        rows={1}
        aria-label={section ? 'Section title' : 'Meeting title'}
        className={cn(
          'min-h-[40px] w-full min-w-[300px] resize-none overflow-hidden rounded-md border bg-background px-2 py-1 font-semibold tracking-tight outline-none',
          section ? 'text-lg' : 'text-2xl',
        )}
        onChange={(event) => onChange(event.target.value)}
        onBlur={finish}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault()
            finish()
          }
        }}
      />
    )
  }
  return (
    <div className="group flex items-start gap-2">
      {section ? (
        <h3 className="cursor-text text-lg font-semibold" onClick={begin}>
          {title}
        </h3>
      ) : (
        <h1 className="cursor-text text-2xl font-semibold tracking-tight" data-testid="meeting-title" onClick={begin}>
          {title}
        </h1>
      )}
      <button
        type="button"
        title={t('meeting.editSectionTitle', 'Edit section title')}
        aria-label={t('meeting.editSectionTitle', 'Edit section title')}
        className="mt-1 rounded p-1 text-muted-foreground opacity-0 hover:text-foreground group-hover:opacity-100 focus:opacity-100"
        onClick={begin}
      >
        <Pencil className="h-4 w-4" />
      </button>
    </div>
  )
}

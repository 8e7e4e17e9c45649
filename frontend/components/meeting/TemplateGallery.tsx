'use client'

import { Briefcase, Check, ClipboardList, Copy, FileText, ListChecks, Pencil, Plus, Trash2, Users } from 'lucide-react'
import { useTranslation } from 'react-i18next'

import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { cn } from '@/lib/utils'
import type { TemplateInfo } from '@/services/summaryService'

function CardIcon({ template }: { template: TemplateInfo }) {
  const text = `${template.id} ${template.name}`.toLowerCase()
  const Icon =
    text.includes('standup') || text.includes('stand-up')
      ? ListChecks
      : text.includes('retro')
        ? Users
        : ['project', 'client', 'sales'].some((word) => text.includes(word))
          ? Briefcase
          : text.includes('psych')
            ? ClipboardList
            : FileText
  return <Icon className="h-5 w-5" aria-hidden />
}

export interface TemplateGalleryProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  templates: TemplateInfo[]
  selected: string
  displayName: (id: string) => string
  onSelect: (id: string, name: string) => void
  onCreate: () => void
  onEdit: () => void
  onDuplicate: () => void
  onDelete: (id: string) => Promise<unknown>
}

export function TemplateGallery(props: TemplateGalleryProps) {
  const { t } = useTranslation()
  const current = props.templates.find((template) => template.id === props.selected)
  const pill = 'flex items-center gap-1.5 rounded-full border px-3 py-1 text-xs hover:bg-muted disabled:opacity-40'
  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange}>
      <DialogContent className="max-h-[85vh] max-w-[672px] overflow-y-auto">
        <DialogHeader>
          <DialogTitle>{t('templates.galleryTitle', 'Summary Templates')}</DialogTitle>
          <DialogDescription>{t('templates.galleryDescription', 'Choose a template to shape your meeting summary.')}</DialogDescription>
        </DialogHeader>
        <div className="flex flex-wrap gap-2">
          <button type="button" className={pill} onClick={props.onCreate}>
            <Plus className="h-3.5 w-3.5" />
            {t('templates.createNew', 'Create New Template')}
          </button>
          <button type="button" className={pill} disabled={!current} onClick={props.onDuplicate}>
            <Copy className="h-3.5 w-3.5" />
            {t('templates.duplicateTemplate', 'Duplicate Template')}
          </button>
          {current?.is_custom && (
            <>
              <button type="button" className={pill} onClick={props.onEdit}>
                <Pencil className="h-3.5 w-3.5" />
                {t('templates.editCurrent', 'Edit Current Template')}
              </button>
              <button
                type="button"
                className={cn(pill, 'border-destructive/40 text-destructive')}
                onClick={() => void props.onDelete(current.id).catch(() => {})}
              >
                <Trash2 className="h-3.5 w-3.5" />
                {t('templates.deleteCurrent', 'Delete Current Template')}
              </button>
            </>
          )}
        </div>
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          {props.templates.map((template) => {
            const chosen = template.id === props.selected
            const name = props.displayName(template.id)
            return (
              <button
                key={template.id}
                type="button"
                aria-pressed={chosen}
                className={cn('relative flex gap-3 rounded-lg border p-3 text-left hover:bg-muted/50', chosen && 'ring-2 ring-primary')}
                onClick={() => {
                  props.onSelect(template.id, name)
                  props.onOpenChange(false)
                }}
              >
                <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-primary/10 text-primary">
                  <CardIcon template={template} />
                </span>
                <span className="min-w-0">
                  <span className="block text-sm font-medium">{name}</span>
                  <span className="line-clamp-2 text-xs text-muted-foreground">{template.description}</span>
                </span>
                {chosen && <Check className="absolute right-2 top-2 h-4 w-4 text-primary" />}
              </button>
            )
          })}
        </div>
      </DialogContent>
    </Dialog>
  )
}

'use client'

import type { TFunction } from 'i18next'
import { ArrowDown, ArrowUp, GripVertical, Loader2, Plus, Trash2, X } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { Textarea } from '@/components/ui/textarea'
import { cn, messageOf } from '@/lib/utils'
import type { FullTemplate, TemplateSection } from '@/services/summaryService'

import { templateIdFromName } from './useSummaryTemplates'

export const LANGUAGE_INSTRUCTION =
  'CRITICAL: Generate the ENTIRE summary in the same language as the transcript, including ALL section headings/titles. If the transcript is in German, write everything in German (translate all headings). If in English, write in English. The output language MUST match the transcript language exactly.'

type Format = TemplateSection['format']

export interface SectionRow {
  key: string
  title: string
  instruction: string
  format: Format
  item_format: string
}

export interface TemplateForm {
  name: string
  description: string
  mode: 'prompt' | 'sections'
  prompt: string
  sections: SectionRow[]
}

const newRow = (): SectionRow => ({ key: crypto.randomUUID(), title: '', instruction: '', format: 'paragraph', item_format: '' })

export function validateTemplate(form: TemplateForm, t: TFunction): string[] {
  const errors: string[] = []
  if (!form.name.trim()) errors.push(t('templates.editor.nameRequired', 'Template name is required'))
  if (!form.description.trim()) errors.push(t('templates.editor.descriptionRequired', 'Description is required'))
  if (form.mode === 'prompt') {
    if (!form.prompt.trim()) errors.push(t('templates.editor.promptRequired', 'A summary prompt is required'))
    return errors
  }
  if (form.sections.length === 0) errors.push(t('templates.editor.sectionsRequired', 'At least one section is required'))
  form.sections.forEach((row, i) => {
    if (!row.title.trim()) errors.push(t('templates.editor.sectionTitleRequired', 'Section {{index}} needs a title', { index: i + 1 }))
    if (!row.instruction.trim())
      errors.push(
        t('templates.editor.sectionInstructionRequired', 'Section "{{title}}" needs an instruction', {
          title: row.title || `#${i + 1}`,
        }),
      )
  })
  return errors
}

// The template as the core stores it, keys in their fixed order.
export function templateJson(form: TemplateForm): string {
  if (form.mode === 'prompt') return JSON.stringify({ name: form.name.trim(), description: form.description.trim(), prompt: form.prompt.trim() })
  return JSON.stringify({
    name: form.name.trim(),
    description: form.description.trim(),
    language_instruction: LANGUAGE_INSTRUCTION,
    sections: form.sections.map((row) => ({
      title: row.title.trim(),
      instruction: row.instruction.trim(),
      format: row.format,
      ...(row.format === 'list' && row.item_format.trim() ? { item_format: row.item_format.trim() } : {}),
    })),
  })
}

function formFrom(template: FullTemplate, duplicate: boolean, prefix: string): TemplateForm {
  const prompt = template.prompt ?? ''
  const promptMode = prompt.trim() !== ''
  return {
    name: duplicate ? `${prefix} ${template.name}` : template.name,
    description: template.description ?? '',
    mode: promptMode ? 'prompt' : 'sections',
    prompt: promptMode ? prompt : '',
    sections: promptMode
      ? [newRow()]
      : (template.sections ?? []).map((section) => ({
          ...newRow(),
          title: section.title,
          instruction: section.instruction,
          format: section.format,
          item_format: section.item_format ?? section.example_item_format ?? '',
        })),
  }
}

export interface TemplateEditorDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  editTemplateId: string | null
  duplicateFromId: string | null
  // Saves under the id; false when the user declined to replace an existing template.
  onSave: (id: string, templateJson: string, isNew: boolean) => Promise<boolean>
  onDelete: (id: string) => Promise<unknown>
  getFullTemplate: (id: string) => Promise<FullTemplate>
}

export function TemplateEditorDialog(props: TemplateEditorDialogProps) {
  const { t } = useTranslation()
  const [form, setForm] = useState<TemplateForm>({ name: '', description: '', mode: 'prompt', prompt: '', sections: [newRow()] })
  const [errors, setErrors] = useState<string[]>([])
  const [saving, setSaving] = useState(false)
  const [loading, setLoading] = useState(false)
  const [deletable, setDeletable] = useState(true)
  const { open, editTemplateId, duplicateFromId, getFullTemplate, onOpenChange } = props

  useEffect(() => {
    if (!open) return
    setErrors([])
    setSaving(false)
    const source = editTemplateId ?? duplicateFromId
    if (!source) {
      setForm({ name: '', description: '', mode: 'prompt', prompt: '', sections: [newRow()] })
      setDeletable(true)
      return
    }
    let current = true
    setLoading(true)
    getFullTemplate(source)
      .then((template) => {
        if (!current) return
        setForm(formFrom(template, !editTemplateId, t('templates.editor.duplicatePrefix', 'Copy of')))
        setDeletable(!editTemplateId || template.is_custom)
      })
      .catch((reason) => {
        toast.error(messageOf(reason))
        onOpenChange(false)
      })
      .finally(() => current && setLoading(false))
    return () => {
      current = false
    }
  }, [open, editTemplateId, duplicateFromId, getFullTemplate, onOpenChange, t])

  const update = (change: Partial<TemplateForm>) => setForm((old) => ({ ...old, ...change }))
  const updateRow = (index: number, change: Partial<SectionRow>) =>
    setForm((old) => ({ ...old, sections: old.sections.map((row, i) => (i === index ? { ...row, ...change } : row)) }))
  const moveRow = (index: number, by: number) =>
    setForm((old) => {
      const sections = [...old.sections]
      ;[sections[index], sections[index + by]] = [sections[index + by], sections[index]]
      return { ...old, sections }
    })

  const save = async () => {
    const found = validateTemplate(form, t)
    setErrors(found)
    if (found.length > 0) return
    setSaving(true)
    try {
      const id = editTemplateId ?? templateIdFromName(form.name)
      if (await props.onSave(id, templateJson(form), !editTemplateId)) onOpenChange(false)
    } catch {
      // saveTemplate has shown its toast; the form stays for another try.
    } finally {
      setSaving(false)
    }
  }

  const remove = async () => {
    if (!editTemplateId) return
    try {
      await props.onDelete(editTemplateId)
      onOpenChange(false)
    } catch {
      // deleteTemplate has shown its toast.
    }
  }

  const modeButton = (mode: TemplateForm['mode'], label: string) => (
    <button
      type="button"
      aria-pressed={form.mode === mode}
      className={cn('flex-1 px-3 py-1.5 text-sm', form.mode === mode ? 'bg-primary text-primary-foreground' : 'hover:bg-muted')}
      onClick={() => update({ mode })}
    >
      {label}
    </button>
  )

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-h-[85vh] max-w-[640px] flex-col">
        <DialogHeader>
          <DialogTitle>
            {editTemplateId ? t('templates.editor.editTitle', 'Edit Template') : t('templates.editor.createTitle', 'Create New Template')}
          </DialogTitle>
          <DialogDescription>
            {t('templates.editor.description', 'Create custom templates to control how your meeting summaries are structured.')}
          </DialogDescription>
        </DialogHeader>
        {loading ? (
          <div className="flex justify-center py-10">
            <Loader2 className="h-6 w-6 animate-spin" />
          </div>
        ) : (
          <div className="min-h-0 flex-1 space-y-4 overflow-y-auto pr-1">
            <label className="block space-y-1 text-sm">
              <span className="font-medium">{t('templates.editor.templateName', 'Template Name')}</span>
              <Input
                value={form.name}
                placeholder={t('templates.editor.templateNamePlaceholder', 'e.g., Sprint Review')}
                onChange={(event) => update({ name: event.target.value })}
              />
            </label>
            <label className="block space-y-1 text-sm">
              <span className="font-medium">{t('templates.editor.templateDescription', 'Description')}</span>
              <Input
                value={form.description}
                placeholder={t('templates.editor.templateDescriptionPlaceholder', "Brief description of the template's purpose")}
                onChange={(event) => update({ description: event.target.value })}
              />
            </label>
            <div className="space-y-1 text-sm">
              <span className="font-medium">{t('templates.editor.mode', 'Template type')}</span>
              <div className="flex overflow-hidden rounded-md border" role="group" aria-label={t('templates.editor.mode', 'Template type')}>
                {modeButton('prompt', t('templates.editor.modePrompt', 'Simple prompt'))}
                {modeButton('sections', t('templates.editor.modeSections', 'Advanced (sections)'))}
              </div>
              <p className="text-xs text-muted-foreground">
                {form.mode === 'prompt'
                  ? t('templates.editor.modePromptHint', 'Just describe what you want — the AI writes the summary to match.')
                  : t('templates.editor.modeSectionsHint', 'Build the summary section by section with explicit headings and formats.')}
              </p>
            </div>
            {form.mode === 'prompt' ? (
              <label className="block space-y-1 text-sm">
                <span className="font-medium">{t('templates.editor.promptLabel', 'Summary prompt')}</span>
                <Textarea
                  rows={9}
                  className="min-h-[200px] resize-y"
                  value={form.prompt}
                  placeholder={t(
                    'templates.editor.promptPlaceholder',
                    'e.g. Write a concise summary with a one-paragraph overview, a bulleted list of key decisions, and an action-items table (owner, task, due date). Keep it under 300 words.',
                  )}
                  onChange={(event) => update({ prompt: event.target.value })}
                />
                <span className="text-xs text-muted-foreground">
                  {t('templates.editor.promptHint', 'Mention the sections, tone, and length you want. The summary always uses the meeting’s own language.')}
                </span>
              </label>
            ) : (
              <div className="space-y-2 text-sm">
                <div className="flex items-center justify-between">
                  <span className="font-medium">{t('templates.editor.sections', 'Sections')}</span>
                  <Button size="sm" variant="outline" onClick={() => update({ sections: [...form.sections, newRow()] })}>
                    <Plus className="h-4 w-4" />
                    {t('templates.editor.addSection', 'Add Section')}
                  </Button>
                </div>
                {form.sections.map((row, index) => (
                  <div key={row.key} className="space-y-2 rounded-md border p-3" data-testid="template-section">
                    <div className="flex items-center gap-2">
                      <GripVertical className="h-4 w-4 text-muted-foreground" />
                      <span className="flex-1 text-xs font-medium">{t('templates.editor.section', 'Section {{number}}', { number: index + 1 })}</span>
                      <button type="button" aria-label={t('templates.editor.moveUp', 'Move up')} disabled={index === 0} onClick={() => moveRow(index, -1)} className="disabled:opacity-30">
                        <ArrowUp className="h-4 w-4" />
                      </button>
                      <button
                        type="button"
                        aria-label={t('templates.editor.moveDown', 'Move down')}
                        disabled={index === form.sections.length - 1}
                        onClick={() => moveRow(index, 1)}
                        className="disabled:opacity-30"
                      >
                        <ArrowDown className="h-4 w-4" />
                      </button>
                      <button
                        type="button"
                        aria-label={t('templates.editor.removeSection', 'Remove section')}
                        disabled={form.sections.length === 1}
                        onClick={() => update({ sections: form.sections.filter((_, i) => i !== index) })}
                        className="disabled:opacity-30"
                      >
                        <X className="h-4 w-4" />
                      </button>
                    </div>
                    <div className="flex gap-2">
                      <label className="flex-1 space-y-1">
                        <span className="text-xs">{t('templates.editor.sectionTitle', 'Title')}</span>
                        <Input
                          value={row.title}
                          placeholder={t('templates.editor.sectionTitlePlaceholder', 'e.g., Action Items')}
                          onChange={(event) => updateRow(index, { title: event.target.value })}
                        />
                      </label>
                      <label className="space-y-1">
                        <span className="text-xs">{t('templates.editor.sectionFormat', 'Format')}</span>
                        <select
                          value={row.format}
                          className="h-9 rounded-md border bg-background px-2"
                          onChange={(event) => updateRow(index, { format: event.target.value as Format })}
                        >
                          <option value="paragraph">{t('templates.editor.formatParagraph', 'Paragraph')}</option>
                          <option value="list">{t('templates.editor.formatList', 'List')}</option>
                          <option value="string">{t('templates.editor.formatString', 'Single Value')}</option>
                        </select>
                      </label>
                    </div>
                    <label className="block space-y-1">
                      <span className="text-xs">{t('templates.editor.sectionInstruction', 'Instruction for AI')}</span>
                      <Textarea
                        rows={2}
                        value={row.instruction}
                        placeholder={t('templates.editor.sectionInstructionPlaceholder', 'Describe what the AI should extract for this section')}
                        onChange={(event) => updateRow(index, { instruction: event.target.value })}
                      />
                    </label>
                    {row.format === 'list' && (
                      <label className="block space-y-1">
                        <span className="text-xs">{t('templates.editor.itemFormat', 'Table Format (optional)')}</span>
                        <Input
                          className="font-mono"
                          value={row.item_format}
                          placeholder={t('templates.editor.itemFormatPlaceholder', 'e.g., | **Owner** | Task | Due Date |')}
                          onChange={(event) => updateRow(index, { item_format: event.target.value })}
                        />
                        <span className="text-xs text-muted-foreground">{t('templates.editor.itemFormatHint', 'Markdown table structure for list items')}</span>
                      </label>
                    )}
                  </div>
                ))}
              </div>
            )}
            {errors.length > 0 && (
              <div role="alert" className="rounded-md border border-destructive/40 bg-destructive/5 p-3 text-sm text-destructive">
                {errors.map((error, i) => (
                  <p key={i}>{error}</p>
                ))}
              </div>
            )}
          </div>
        )}
        <DialogFooter className="sm:justify-between">
          <div>
            {editTemplateId && deletable && (
              <Button variant="destructive" onClick={() => void remove()}>
                <Trash2 className="h-4 w-4" />
                {t('templates.editor.delete', 'Delete')}
              </Button>
            )}
          </div>
          <div className="flex gap-2">
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              {t('templates.editor.cancel', 'Cancel')}
            </Button>
            <Button disabled={saving || loading} onClick={() => void save()}>
              {saving && <Loader2 className="h-4 w-4 animate-spin" />}
              {t('templates.editor.save', 'Save Template')}
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

'use client'

import { ChevronDown, FileText, Loader2, Settings, Sparkles, Square, Users } from 'lucide-react'
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { ModelSettingsModal } from '@/components/models/ModelSettingsModal'
import { storeModelChoice } from '@/components/models/storeModelChoice'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogTitle } from '@/components/ui/dialog'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { useModelConfig, type ModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useProcessingStatus } from '@/contexts/ProcessingStatusContext'
import { copyTextToClipboard } from '@/lib/clipboard'
import { cn } from '@/lib/utils'
import { diarizationService } from '@/services/diarizationService'
import type { TranscriptRow } from '@/services/meetingService'
import { shellService } from '@/services/shellService'

import { BlockNoteSummaryView, type SummaryViewHandle } from './BlockNoteSummaryView'
import { checkModelReadiness } from './modelReadiness'
import { SummaryActions } from './SummaryActions'
import { summaryForm, summaryMarkdown } from './summaryForms'
import type { PageMeeting } from './types'
import type { useMeetingData } from './useMeetingData'
import { TemplateEditorDialog } from './TemplateEditorDialog'
import { TemplateGallery } from './TemplateGallery'
import { isGenerating, useSummaryGeneration } from './useSummaryGeneration'
import { useSummaryTemplates } from './useSummaryTemplates'

export interface SummaryPanelProps {
  meeting: PageMeeting
  data: ReturnType<typeof useMeetingData>
  lineCount: number
  customPrompt: string
  shouldAutoGenerate: boolean
  resumeSummaryInProgress: boolean
  onAutoGenerateComplete: () => void
  onMeetingUpdated: () => void | Promise<void>
  onRefetchTranscripts: () => void | Promise<void>
  // Where exports read the summary's Markdown as it is on the page, unsaved edits included.
  markdownSource?: MutableRefObject<(() => string) | null>
  // The rows loaded on the page, for the appointment upload.
  loadedRows?: TranscriptRow[]
  // Called each time the summary's status becomes "completed".
  onSummaryCompleted?: () => void | Promise<void>
}

// Reads a typed speaker count: a positive base-10 number, anything else is none.
export function speakerCountOf(text: string): number | null {
  const count = Number.parseInt(text, 10)
  return Number.isFinite(count) && count > 0 ? count : null
}

export function SummaryPanel(props: SummaryPanelProps) {
  const { meeting, data, lineCount } = props
  const { t } = useTranslation()
  const { modelConfig, setModelConfig } = useModelConfig()
  const { diarizationEnabled } = usePreferences()
  const { setStatus, isBusy } = useProcessingStatus()
  const [settingsOpen, setSettingsOpen] = useState(false)
  const templateState = useSummaryTemplates()
  const templates = templateState.availableTemplates
  const templateId = templateState.selectedTemplate
  const [galleryOpen, setGalleryOpen] = useState(false)
  const [editor, setEditor] = useState<{ edit: string | null; duplicate: string | null } | null>(null)
  const [checking, setChecking] = useState(false)
  const [identifying, setIdentifying] = useState(false)
  const [speakerCount, setSpeakerCount] = useState('')
  const view = useRef<SummaryViewHandle | null>(null)
  const [viewDirty, setViewDirty] = useState(false)
  const generation = useSummaryGeneration({
    meeting,
    modelConfig,
    templateId,
    onMeetingUpdated: props.onMeetingUpdated,
    updateMeetingTitle: data.updateMeetingTitle,
    setAiSummary: data.setAiSummary,
    openModelSettings: () => setSettingsOpen(true),
  })
  const { summaryStatus, summaryError } = generation
  const generating = isGenerating(summaryStatus)
  const summary = data.aiSummary
  const form = summaryForm(summary)
  // The summary's Markdown as the page shows it, unsaved edits included; the stored text when the view has none.
  const currentMarkdown = () => {
    let shown = ''
    try {
      shown = view.current?.getMarkdown() ?? ''
    } catch (reason) {
      console.error('Failed to read summary markdown from editor:', reason)
    }
    return shown.trim() ? shown : summaryMarkdown(data.aiSummary)
  }
  if (props.markdownSource) props.markdownSource.current = currentMarkdown

  const onCompleted = useRef(props.onSummaryCompleted)
  onCompleted.current = props.onSummaryCompleted
  useEffect(() => {
    if (summaryStatus === 'completed') void onCompleted.current?.()
  }, [summaryStatus])

  const autoStarted = useRef(false)
  useEffect(() => {
    if (!props.shouldAutoGenerate || autoStarted.current || lineCount === 0) return
    autoStarted.current = true
    void generation.handleGenerateSummary('').finally(props.onAutoGenerateComplete)
  }, [props.shouldAutoGenerate, lineCount, generation, props.onAutoGenerateComplete])
  const resumed = useRef(false)
  useEffect(() => {
    if (!props.resumeSummaryInProgress || resumed.current) return
    resumed.current = true
    generation.resumeActivePolling()
  }, [props.resumeSummaryInProgress, generation])

  const generate = useCallback(async () => {
    const local = modelConfig.provider === 'builtin-ai' || modelConfig.provider === 'ollama'
    if (local) setChecking(true)
    try {
      const readiness = await checkModelReadiness(modelConfig, t)
      if (readiness === 'open-settings') setSettingsOpen(true)
      if (readiness !== 'ready') return
    } finally {
      if (local) setChecking(false)
    }
    await generation.handleGenerateSummary(props.customPrompt)
  }, [modelConfig, t, generation, props.customPrompt])

  const generateFromEmptyState = useCallback(async () => {
    const readiness = await checkModelReadiness(modelConfig, t)
    if (readiness === 'open-settings') setSettingsOpen(true)
    if (readiness !== 'ready') return
    const count = speakerCountOf(speakerCount)
    if (meeting.id && diarizationEnabled) {
      setIdentifying(true)
      try {
        await diarizationService.runForMeeting(meeting.id, count ?? undefined)
        await props.onRefetchTranscripts()
      } catch (reason) {
        console.warn('Diarization failed before summary:', reason)
      } finally {
        setIdentifying(false)
      }
    }
    setStatus(meeting.id, 'summary', 'generating')
    try {
      await generation.handleGenerateSummary(props.customPrompt)
    } finally {
      setStatus(meeting.id, 'summary', null)
    }
  }, [modelConfig, t, speakerCount, meeting.id, diarizationEnabled, props, setStatus, generation])

  const saveModelChoice = async (config: ModelConfig) => {
    try {
      await storeModelChoice(config, setModelConfig)
      toast.success(t('summaryPanel.modelSaved', 'Model settings saved successfully'))
    } catch {
      toast.error(t('summaryPanel.modelSaveFailed', 'Failed to save model settings'))
    }
    setSettingsOpen(false)
  }

  // The editor takes the gallery's place.
  const openEditor = (edit: string | null, duplicate: string | null) => {
    setGalleryOpen(false)
    setEditor({ edit, duplicate })
  }

  // A new template whose id is taken replaces the existing one only once the user agreed.
  const saveTemplate = async (id: string, json: string, isNew: boolean) => {
    if (isNew && templates.some((template) => template.id === id)) {
      const replace = await shellService
        .confirm(
          t('templates.replaceExisting', 'A template with the id "{{id}}" already exists. Saving replaces it.', { id }),
          t('templates.replaceTitle', 'Replace template?'),
          t('templates.replace', 'Replace'),
          t('common.cancel', 'Cancel'),
        )
        .catch(() => false)
      if (!replace) return false
    }
    await templateState.saveTemplate(id, json)
    return true
  }

  // The block view stores its own edits; otherwise the page's summary (a legacy one holds its edits) is stored.
  const save = () =>
    data.saveAllChanges(async () => {
      if (view.current?.isDirty()) await view.current.saveSummary()
      else if (data.aiSummary) await data.handleSaveSummary(data.aiSummary)
    })

  const copySummary = async () => {
    const markdown = currentMarkdown()
    if (!markdown.trim()) return void toast.error(t('summaryPanel.copyNothing', 'No summary content available to copy'))
    const when = (value: Date) =>
      value.toLocaleString('en-US', { month: 'long', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit' })
    const created = meeting.created_at ? new Date(meeting.created_at) : null
    const text = [
      `# Meeting Summary: ${data.meetingTitle}`,
      '',
      `**Meeting ID:** ${meeting.id}`,
      `**Date:** ${created && !Number.isNaN(created.getTime()) ? when(created) : ''}`,
      `**Copied on:** ${when(new Date())}`,
      '',
      '---',
      '',
      markdown,
    ].join('\n')
    if (await copyTextToClipboard(text)) toast.success(t('summaryPanel.copied', 'Summary copied to clipboard'))
    else toast.error(t('summaryPanel.copyFailed', 'Failed to copy summary'))
  }

  const templateName = templateState.displayName
  const busy = generating || isBusy(meeting.id, 'summary') || isBusy(meeting.id, 'diarization')
  const hasModel = !!modelConfig.provider && !!modelConfig.model

  const toolbar =
    lineCount > 0 ? (
      <div className={cn('inline-flex overflow-hidden rounded-full border', generating ? 'border-destructive/40 bg-destructive/10' : 'border-primary/30 bg-primary/10')}>
        {generating ? (
          <button type="button" className="flex items-center gap-1.5 px-3 py-1.5 text-sm" onClick={() => void generation.handleStopGeneration()}>
            <Square className="h-3.5 w-3.5 fill-current" />
            {t('summaryPanel.stop', 'Stop')}
          </button>
        ) : (
          <button
            type="button"
            className="flex items-center gap-1.5 px-3 py-1.5 text-sm disabled:opacity-50"
            title={checking ? t('summaryPanel.checkingModels', 'Checking models...') : t('summaryPanel.generateAISummary', 'Generate AI Summary')}
            disabled={checking}
            onClick={() => void generate()}
          >
            {checking ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <Sparkles className="h-3.5 w-3.5" />}
            {checking ? t('summaryPanel.processing', 'Processing...') : t('summaryPanel.generateSummary', 'Generate Summary')}
          </button>
        )}
        <span className="w-px bg-border" />
        <DropdownMenu>
          <DropdownMenuTrigger
            className="px-2"
            title={t('summaryPanel.summaryOptions', 'Summary options')}
            aria-label={t('summaryPanel.summaryOptions', 'Summary options')}
          >
            <ChevronDown className="h-3.5 w-3.5" />
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end" className="w-64">
            <DropdownMenuItem onSelect={() => setSettingsOpen(true)}>
              <Settings className="h-4 w-4" />
              <span className="flex-1">{t('summaryPanel.aiModel', 'AI Model')}</span>
              <span className="truncate text-xs text-muted-foreground">{modelConfig.model}</span>
            </DropdownMenuItem>
            {templates.length > 0 && (
              <DropdownMenuItem onSelect={() => setGalleryOpen(true)}>
                <FileText className="h-4 w-4" />
                <span className="flex-1">{t('summaryPanel.template', 'Template')}</span>
                <span className="truncate text-xs text-muted-foreground">{templateName(templateId)}</span>
              </DropdownMenuItem>
            )}
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
    ) : null

  const options =
    lineCount > 0 ? (
      <div className="flex flex-wrap items-center justify-center gap-2 text-xs text-muted-foreground">
        {templates.length > 0 && (
          <button type="button" className="hover:text-foreground" onClick={() => setGalleryOpen(true)}>
            {t('summaryPanel.template', 'Template')}: {templates.some((template) => template.id === templateId) ? templateName(templateId) : '—'}{' '}
            <ChevronDown className="inline h-3 w-3" />
          </button>
        )}
        {templates.length > 0 && <span>·</span>}
        <button type="button" className="hover:text-foreground" onClick={() => setSettingsOpen(true)}>
          {t('summaryPanel.aiModel', 'AI Model')}: {modelConfig.model || t('summaryPanel.modelNotSet', 'Not set')} <ChevronDown className="inline h-3 w-3" />
        </button>
      </div>
    ) : null

  const dirty = viewDirty || data.isTitleDirty
  const statusLine = generation.getSummaryStatusMessage(summaryStatus)

  return (
    <div className="space-y-4" data-testid="summary-panel">
      {summary && !generating && (
        <div className="flex flex-wrap items-center justify-center gap-2">
          {toolbar}
          <SummaryActions
            isSaving={data.isSaving}
            isDirty={dirty}
            onSave={() => void save()}
            onCopy={() => void copySummary()}
            canCopy={!!summary}
            meetingId={meeting.id}
            loadedRows={props.loadedRows ?? []}
            summary={currentMarkdown}
            createdAt={meeting.created_at}
          />
        </div>
      )}
      {generating ? (
        <div className="flex flex-col items-center gap-4 py-10">
          {toolbar}
          <Loader2 className="h-8 w-8 animate-spin text-primary" />
          <p className="text-sm text-muted-foreground">{t('summaryPanel.generatingAISummary', 'Generating AI Summary...')}</p>
        </div>
      ) : summary && lineCount > 0 ? (
        <>
          {summaryError && form !== 'legacy' && (
            <div className="rounded-md border border-destructive/40 bg-destructive/5 p-3 text-sm text-destructive">{summaryError}</div>
          )}
          <BlockNoteSummaryView
            summary={summary}
            onSave={data.handleSaveSummary}
            onSummaryChange={data.setAiSummary}
            status={summaryStatus}
            error={summaryError}
            onDirtyChange={setViewDirty}
            handle={view}
          />
          {summaryStatus !== 'idle' && statusLine && (
            <p
              className={cn(
                'rounded-md px-3 py-2 text-center text-xs',
                summaryStatus === 'error' ? 'bg-destructive/10 text-destructive' : summaryStatus === 'completed' ? 'bg-success/10' : 'bg-accent/40',
              )}
            >
              {statusLine}
            </p>
          )}
        </>
      ) : !summary ? (
        <>
          <div className="flex flex-col items-center gap-3 py-8 text-center">
            <div className="flex h-12 w-12 items-center justify-center rounded-lg bg-primary/10">
              <FileText className="h-6 w-6 text-primary" />
            </div>
            <p className="font-medium">{t('emptyState.noSummaryYet', 'No Summary Generated Yet')}</p>
            <p className="max-w-md text-sm text-muted-foreground">
              {t(
                'emptyState.generateAISummaryDesc',
                'Generate an AI-powered summary of your meeting transcript to get key points, action items, and decisions.',
              )}
            </p>
            {summaryError && <p className="text-sm text-destructive">{summaryError}</p>}
            {diarizationEnabled && meeting.id && (
              <div className="w-full max-w-sm space-y-1 rounded-md border p-3 text-left text-sm">
                <label className="flex items-center gap-2 font-medium" htmlFor="summary-speaker-count">
                  <Users className="h-4 w-4" />
                  {t('summaryPanel.speakerCountLabel', 'How many people spoke?')}
                </label>
                <input
                  id="summary-speaker-count"
                  type="number"
                  min={1}
                  max={20}
                  disabled={busy || identifying}
                  value={speakerCount}
                  onChange={(event) => setSpeakerCount(event.target.value)}
                  placeholder={t('summaryPanel.speakerCountAuto', 'Auto-detect')}
                  className="w-full rounded border bg-background px-2 py-1"
                />
                <p className="text-xs text-muted-foreground">
                  {t(
                    'summaryPanel.speakerCountHint',
                    'Giving the exact number makes speaker labelling considerably more accurate than auto-detect. Leave empty to let it decide.',
                  )}
                </p>
              </div>
            )}
            <Button
              disabled={!hasModel || busy || identifying || lineCount === 0}
              title={hasModel ? undefined : t('emptyState.selectModelFirst', 'Please select a model in Settings first')}
              onClick={() => void generateFromEmptyState()}
            >
              {busy || identifying ? <Loader2 className="h-4 w-4 animate-spin" /> : <Sparkles className="h-4 w-4" />}
              {identifying
                ? t('summaryPanel.identifyingSpeakers', 'Identifying speakers...')
                : busy
                  ? t('emptyState.generating', 'Generating...')
                  : t('summaryPanel.generateSummary', 'Generate Summary')}
            </Button>
            {!hasModel && <p className="text-xs text-warning">{t('emptyState.selectModelFirst', 'Please select a model in Settings first')}</p>}
          </div>
          {options}
        </>
      ) : null}
      <TemplateGallery
        open={galleryOpen}
        onOpenChange={setGalleryOpen}
        templates={templates}
        selected={templateId}
        displayName={templateName}
        onSelect={templateState.handleTemplateSelection}
        onCreate={() => openEditor(null, null)}
        onEdit={() => openEditor(templateId, null)}
        onDuplicate={() => openEditor(null, templateId)}
        onDelete={templateState.deleteTemplate}
      />
      <TemplateEditorDialog
        open={editor !== null}
        onOpenChange={(open) => !open && setEditor(null)}
        editTemplateId={editor?.edit ?? null}
        duplicateFromId={editor?.duplicate ?? null}
        onSave={saveTemplate}
        onDelete={templateState.deleteTemplate}
        getFullTemplate={templateState.getFullTemplate}
      />
      <Dialog open={settingsOpen} onOpenChange={setSettingsOpen}>
        <DialogContent className="max-h-[85vh] max-w-[672px] overflow-y-auto">
          <DialogTitle className="sr-only">{t('summaryPanel.modelSettings', 'Model Settings')}</DialogTitle>
          {settingsOpen && <ModelSettingsModal onSave={saveModelChoice} skipInitialFetch layout="dialog" />}
        </DialogContent>
      </Dialog>
    </div>
  )
}

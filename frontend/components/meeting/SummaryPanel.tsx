'use client'

import { ChevronDown, Copy, FileText, Loader2, Save, Sparkles, Square, Users } from 'lucide-react'
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { ModelSettingsModal } from '@/components/models/ModelSettingsModal'
import { storeModelChoice } from '@/components/models/storeModelChoice'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogTitle } from '@/components/ui/dialog'
import { useModelConfig, type ModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useProcessingStatus } from '@/contexts/ProcessingStatusContext'
import { copyTextToClipboard } from '@/lib/clipboard'
import { cn } from '@/lib/utils'
import { diarizationService } from '@/services/diarizationService'
import { summaryService, type TemplateInfo } from '@/services/summaryService'

import { MarkdownText } from './MarkdownText'
import { checkModelReadiness } from './modelReadiness'
import { legacySections, summaryForm, summaryMarkdown } from './summaryForms'
import type { PageMeeting, SummaryData } from './types'
import type { useMeetingData } from './useMeetingData'
import { useGrowingField } from './useGrowingField'
import { isGenerating, useSummaryGeneration } from './useSummaryGeneration'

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
}

const DEFAULT_TEMPLATE = 'standard_meeting'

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
  const [templates, setTemplates] = useState<TemplateInfo[]>([])
  const [templateId, setTemplateId] = useState(DEFAULT_TEMPLATE)
  const [checking, setChecking] = useState(false)
  const [identifying, setIdentifying] = useState(false)
  const [speakerCount, setSpeakerCount] = useState('')
  const [draft, setDraft] = useState<string | null>(null)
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
  const storedMarkdown = summaryMarkdown(summary)
  if (props.markdownSource) props.markdownSource.current = () => draft ?? storedMarkdown

  useEffect(() => {
    let current = true
    summaryService
      .listTemplates()
      .then((list) => current && setTemplates(list ?? []))
      .catch((reason) => console.warn('[Summary] No templates:', reason))
    summaryService
      .getLastTemplateId()
      .then((id) => current && id && setTemplateId(id))
      .catch(() => {})
    return () => {
      current = false
    }
  }, [])

  // A new summary (generated, or another meeting's) replaces an unsaved draft.
  useEffect(() => setDraft(null), [summary])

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
      toast.success('Model settings saved successfully')
    } catch {
      toast.error('Failed to save model settings')
    }
    setSettingsOpen(false)
  }

  const chooseTemplate = (id: string) => {
    setTemplateId(id)
    summaryService.saveLastTemplateId(id).catch((reason) => console.warn('[Summary] Template choice not saved:', reason))
  }

  const save = () =>
    data.saveAllChanges(async () => {
      if (draft !== null) {
        const next: SummaryData = { markdown: draft }
        await summaryService.saveMeetingSummary(meeting.id, next)
        data.setAiSummary(next)
        setDraft(null)
      } else if (summary && form === 'legacy') {
        await summaryService.saveMeetingSummary(meeting.id, { ...(summary as Record<string, unknown>), MeetingName: data.meetingTitle })
      } else if (summary) {
        await summaryService.saveMeetingSummary(meeting.id, summary)
      }
    })

  const copySummary = async () => {
    const markdown = draft ?? storedMarkdown
    if (!markdown.trim()) return void toast.error('No summary content available to copy')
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
    if (await copyTextToClipboard(text)) toast.success('Summary copied to clipboard')
    else toast.error('Failed to copy summary')
  }

  const templateName = (id: string) => {
    const found = templates.find((template) => template.id === id)
    return t(`templates.${id}`, found?.name ?? id)
  }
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
        <button
          type="button"
          className="px-2"
          title={t('summaryPanel.summaryOptions', 'Summary options')}
          aria-label={t('summaryPanel.summaryOptions', 'Summary options')}
          onClick={() => setSettingsOpen(true)}
        >
          <ChevronDown className="h-3.5 w-3.5" />
        </button>
      </div>
    ) : null

  const options =
    lineCount > 0 ? (
      <div className="flex flex-wrap items-center justify-center gap-2 text-xs text-muted-foreground">
        {templates.length > 0 && (
          <label className="flex items-center gap-1">
            {t('summaryPanel.template', 'Template')}:
            <select className="rounded border bg-background px-1 py-0.5" value={templateId} onChange={(event) => chooseTemplate(event.target.value)}>
              {templates.map((template) => (
                <option key={template.id} value={template.id}>
                  {templateName(template.id)}
                </option>
              ))}
            </select>
          </label>
        )}
        {templates.length > 0 && <span>·</span>}
        <button type="button" className="hover:text-foreground" onClick={() => setSettingsOpen(true)}>
          {t('summaryPanel.aiModel', 'AI Model')}: {modelConfig.model || t('summaryPanel.modelNotSet', 'Not set')} <ChevronDown className="inline h-3 w-3" />
        </button>
      </div>
    ) : null

  const dirty = draft !== null || data.isTitleDirty
  const statusLine = generation.getSummaryStatusMessage(summaryStatus)

  return (
    <div className="space-y-4" data-testid="summary-panel">
      {summary && !generating && (
        <div className="flex flex-wrap items-center justify-center gap-2">
          {toolbar}
          <Button size="sm" variant="outline" title={data.isSaving ? 'Saving' : 'Save Changes'} disabled={data.isSaving} onClick={() => void save()}>
            {data.isSaving ? <Loader2 className="h-4 w-4 animate-spin" /> : <Save className="h-4 w-4" />}
            {data.isSaving ? t('meetingActions.saving', 'Saving...') : t('meetingActions.save', 'Save')}
            {dirty && <span className="h-1.5 w-1.5 rounded-full bg-primary" data-testid="unsaved-dot" />}
          </Button>
          <Button size="sm" variant="outline" title="Copy Summary" disabled={!summary} onClick={() => void copySummary()}>
            <Copy className="h-4 w-4" />
            {t('meetingActions.copy', 'Copy')}
          </Button>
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
          {summaryError && (
            <div className="rounded-md border border-destructive/40 bg-destructive/5 p-3 text-sm text-destructive">{summaryError}</div>
          )}
          {form === 'legacy' ? (
            <LegacySummary summary={summary} onChange={data.setAiSummary} />
          ) : (
            <MarkdownEditor markdown={draft ?? storedMarkdown} onChange={setDraft} />
          )}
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
      <Dialog open={settingsOpen} onOpenChange={setSettingsOpen}>
        <DialogContent className="max-h-[85vh] max-w-[672px] overflow-y-auto">
          <DialogTitle className="sr-only">{t('summaryPanel.modelSettings', 'Model Settings')}</DialogTitle>
          {settingsOpen && <ModelSettingsModal onSave={saveModelChoice} skipInitialFetch layout="dialog" />}
        </DialogContent>
      </Dialog>
    </div>
  )
}

// The Markdown summary: shown rendered, edited as Markdown text on a click.
function MarkdownEditor({ markdown, onChange }: { markdown: string; onChange: (markdown: string) => void }) {
  const { t } = useTranslation()
  const [editing, setEditing] = useState(false)
  const field = useGrowingField(editing, markdown)
  if (editing)
    return (
      <textarea
        ref={field}
        aria-label={t('meeting.summaryTab', 'Summary')}
        value={markdown}
        className="min-h-[200px] w-full resize-none rounded-md border bg-background p-3 font-mono text-sm outline-none"
        onChange={(event) => onChange(event.target.value)}
        onBlur={() => setEditing(false)}
      />
    )
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="summary-markdown"
      className="cursor-text rounded-md p-3 hover:bg-muted/40"
      onClick={() => setEditing(true)}
      onKeyDown={(event) => event.key === 'Enter' && setEditing(true)}
    >
      <MarkdownText markdown={markdown} />
    </div>
  )
}

// A summary of an earlier version, by sections: each block is edited in place and the page keeps the result.
function LegacySummary({ summary, onChange }: { summary: SummaryData; onChange: (summary: SummaryData) => void }) {
  const sections = legacySections(summary).filter(([, section]) => section.blocks.length > 0)
  if (sections.length === 0)
    return (
      <div className="rounded-md bg-muted p-4 text-center text-sm text-muted-foreground">
        <p>No summary content available.</p>
        <p>Try generating a new summary.</p>
      </div>
    )
  const edit = (key: string, index: number, content: string) => {
    const record = summary as Record<string, unknown>
    const section = record[key] as { title: string; blocks: Array<Record<string, unknown>> }
    const blocks = section.blocks.map((block, i) => (i === index ? { ...block, content } : block))
    onChange({ ...record, [key]: { ...section, blocks } } as SummaryData)
  }
  return (
    <div className="space-y-4">
      {sections.map(([key, section]) => (
        <section key={key} className="space-y-1">
          <h3 className="text-lg font-semibold">{section.title}</h3>
          {section.blocks.map((block, index) => (
            <div key={block.id ?? index} className="flex gap-2">
              {block.type === 'bullet' && <span>•</span>}
              <textarea
                rows={1}
                value={block.content}
                placeholder="Type '/' for commands..."
                className={cn(
                  'w-full resize-none border-0 bg-transparent text-sm outline-none',
                  block.type === 'heading1' && 'text-xl font-bold',
                  block.type === 'heading2' && 'text-lg font-semibold',
                )}
                onChange={(event) => edit(key, index, event.target.value)}
              />
            </div>
          ))}
        </section>
      ))}
    </div>
  )
}

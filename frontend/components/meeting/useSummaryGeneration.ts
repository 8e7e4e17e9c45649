'use client'

import { useCallback, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { isOllamaUnavailableError } from '@/components/models/ModelSettingsModal'
import type { ModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useSidebar, type SummaryUpdate } from '@/contexts/SidebarContext'
import { useWebhookDispatch } from '@/hooks/useWebhookDispatch'
import { formatTranscriptPlainText } from '@/lib/transcriptText'
import { messageOf } from '@/lib/utils'
import { builtinModelService } from '@/services/builtinModelService'
import { languageModelService } from '@/services/languageModelService'
import type { TranscriptRow } from '@/services/meetingService'
import { summaryService } from '@/services/summaryService'
import { windowService } from '@/services/windowService'

import { fetchAllRows } from './allRows'
import { legacyHasContent, normaliseLegacySummary } from './summaryForms'
import type { PageMeeting, SummaryData } from './types'

export type SummaryStatus = 'idle' | 'processing' | 'summarizing' | 'completed' | 'error'
export const isGenerating = (status: SummaryStatus) => status === 'processing' || status === 'summarizing'

export const SUMMARY_CHUNK_SIZE = 40000
export const SUMMARY_OVERLAP = 1000
export const OLLAMA_DOWNLOAD_PAGE = 'https://ollama.com/download'

// Whether a failure text asks the user to choose a model.
export function asksForModel(message: string): boolean {
  const lower = message.toLowerCase()
  return message.includes('model is required') || message.includes('"model":"required"') || (lower.includes('model') && lower.includes('required'))
}

interface Options {
  meeting: PageMeeting
  modelConfig: ModelConfig
  templateId: string
  onMeetingUpdated: () => void | Promise<void>
  updateMeetingTitle: (title: string) => void
  setAiSummary: (summary: SummaryData | null) => void
  openModelSettings: () => void
}

export function useSummaryGeneration(options: Options) {
  const { t } = useTranslation()
  const { speakerNames } = usePreferences()
  const { startSummaryPolling, stopSummaryPolling } = useSidebar()
  const [summaryStatus, setSummaryStatus] = useState<SummaryStatus>('idle')
  const [summaryError, setSummaryError] = useState<string | null>(null)
  const { dispatchMeeting } = useWebhookDispatch()
  const latest = useRef(options)
  latest.current = options
  const meetingId = options.meeting.id

  const succeeded = useCallback(
    (meetingName: string | undefined) => {
      toast.success(t('summaryGeneration.summaryGeneratedSuccessfully', 'Summary generated successfully!'), {
        description: t('summaryGeneration.meetingSummaryReady', 'Your meeting summary is ready'),
        duration: 4000,
      })
      if (meetingName) void latest.current.onMeetingUpdated()
      // Every finished summary goes to the endpoints marked for automatic sending.
      void dispatchMeeting(meetingId, { auto: true })
    },
    [t, dispatchMeeting, meetingId],
  )

  const failed = useCallback(
    (message: string) => {
      setSummaryError(message)
      setSummaryStatus('error')
      toast.error(t('summaryGeneration.failedToGenerate', 'Failed to generate summary'), {
        description: message.includes('Connection refused')
          ? t(
              'summaryGeneration.connectionRefusedError',
              'Could not connect to LLM service. Please ensure Ollama or your configured LLM provider is running.',
            )
          : message,
      })
    },
    [t],
  )

  const onUpdate = useCallback(
    async (update: SummaryUpdate) => {
      const status = update.status
      if (status === 'cancelled') {
        try {
          const record = await summaryService.getSummary(meetingId)
          if (record?.data) {
            latest.current.setAiSummary(record.data as SummaryData)
            setSummaryStatus('completed')
          } else setSummaryStatus('idle')
        } catch {
          setSummaryStatus('idle')
        }
        setSummaryError(null)
        return
      }
      if (status === 'error' || status === 'failed') {
        const message = (typeof update.error === 'string' && update.error) || 'Summary generation failed'
        failed(message)
        if (asksForModel(message)) latest.current.openModelSettings()
        return
      }
      if (status !== 'completed' || !('data' in update) || !update.data) return
      const data = update.data as Record<string, unknown>
      const meetingName =
        (typeof data.MeetingName === 'string' && data.MeetingName) ||
        (typeof update.meetingName === 'string' && update.meetingName) ||
        undefined
      if (meetingName) latest.current.updateMeetingTitle(meetingName)
      if (typeof data.markdown === 'string') {
        latest.current.setAiSummary({ markdown: data.markdown })
        setSummaryStatus('completed')
        succeeded(meetingName)
        return
      }
      if (!legacyHasContent(data)) {
        setSummaryError('Summary generation completed but returned empty content.')
        setSummaryStatus('error')
        return
      }
      latest.current.setAiSummary(normaliseLegacySummary(data))
      setSummaryStatus('completed')
      succeeded(meetingName)
    },
    [meetingId, failed, succeeded],
  )

  const startGeneration = useCallback(
    async (text: string, customPrompt: string) => {
      setSummaryStatus('processing')
      setSummaryError(null)
      const { modelConfig, templateId } = latest.current
      try {
        if (!text.trim()) throw new Error('No transcript text available. Please add some text first.')
        toast.info(t('summaryGeneration.generatingSummaryToast', 'Generating summary...'), {
          description: t('summaryGeneration.usingProvider', 'Using {{provider}}/{{model}}', {
            provider: modelConfig.provider,
            model: modelConfig.model,
          }),
          duration: 3000,
        })
        let language: string | undefined
        try {
          const stored = await languageModelService.getSummaryLanguage()
          if (stored && stored !== 'auto') language = stored
        } catch (reason) {
          console.warn('[Summary] No summary language:', reason)
        }
        const answer = await summaryService.processTranscript({
          text,
          model: modelConfig.provider,
          modelName: modelConfig.model,
          meetingId,
          chunkSize: SUMMARY_CHUNK_SIZE,
          overlap: SUMMARY_OVERLAP,
          customPrompt,
          templateId,
          ...(language ? { language } : {}),
        })
        startSummaryPolling(meetingId, answer.process_id, (update) => void onUpdate(update))
      } catch (reason) {
        const message = messageOf(reason) || 'Unknown error'
        setSummaryError(message)
        setSummaryStatus('error')
        toast.error(t('summaryGeneration.failedToGenerate', 'Failed to generate summary'), { description: message })
      }
    },
    [meetingId, onUpdate, startSummaryPolling, t],
  )

  const handleGenerateSummary = useCallback(
    async (customPrompt = '') => {
      const { modelConfig, meeting } = latest.current
      let rows: TranscriptRow[]
      try {
        rows = await fetchAllRows(meetingId)
      } catch {
        toast.error(t('summaryGeneration.failedToFetchTranscripts', 'Failed to fetch transcripts for summary generation'))
        rows = []
      }
      if (rows.length === 0) {
        toast.error(t('summaryGeneration.noTranscriptsAvailable', 'No transcripts available for summary'))
        return
      }
      if (modelConfig.provider === 'ollama') {
        try {
          const models = await languageModelService.getOllamaModels(modelConfig.ollamaEndpoint ?? null)
          if (!models || models.length === 0) {
            toast.error(t('summaryGeneration.noOllamaModels', 'No Ollama models found. Please download gemma4:e4b from Model Settings.'), {
              duration: 5000,
            })
            return
          }
        } catch (reason) {
          if (isOllamaUnavailableError(messageOf(reason))) {
            toast.error(t('summaryGeneration.ollamaNotInstalled', 'Ollama is not installed'), {
              description: t('summaryGeneration.ollamaInstallDescription', 'Please download and install Ollama to use local models.'),
              duration: 7000,
              action: { label: t('common.download', 'Download'), onClick: () => void windowService.openExternalUrl(OLLAMA_DOWNLOAD_PAGE) },
            })
          } else {
            toast.error(
              t(
                'summaryGeneration.failedToCheckOllama',
                'Failed to check Ollama models. Please ensure Ollama is running and download a model from Settings.',
              ),
              { duration: 5000 },
            )
          }
          return
        }
      }
      if (modelConfig.provider === 'builtin-ai') {
        if (!modelConfig.model) {
          toast.error(t('summaryGeneration.noBuiltInModel', 'No built-in AI model selected'), {
            description: t('summaryGeneration.selectModelInSettings', 'Please select a model in settings'),
            duration: 5000,
          })
          latest.current.openModelSettings()
          return
        }
        try {
          if (!(await builtinModelService.isModelReady(modelConfig.model, true))) {
            const info = await builtinModelService.getModelInfo(modelConfig.model)
            const status = info?.status
            if (status?.type === 'downloading') {
              toast.info(t('summaryGeneration.modelDownloadInProgress', 'Model download in progress'), {
                description: t('summaryGeneration.modelDownloading', '{{model}} is downloading ({{progress}}%). Please wait until download completes.', {
                  model: modelConfig.model,
                  progress: status.progress ?? 0,
                }),
                duration: 5000,
              })
            } else if (status?.type === 'not_downloaded') {
              toast.error(t('summaryGeneration.modelNotDownloaded', 'Built-in AI model not downloaded'), {
                description: t('summaryGeneration.modelNeedsDownload', '{{model}} needs to be downloaded. Please download it in model settings.', {
                  model: modelConfig.model,
                }),
                duration: 7000,
              })
              latest.current.openModelSettings()
            } else if (status?.type === 'corrupted' || status?.type === 'error') {
              const cause =
                status.type === 'error'
                  ? status.Error || t('summaryGeneration.modelFileError', 'The model file has an error')
                  : t('summaryGeneration.modelFileCorrupted', 'The model file is corrupted')
              toast.error(t('summaryGeneration.modelNotAvailable', 'Built-in AI model not available'), {
                description: `${cause}. ${t('summaryGeneration.checkModelSettings', 'Please check model settings.')}`,
                duration: 7000,
              })
              latest.current.openModelSettings()
            } else {
              toast.error(t('summaryGeneration.modelNotReady', 'Built-in AI model not ready'), {
                description: t('summaryGeneration.ensureModelDownloaded', 'Please ensure the model is downloaded in settings'),
                duration: 5000,
              })
              latest.current.openModelSettings()
            }
            return
          }
        } catch (reason) {
          toast.error(t('summaryGeneration.failedToValidateModel', 'Failed to validate built-in AI model'), {
            description: messageOf(reason),
            duration: 5000,
          })
          return
        }
      }
      const text = formatTranscriptPlainText(rows, { participants: meeting.participants, speakerNames })
      await startGeneration(text, customPrompt)
    },
    [meetingId, speakerNames, startGeneration, t],
  )

  const handleStopGeneration = useCallback(async () => {
    try {
      await summaryService.cancelSummary(meetingId)
    } catch (reason) {
      console.warn('[Summary] Cancel failed:', reason)
    }
    stopSummaryPolling(meetingId)
    setSummaryStatus('idle')
    setSummaryError(null)
    toast.info(t('summaryGeneration.summaryGenerationStopped', 'Summary generation stopped'), {
      description: t('summaryGeneration.generateNewAnytime', 'You can generate a new summary anytime'),
      duration: 3000,
    })
  }, [meetingId, stopSummaryPolling, t])

  const resumeActivePolling = useCallback(() => {
    setSummaryStatus('summarizing')
    setSummaryError(null)
    startSummaryPolling(meetingId, 'resumed', (update) => {
      if (update.status === 'error' || update.status === 'failed') return failed((typeof update.error === 'string' && update.error) || 'Summary generation failed')
      if (update.status === 'cancelled') return setSummaryStatus('idle')
      if (update.status !== 'completed' || !('data' in update) || !update.data) return
      const data = update.data as Record<string, unknown>
      const meetingName =
        (typeof data.MeetingName === 'string' && data.MeetingName) || (typeof update.meetingName === 'string' && update.meetingName) || undefined
      if (meetingName) latest.current.updateMeetingTitle(meetingName)
      latest.current.setAiSummary(typeof data.markdown === 'string' ? { markdown: data.markdown } : (data as SummaryData))
      setSummaryStatus('completed')
      succeeded(meetingName)
    })
  }, [meetingId, startSummaryPolling, failed, succeeded])

  const getSummaryStatusMessage = useCallback(
    (status: SummaryStatus) =>
      ({
        processing: t('summaryGeneration.processingTranscript', 'Processing transcript...'),
        summarizing: t('summaryGeneration.generatingSummary', 'Generating summary...'),
        completed: t('summaryGeneration.summaryCompleted', 'Summary completed'),
        error: t('summaryGeneration.errorGeneratingSummary', 'Error generating summary'),
        idle: '',
      })[status],
    [t],
  )

  return { summaryStatus, summaryError, handleGenerateSummary, handleStopGeneration, resumeActivePolling, getSummaryStatusMessage }
}

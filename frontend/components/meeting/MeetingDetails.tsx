'use client'

import { useRouter, useSearchParams } from 'next/navigation'
import { useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { Button } from '@/components/ui/button'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useSidebar } from '@/contexts/SidebarContext'

import { MeetingDetailsSkeleton } from './MeetingDetailsSkeleton'
import { PageContent } from './PageContent'
import { normaliseStoredSummary } from './summaryForms'
import type { PageMeeting, SummaryData } from './types'
import { usePaginatedTranscripts } from './usePaginatedTranscripts'
import { configService } from '@/services/configService'
import { languageModelService } from '@/services/languageModelService'
import { meetingService } from '@/services/meetingService'

export const PREFERRED_GEMMA_MODELS = ['gemma4:e4b', 'gemma4:12b', 'gemma4:e2b', 'gemma3:1b', 'gemma3:4b']

export function MeetingDetails() {
  const { t } = useTranslation()
  const router = useRouter()
  const params = useSearchParams()
  const rawId = params.get('id')
  const id = rawId && rawId !== 'intro-call' ? rawId : null
  const { setCurrentMeeting, refetchMeetings, stopSummaryPolling, meetings } = useSidebar()
  const { speakerNames, isAutoSummary } = usePreferences()
  const { setModelConfig } = useModelConfig()
  const paging = usePaginatedTranscripts(id, speakerNames.you)
  const [summary, setSummary] = useState<SummaryData | null>(null)
  const [summaryLoading, setSummaryLoading] = useState(true)
  const [resumeSummaryInProgress, setResumeSummaryInProgress] = useState(false)
  const [shouldAutoGenerate, setShouldAutoGenerate] = useState(false)

  useEffect(() => {
    setSummary(null)
    setSummaryLoading(true)
    setResumeSummaryInProgress(false)
    setShouldAutoGenerate(false)
    if (!id) {
      setSummaryLoading(false)
      return
    }
    let current = true
    meetingService
      .getSummary(id)
      .then((record) => {
        if (!current) return
        if (record?.status === 'pending' && !record.data) return setResumeSummaryInProgress(true)
        if (record?.status === 'idle' || !record?.data) return
        setSummary(normaliseStoredSummary(record.data))
      })
      .catch((reason) => console.warn('[MeetingDetails] No stored summary:', reason))
      .finally(() => current && setSummaryLoading(false))
    return () => {
      current = false
      stopSummaryPolling(id)
    }
  }, [id, stopSummaryPolling])

  // A meeting stored before its length was kept has the list's figure: where its last row ends.
  const listedLength = meetings.find((entry) => entry.id === id)?.duration_seconds ?? null
  const meeting: PageMeeting | null = useMemo(() => {
    const metadata = paging.metadata
    if (!id || !metadata) return null
    return {
      id: metadata.id,
      title: metadata.title,
      created_at: metadata.created_at,
      updated_at: metadata.updated_at,
      duration_seconds: typeof metadata.duration_seconds === 'number' ? metadata.duration_seconds : listedLength,
      folder_path: metadata.folder_path ?? null,
      participants: Array.isArray(metadata.participants) ? metadata.participants : [],
      transcripts: paging.rows,
    }
  }, [id, paging.metadata, paging.rows, listedLength])

  // Once per meeting: a meeting just recorded gets its summary written when the user asked for that, with
  // the stored model, else with an installed Gemma model through Ollama.
  const decided = useRef<string | null>(null)
  const hasRows = paging.rows.length > 0
  useEffect(() => {
    if (!id || !meeting || summary || resumeSummaryInProgress || summaryLoading || !hasRows || decided.current === id) return
    decided.current = id
    if (params.get('source') !== 'recording' || !isAutoSummary) return
    void (async () => {
      try {
        const stored = await configService.getModelConfig()
        if (stored?.model) return setShouldAutoGenerate(true)
        const installed = await languageModelService.getOllamaModels(null).catch(() => [])
        const names = new Set((installed ?? []).map((model) => model.name))
        const gemma = PREFERRED_GEMMA_MODELS.find((name) => names.has(name))
        if (!gemma) return
        setModelConfig((old) => ({ ...old, provider: 'ollama', model: gemma }))
        // The model found is stored: an empty name would leave the generation without a model.
        await languageModelService.saveModelConfig({ provider: 'ollama', model: gemma, whisperModel: 'large-v3-turbo', apiKey: null, ollamaEndpoint: null })
        setShouldAutoGenerate(true)
      } catch (reason) {
        console.error('Failed to setup auto-generation:', reason)
      }
    })()
  }, [id, meeting, summary, resumeSummaryInProgress, summaryLoading, hasRows, params, isAutoSummary, setModelConfig])

  useEffect(() => {
    if (meeting) setCurrentMeeting({ id: meeting.id, title: meeting.title })
  }, [meeting?.id, meeting?.title, setCurrentMeeting]) // eslint-disable-line react-hooks/exhaustive-deps

  const error = !id
    ? t('meeting.noneSelected', 'No meeting selected')
    : paging.notFound
      ? t('meeting.notFound', 'This meeting was not found. It may have been deleted.')
      : paging.error && (paging.error === 'Failed to load transcripts' ? t('meeting.transcriptsFailed', 'Failed to load transcripts') : t('meeting.loadFailed', 'Failed to load meeting details'))
  if (error) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3" role="alert">
        <p className="text-destructive">{error}</p>
        <Button variant="outline" onClick={() => router.push('/')}>
          {t('meeting.goBack', 'Go Back')}
        </Button>
      </div>
    )
  }
  const firstLoadDone = paging.loadedId === id
  if (!meeting || summaryLoading || !firstLoadDone) return <MeetingDetailsSkeleton />
  return (
    <PageContent
      key={meeting.id}
      meeting={meeting}
      summaryData={summary}
      shouldAutoGenerate={shouldAutoGenerate}
      resumeSummaryInProgress={resumeSummaryInProgress}
      onAutoGenerateComplete={() => setShouldAutoGenerate(false)}
      onMeetingUpdated={refetchMeetings}
      paging={paging}
      meetingLink={meetings.find((entry) => entry.id === meeting.id)?.meeting_link ?? null}
    />
  )
}

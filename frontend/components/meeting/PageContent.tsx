'use client'

import { ChevronLeft, Mail, Search, Sparkles } from 'lucide-react'
import { useRouter } from 'next/navigation'
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogTitle } from '@/components/ui/dialog'
import { useParvolen } from '@/contexts/ParvolenContext'
import { useFolderOpener } from '@/hooks/useFolderOpener'
import { useWebhookDispatch } from '@/hooks/useWebhookDispatch'
import { usePreferences } from '@/contexts/PreferencesContext'
import { copyTextToClipboard } from '@/lib/clipboard'
import { meetingDateParts, meetingLength, speakerLabels } from '@/lib/meetingFormat'
import { formatTranscriptMarkdown } from '@/lib/transcriptText'
import { cn, messageOf } from '@/lib/utils'
import { meetingService, type TranscriptRow } from '@/services/meetingService'

import { ActionItemsPanel } from './ActionItemsPanel'
import { fetchAllRows } from './allRows'
import { AskAiPanel } from './AskAiPanel'
import { ExportMenu } from './ExportMenu'
import { FollowupEmailDialog } from './FollowupEmailDialog'
import { MeetingNotesPanel } from './MeetingNotesPanel'
import { summaryMarkdown } from './summaryForms'
import { AudioPlayerBar } from './AudioPlayerBar'
import { useAudioPlayback } from './useAudioPlayback'
import { FindBar } from './FindBar'
import { MeetingSidePanel } from './MeetingSidePanel'
import { MeetingTitleEditor } from './MeetingTitleEditor'
import type { PageMeeting, SummaryData } from './types'
import type { PaginatedTranscripts } from './usePaginatedTranscripts'
import { useMeetingData } from './useMeetingData'
import { SummaryPanel } from './SummaryPanel'
import { SyncStatusBadge } from './SyncStatusBadge'
import { useAppointmentUpload } from './useAppointmentUpload'
import { TranscriptPanel } from './TranscriptPanel'

type Tab = 'summary' | 'transcript' | 'tasks' | 'notes'

export interface PageContentProps {
  meeting: PageMeeting
  summaryData: SummaryData | null
  shouldAutoGenerate: boolean
  resumeSummaryInProgress: boolean
  onAutoGenerateComplete: () => void
  onMeetingUpdated: () => void | Promise<void>
  paging: PaginatedTranscripts
  meetingLink: string | null
}

export function PageContent(props: PageContentProps) {
  const { meeting, paging } = props
  const { t, i18n } = useTranslation()
  const router = useRouter()
  const { speakerNames } = usePreferences()
  const { isConnected, appointmentForMeeting, syncStatus, syncError } = useParvolen()
  const data = useMeetingData(meeting, props.summaryData)
  const { dispatchMeeting } = useWebhookDispatch()
  const [findOpen, setFindOpen] = useState(false)
  const [audioPath, setAudioPath] = useState<string | null>(null)
  const playback = useAudioPlayback(audioPath, { lazy: true })
  const [customPrompt, setCustomPrompt] = useState('')
  const hasSummary = !!data.aiSummary || props.shouldAutoGenerate || props.resumeSummaryInProgress
  const [tab, setTab] = useState<Tab>(hasSummary ? 'summary' : 'transcript')
  const [chosen, setChosen] = useState(false)
  const [visited, setVisited] = useState<Set<Tab>>(() => new Set([tab]))
  const lineCount = paging.totalCount || paging.loadedCount
  const [followupOpen, setFollowupOpen] = useState(false)
  const [askOpen, setAskOpen] = useState(false)
  const summaryMarkdownRef = useRef<(() => string) | null>(null)
  const currentSummary = () => summaryMarkdownRef.current?.() ?? summaryMarkdown(data.aiSummary)
  const appointmentUpload = useAppointmentUpload({ meeting, title: data.meetingTitle, loadedRows: paging.rows, summary: currentSummary })

  useEffect(() => {
    if (data.aiSummary && !chosen) setTab('summary')
  }, [data.aiSummary, chosen])
  useEffect(() => {
    setVisited((old) => (old.has(tab) ? old : new Set(old).add(tab)))
  }, [tab])

  useEffect(() => {
    setAudioPath(null)
    const folder = meeting.folder_path
    if (!folder) return
    let current = true
    meetingService
      .getAudioPath(folder)
      .then((path) => current && setAudioPath(path ?? null))
      .catch((reason) => console.error('Failed to resolve meeting audio path:', reason))
    return () => {
      current = false
    }
  }, [meeting.folder_path])

  // The rows are loaded page by page; the length is the meeting's own, not where the loaded ones end.
  const length = meetingLength(meeting.duration_seconds, paging.rows)
  const parts = meetingDateParts(meeting.created_at, length, i18n.language)
  // The meeting as its files name it: its own start and length.
  const meetingHead = useMemo(
    () => ({
      title: data.meetingTitle || meeting.title,
      createdAt: meeting.created_at,
      locale: i18n.language,
      durationSeconds: length,
      participants: meeting.participants,
    }),
    [data.meetingTitle, meeting, i18n.language, length],
  )

  // The transcript as it leaves the page (copy and transcript exports): a heading with the title, the date,
  // the participants and speakers, then the lines.
  const formattedTranscript = useCallback(
    (rows: TranscriptRow[]) =>
      formatTranscriptMarkdown(rows, {
        title: data.meetingTitle || meeting.title,
        createdAt: meeting.created_at,
        locale: i18n.language,
        durationSeconds: meeting.duration_seconds,
        participants: meeting.participants,
        speakerNames,
      }),
    [meeting, data.meetingTitle, speakerNames, i18n.language],
  )

  const copyTranscript = useCallback(async () => {
    let rows: TranscriptRow[]
    try {
      rows = await fetchAllRows(meeting.id)
    } catch (reason) {
      console.error('[MeetingDetails] Failed to fetch transcripts for copying:', reason)
      toast.error(t('meeting.copyFetchFailed', 'Failed to fetch transcripts for copying'))
      return
    }
    if (rows.length === 0) return void toast.error(t('meeting.copyNothing', 'No transcripts available to copy'))
    if (await copyTextToClipboard(formattedTranscript(rows))) toast.success(t('transcript.copied', 'Transcript copied to clipboard'))
    else toast.error(t('meeting.copyDenied', 'Failed to copy transcript — clipboard access denied'))
  }, [meeting.id, formattedTranscript, t])

  // Every row for exports; when that fails, the rows loaded so far.
  const transcriptText = useCallback(async () => {
    let rows: TranscriptRow[] = paging.rows
    try {
      const all = await fetchAllRows(meeting.id)
      if (all.length > 0) rows = all
    } catch (reason) {
      console.warn('Failed to fetch all transcripts for export, using loaded subset:', reason)
    }
    return formattedTranscript(rows)
  }, [meeting.id, paging.rows, formattedTranscript])

  const openFolderWith = useFolderOpener()
  const openFolder = useCallback(async () => {
    try {
      await openFolderWith(() => meetingService.openFolder(meeting.id), meeting.folder_path)
    } catch (reason) {
      toast.error(messageOf(reason) || 'Failed to open recording folder')
    }
  }, [meeting.id, meeting.folder_path, openFolderWith])

  const afterSidebarRename = useCallback(async () => {
    await paging.refetch()
    await props.onMeetingUpdated()
  }, [paging, props])

  const tabs: Array<[Tab, string]> = useMemo(
    () => [
      ['summary', t('meeting.summaryTab', 'Summary')],
      ['transcript', `${t('meeting.transcriptTab', 'Transcript')}${lineCount > 0 ? ` ${lineCount}` : ''}`],
      ['tasks', t('meeting.tasksTab', 'Tasks')],
      ['notes', t('meeting.notesTab', 'Notes')],
    ],
    [t, lineCount],
  )

  const built = (which: Tab) => which === 'summary' || visited.has(which)
  const panel = (which: Tab, content: ReactNode) =>
    built(which) ? (
      <div role="tabpanel" hidden={tab !== which} className={cn(which === 'transcript' && 'h-[60vh]')}>
        {content}
      </div>
    ) : null

  return (
    <div className="relative flex h-full w-full min-w-0 flex-1 flex-col">
      <header className="flex h-12 shrink-0 items-center gap-2 border-b px-4">
        <nav aria-label={t('meeting.breadcrumb', 'Breadcrumb')} className="flex min-w-0 flex-1 items-center gap-1 text-sm">
          <button type="button" className="flex items-center gap-1 text-muted-foreground hover:text-foreground" onClick={() => router.push('/meetings')}>
            <ChevronLeft className="h-4 w-4" />
            {t('sidebar.notes', 'Notes')}
          </button>
          <span className="text-muted-foreground">/</span>
          <span className="truncate">{data.meetingTitle}</span>
        </nav>
        {isConnected && (
          <SyncStatusBadge syncStatus={syncStatus} syncError={syncError} onRetry={() => void appointmentUpload.retry()} />
        )}
        <button
          type="button"
          title={t('searchReplace.searchLabel', 'Search')}
          aria-label={t('searchReplace.searchLabel', 'Search')}
          aria-pressed={findOpen}
          className="rounded p-1.5 text-muted-foreground hover:bg-muted"
          onClick={() => setFindOpen((open) => !open)}
        >
          <Search className="h-4 w-4" />
        </button>
        <button
          type="button"
          title={t('followupEmail.title', 'Follow-up email')}
          aria-label={t('followupEmail.title', 'Follow-up email')}
          disabled={lineCount === 0}
          className="rounded p-1.5 text-muted-foreground hover:bg-muted disabled:opacity-40"
          onClick={() => setFollowupOpen(true)}
        >
          <Mail className="h-4 w-4" />
        </button>
        <ExportMenu
          getSummaryMarkdown={currentSummary}
          getTranscriptText={transcriptText}
          meetingTitle={data.meetingTitle}
          meetingHead={meetingHead}
          hasSummary={!!data.aiSummary}
          hasTranscript={lineCount > 0}
          onOpenFolder={() => void openFolder()}
          onSendToWebhooks={() => dispatchMeeting(meeting.id)}
        />
        <Button variant="outline" size="sm" disabled={lineCount === 0} onClick={() => setAskOpen(true)}>
          <Sparkles className="h-4 w-4" />
          {t('meeting.askAiTab', 'Ask AI')}
        </Button>
      </header>
      {findOpen && <FindBar onClose={() => setFindOpen(false)} />}
      <FollowupEmailDialog open={followupOpen} onOpenChange={setFollowupOpen} meetingId={meeting.id} />
      <Dialog open={askOpen} onOpenChange={setAskOpen}>
        <DialogContent className="left-auto right-0 top-0 h-full max-w-[440px] translate-x-0 translate-y-0 gap-0 rounded-none p-0 data-[state=closed]:slide-out-to-right data-[state=open]:slide-in-from-right data-[state=closed]:duration-300 data-[state=open]:duration-500 sm:rounded-none">
          <DialogTitle className="sr-only">{t('meeting.askAiTab', 'Ask AI')}</DialogTitle>
          <AskAiPanel meetingId={meeting.id} hasTranscript={lineCount > 0} />
        </DialogContent>
      </Dialog>
      <div className="flex min-h-0 flex-1">
        <main className="min-w-0 flex-1 overflow-y-auto">
          <div className="mx-auto max-w-[896px] space-y-4 px-8 py-6">
            <MeetingTitleEditor title={data.meetingTitle} onChange={data.handleTitleChange} onCommit={() => void data.commitTitle()} />
            <p className="text-sm text-muted-foreground" data-testid="meeting-date-line">
              {[parts.date, parts.time, parts.duration].filter(Boolean).join(' · ')}
            </p>
            {audioPath && <AudioPlayerBar path={audioPath} playback={playback} onCopy={() => void copyTranscript()} />}
            <div role="tablist" aria-label={t('meeting.sections', 'Meeting sections')} className="flex gap-1 border-b">
              {tabs.map(([id, label]) => (
                <button
                  key={id}
                  type="button"
                  role="tab"
                  aria-selected={tab === id}
                  className={cn('-mb-px border-b-2 px-3 py-2 text-sm', tab === id ? 'border-primary font-medium' : 'border-transparent text-muted-foreground')}
                  onClick={() => {
                    setChosen(true)
                    setTab(id)
                  }}
                >
                  {label}
                </button>
              ))}
            </div>
            {panel(
              'summary',
              <div className="space-y-4">
                {!data.aiSummary && lineCount > 0 && (
                  <label className="block space-y-1 text-sm">
                    <span className="font-medium">
                      {t('meeting.summaryContext', 'Context for the summary')}{' '}
                      <span className="text-xs font-normal text-muted-foreground">{t('common.optional', 'optional')}</span>
                    </span>
                    <textarea
                      rows={3}
                      value={customPrompt}
                      onChange={(event) => setCustomPrompt(event.target.value)}
                      placeholder={t(
                        'transcript.contextPlaceholder',
                        'Add context for AI summary. For example people involved, meeting overview, objective etc...',
                      )}
                      className="w-full rounded-md border bg-background px-3 py-2 text-sm outline-none"
                    />
                  </label>
                )}
                <SummaryPanel
                  meeting={meeting}
                  data={data}
                  lineCount={lineCount}
                  customPrompt={customPrompt}
                  shouldAutoGenerate={props.shouldAutoGenerate}
                  resumeSummaryInProgress={props.resumeSummaryInProgress}
                  onAutoGenerateComplete={props.onAutoGenerateComplete}
                  onMeetingUpdated={props.onMeetingUpdated}
                  onRefetchTranscripts={paging.refetch}
                  markdownSource={summaryMarkdownRef}
                  loadedRows={paging.rows}
                  onSummaryCompleted={appointmentUpload.autoUpload}
                />
              </div>,
            )}
            {panel(
              'transcript',
              <TranscriptPanel
                meetingId={meeting.id}
                folderPath={meeting.folder_path ?? null}
                segments={paging.segments}
                participants={meeting.participants}
                onCopy={() => void copyTranscript()}
                onOpenFolder={() => void openFolder()}
                onRefetch={paging.refetch}
                hasMore={paging.hasMore}
                isLoadingMore={paging.isLoadingMore}
                totalCount={paging.totalCount}
                loadedCount={paging.loadedCount}
                onLoadMore={paging.loadMore}
                onSeek={audioPath ? (seconds) => void playback.playFrom(seconds) : undefined}
              />,
            )}
            {panel('tasks', <ActionItemsPanel meetingId={meeting.id} ownerSuggestions={speakerLabels(paging.rows)} hasTranscript={lineCount > 0} embedded />)}
            {panel('notes', <MeetingNotesPanel meetingId={meeting.id} embedded />)}
          </div>
        </main>
        <MeetingSidePanel
          meetingId={meeting.id}
          date={parts.date}
          time={parts.time}
          duration={parts.duration}
          lineCount={lineCount}
          meetingLink={props.meetingLink}
          rows={paging.rows}
          participants={meeting.participants ?? []}
          signedIn={isConnected}
          linkedToBooking={!!appointmentForMeeting(meeting.id)}
          onRenamed={afterSidebarRename}
        />
      </div>
    </div>
  )
}

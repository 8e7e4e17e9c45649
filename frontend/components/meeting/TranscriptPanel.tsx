'use client'

import { Copy, FolderOpen, Loader2, RefreshCw, Users } from 'lucide-react'
import { useCallback, useEffect, useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { TranscriptView, type DisplaySegment } from '@/components/transcript/TranscriptView'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useProcessingStatus } from '@/contexts/ProcessingStatusContext'
import { speakerLabels } from '@/lib/meetingFormat'
import { messageOf } from '@/lib/utils'
import { meetingService } from '@/services/meetingService'

import { RetranscribeDialog } from './RetranscribeDialog'
import { SpeakerRenameDialog } from './SpeakerRenameDialog'

export interface TranscriptPanelProps {
  meetingId: string
  folderPath: string | null
  segments: DisplaySegment[]
  participants?: string[]
  onCopy: () => void
  onOpenFolder: () => void
  onRefetch: () => void | Promise<void>
  hasMore: boolean
  isLoadingMore: boolean
  totalCount: number
  loadedCount: number
  onLoadMore: () => void
  // The page's player: a row's time plays the recording from there.
  onSeek?: (seconds: number) => void
}

const STAGES: Record<string, [string, string]> = {
  decoding: ['diarization.stageDecoding', 'Reading audio...'],
  diarizing: ['diarization.stageDiarizing', 'Identifying speakers...'],
  aligning: ['diarization.stageAligning', 'Labeling transcript...'],
}

export function TranscriptPanel(props: TranscriptPanelProps) {
  const { meetingId, folderPath, segments, participants, onCopy, onOpenFolder, onRefetch } = props
  const { t } = useTranslation()
  const { betaFeatures } = usePreferences()
  const { getStatus } = useProcessingStatus()
  const [edited, setEdited] = useState<Set<string>>(() => new Set())
  const [renaming, setRenaming] = useState<string | null>(null)
  const [retranscribing, setRetranscribing] = useState(false)
  const labels = useMemo(() => speakerLabels(segments), [segments])
  const stage = getStatus(meetingId, 'diarization')?.stage
  const count = props.totalCount || segments.length

  useEffect(() => {
    if (!meetingId) return
    return meetingService.onDiarizationFailed((payload) => {
      if (payload?.meetingId === meetingId)
        toast.error(t('diarization.failedTitle', 'Speaker recognition failed'), { description: payload.error })
    })
  }, [meetingId, t])

  const editSegment = useCallback(
    async (id: string, text: string) => {
      try {
        await meetingService.updateTranscriptText(id, text)
        setEdited((old) => new Set(old).add(id))
        toast.success(t('transcript.editSaved', 'Transcript edit saved'))
      } catch (reason) {
        toast.error(t('transcript.editFailed', 'Failed to save transcript edit'))
        throw reason
      }
    },
    [t],
  )

  const changeSource = useCallback(
    async (id: string, source: 'mic' | 'system') => {
      try {
        await meetingService.updateTranscriptSpeakers([[String(id), source === 'mic' ? 'You' : 'Remote']])
        await onRefetch()
      } catch (reason) {
        toast.error(t('transcript.sourceChangeFailed', 'Failed to change source: {{msg}}', { msg: messageOf(reason) }))
      }
    },
    [onRefetch, t],
  )

  const stageText = stage && STAGES[stage] ? t(STAGES[stage][0], STAGES[stage][1]) : null

  return (
    <div className="flex h-full flex-col">
      <div className="flex justify-end gap-1 pb-2">
        <button type="button" className="flex items-center gap-1 rounded px-2 py-1 text-xs text-muted-foreground hover:bg-muted disabled:opacity-40" disabled={count === 0} onClick={onCopy}>
          <Copy className="h-3.5 w-3.5" />
          {t('meetingActions.copy', 'Copy')}
        </button>
        <button type="button" className="flex items-center gap-1 rounded px-2 py-1 text-xs text-muted-foreground hover:bg-muted" onClick={onOpenFolder}>
          <FolderOpen className="h-3.5 w-3.5" />
          {t('meetingActions.recording', 'Recording')}
        </button>
        {betaFeatures.importAndRetranscribe && meetingId && folderPath && (
          <button
            type="button"
            className="flex items-center gap-1 rounded px-2 py-1 text-xs text-muted-foreground hover:bg-muted"
            title={t('meetingActions.enhanceHint', 'Transcribe the recording again with a better model')}
            onClick={() => setRetranscribing(true)}
          >
            <RefreshCw className="h-3.5 w-3.5" />
            {t('meetingActions.enhance', 'Enhance')}
          </button>
        )}
      </div>
      {stageText && (
        <div className="mb-2 flex items-center gap-2 rounded-md bg-accent/40 px-3 py-2 text-xs" role="status">
          <Loader2 className="h-3.5 w-3.5 animate-spin" />
          <Users className="h-3.5 w-3.5" />
          <span>{stageText}</span>
          <span className="text-muted-foreground">— {t('diarization.willRefresh', 'transcript will refresh when done')}</span>
        </div>
      )}
      <div className="min-h-0 flex-1">
        <TranscriptView
          segments={segments}
          showConfidence
          disableAutoScroll
          editable
          editedSegmentIds={edited}
          onEditSegment={editSegment}
          onRenameSpeaker={setRenaming}
          onChangeSource={changeSource}
          onSeek={props.onSeek}
          hasMore={props.hasMore}
          isLoadingMore={props.isLoadingMore}
          totalCount={props.totalCount}
          loadedCount={props.loadedCount}
          onLoadMore={props.onLoadMore}
        />
      </div>
      <SpeakerRenameDialog
        meetingId={meetingId}
        oldLabel={renaming}
        participants={participants}
        speakerLabels={labels}
        onClose={() => setRenaming(null)}
        onRenamed={onRefetch}
      />
      <RetranscribeDialog
        open={retranscribing}
        onOpenChange={setRetranscribing}
        meetingId={meetingId}
        meetingFolderPath={folderPath}
        onComplete={onRefetch}
      />
    </div>
  )
}

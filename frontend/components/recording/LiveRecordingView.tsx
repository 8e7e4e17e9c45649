'use client'

import { Copy, Globe, Loader2, Mic, Pause } from 'lucide-react'
import { useEffect, useMemo, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'

import { TranscriptView, type DisplaySegment } from '@/components/transcript/TranscriptView'
import { Button } from '@/components/ui/button'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences, type SpeakerNames } from '@/contexts/PreferencesContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useTranscripts, type LiveTranscriptSegment } from '@/contexts/TranscriptContext'
import { useAudioPermissions } from '@/hooks/useAudioPermissions'
import { useTranscriptionBacklog } from '@/hooks/useTranscriptionBacklog'
import { usePlatform } from '@/hooks/usePlatform'

import { PermissionWarning } from './PermissionWarning'
import { RecordingDetailsPanel, timeOfDay } from './RecordingDetailsPanel'
import { RecordingStatusBadge, type RecordingPhase } from './RecordingStatusBadge'
import { TranscriptionBacklog } from './TranscriptionBacklog'

export { AudioLevelBars } from './AudioLevelBars'
export { PermissionWarning } from './PermissionWarning'
export { RecordingDetailsPanel } from './RecordingDetailsPanel'
export { RecordingStatusBadge } from './RecordingStatusBadge'

export function toDisplaySegment(segment: LiveTranscriptSegment, names: SpeakerNames): DisplaySegment {
  const speaker =
    segment.speaker === 'You' ? names.you : segment.speaker === 'Remote' ? names.remote : segment.speaker
  return {
    id: segment.id,
    timestamp: segment.audio_start_time ?? 0,
    endTime: segment.audio_end_time,
    text: segment.text,
    confidence: segment.confidence,
    speaker,
    isLocalSpeaker: segment.speaker === 'You',
  }
}

export function countWords(segments: Array<{ text: string }>): number {
  return segments.reduce((sum, segment) => sum + segment.text.split(/\s+/).filter(Boolean).length, 0)
}

export function recordingPhase(isRecording: boolean, isPaused: boolean, status: string): RecordingPhase {
  if (isRecording) return status === 'stopping' ? 'stopping' : isPaused ? 'paused' : 'recording'
  if (status === 'saving' || status === 'processing' || status === 'stopping') return status
  return 'idle'
}

export function LiveTranscriptPlaceholder({ recording, paused }: { recording: boolean; paused: boolean }) {
  const { t } = useTranslation()
  let icon: ReactNode
  let title: string
  let hint: string | null
  if (recording && paused) {
    icon = <Pause className="h-5 w-5 text-warning" />
    title = t('transcript.recordingPaused', 'Recording paused')
    hint = t('transcript.clickResumeToRecord', 'Click resume to continue recording')
  } else if (recording) {
    icon = <Mic className="h-5 w-5 text-recording" />
    title = t('transcript.listeningForSpeech', 'Listening for speech...')
    hint = t(
      'liveRecording.emptyHint',
      'The transcript appears here as soon as someone speaks. You can switch to other apps while the recording runs.',
    )
  } else {
    icon = <Loader2 className="h-5 w-5 animate-spin text-muted-foreground" />
    title = t('controls.finalizingTranscription', 'Finalizing transcription...')
    hint = null
  }
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-center" data-testid="live-placeholder">
      <div className="flex h-12 w-12 items-center justify-center rounded-full bg-muted">{icon}</div>
      <p className="text-sm font-medium">{title}</p>
      {hint && <p className="max-w-sm text-xs text-muted-foreground">{hint}</p>}
    </div>
  )
}

export function ProcessingIndicator({ isProcessing, isSaving }: { isProcessing: boolean; isSaving: boolean }) {
  const { t } = useTranslation()
  if (!isProcessing && !isSaving) return null
  return (
    <div className="pointer-events-none fixed bottom-6 left-56 right-0 z-40 flex justify-center lg:right-80">
      <div role="status" aria-live="polite" className="flex items-center gap-2 rounded-full border bg-popover px-4 py-2 text-sm shadow-lg">
        <Loader2 className="h-4 w-4 animate-spin" />
        {isSaving
          ? t('controls.savingTranscript', 'Saving transcript...')
          : t('controls.finalizingTranscription', 'Finalizing transcription...')}
      </div>
    </div>
  )
}

interface LiveRecordingViewProps {
  isProcessingStop: boolean
  isStopping: boolean
  onOpenModal: (name: 'languageSettings' | 'modelSelector') => void
  controls?: ReactNode
  modelStatusMessage?: string | null
}

function HeaderButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="sm" onClick={onClick} aria-label={label}>
          {children}
          {/* The label needs room the column lacks beside the details column; the tooltip and the name stay. */}
          <span className="hidden @3xl:inline">{label}</span>
        </Button>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  )
}

export function LiveRecordingView({
  isProcessingStop,
  isStopping,
  onOpenModal,
  controls,
  modelStatusMessage,
}: LiveRecordingViewProps) {
  const { t, i18n } = useTranslation()
  const { transcripts, transcriptContainerRef, copyTranscript, meetingTitle } = useTranscripts()
  const { transcriptModelConfig } = useModelConfig()
  const { speakerNames, selectedLanguage } = usePreferences()
  const { isRecording, isPaused, activeDuration, recordingDuration, status } = useRecordingState()
  const permissions = useAudioPermissions()
  const platform = usePlatform()
  const [startTime, setStartTime] = useState<Date | null>(null)
  const backlog = useTranscriptionBacklog(isRecording)

  useEffect(() => {
    if (!isRecording) setStartTime(null)
    else if (!startTime && typeof recordingDuration === 'number') {
      setStartTime(new Date(Date.now() - recordingDuration * 1000))
    }
  }, [isRecording, recordingDuration, startTime])

  const segments = useMemo(() => transcripts.map((segment) => toDisplaySegment(segment, speakerNames)), [transcripts, speakerNames])
  const words = useMemo(() => countWords(transcripts), [transcripts])
  const phase = recordingPhase(isRecording, isPaused, status)
  const showLanguage =
    transcriptModelConfig.provider === 'customEndpoint' || (transcriptModelConfig.model ?? '').startsWith('canary')
  const hasCopy = transcripts.length > 0
  const subtitle = [
    startTime ? t('liveRecording.startedAt', 'Started at {{time}}', { time: timeOfDay(startTime, i18n.language) }) : null,
    words > 0 ? t('recording.wordCount', '{{count}} words', { count: words }) : null,
  ].filter(Boolean)
  const placeholder = transcripts.length === 0 && (isRecording || status === 'stopping' || status === 'processing')

  return (
    <div className="flex h-full min-h-0" data-testid="live-recording-view">
      <div className="@container flex min-w-0 flex-1 flex-col">
        {/* What does not fit beside the badge moves below it, to the right, never over the details column. */}
        <header className="flex flex-wrap items-center gap-2 border-b px-4 py-2" data-testid="live-recording-header">
          <RecordingStatusBadge
            phase={phase}
            elapsed={isRecording ? Math.floor(activeDuration ?? 0) : null}
          />
          <div className="ml-auto flex min-w-0 flex-wrap items-center justify-end gap-2">
            {hasCopy && (
              <HeaderButton label={t('transcript.copy', 'Copy Transcript')} onClick={() => void copyTranscript()}>
                <Copy className="h-4 w-4" />
              </HeaderButton>
            )}
            {showLanguage && (
              <HeaderButton label={t('sidebar.language', 'Language')} onClick={() => onOpenModal('languageSettings')}>
                <Globe className="h-4 w-4" />
              </HeaderButton>
            )}
            {(hasCopy || showLanguage) && controls && <span className="mx-1 h-5 w-px bg-border" />}
            {controls}
          </div>
        </header>
        <div className="flex flex-col items-center px-6 pt-6 text-center">
          <h1 className="w-full truncate text-2xl font-semibold" data-testid="live-meeting-title">
            {meetingTitle}
          </h1>
          {subtitle.length > 0 && <p className="mt-1 text-sm text-muted-foreground">{subtitle.join(' · ')}</p>}
          {modelStatusMessage && (
            <span className="mt-2 inline-flex items-center gap-2 rounded-full bg-muted px-3 py-1 text-xs">
              <Loader2 className="h-3 w-3 animate-spin" />
              {modelStatusMessage}
            </span>
          )}
          <TranscriptionBacklog
            backlog={backlog}
            recording={isRecording && status !== 'stopping'}
            stopping={status === 'stopping' || status === 'processing' || isStopping || isProcessingStop}
          />
          {!isRecording && !permissions.isChecking && platform !== 'linux' && platform !== 'unknown' && (
            <PermissionWarning
              hasMicrophone={permissions.hasMicrophone}
              hasSystemAudio={permissions.hasSystemAudio}
              onRecheck={() => void permissions.checkPermissions()}
              isRechecking={permissions.isChecking}
              platform={platform}
            />
          )}
          <div className="mt-6 h-px w-full bg-border" />
        </div>
        <div ref={transcriptContainerRef} className="min-h-0 flex-1 px-6 py-4" data-testid="live-transcript-area">
          {placeholder ? (
            <LiveTranscriptPlaceholder recording={isRecording} paused={isPaused} />
          ) : (
            <TranscriptView
              segments={segments}
              isRecording={isRecording}
              isPaused={isPaused}
              isProcessing={isProcessingStop}
              isStopping={isStopping}
              enableStreaming={isRecording}
              showConfidence
              language={selectedLanguage}
            />
          )}
        </div>
      </div>
      <RecordingDetailsPanel recording={isRecording} paused={isPaused} startTime={startTime} lineCount={transcripts.length} />
    </div>
  )
}

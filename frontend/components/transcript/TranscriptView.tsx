'use client'

import { Loader2, Mic } from 'lucide-react'
import { useEffect, useRef } from 'react'
import { useTranslation } from 'react-i18next'

import { cn } from '@/lib/utils'

import { TranscriptSegmentRow } from './TranscriptSegmentRow'
import type { DisplaySegment } from './types'
import { useStreamingText } from './useStreamingText'
import { useTranscriptAutoScroll } from './useTranscriptAutoScroll'
import { useWindowedRows } from './useWindowedRows'

export type { DisplaySegment } from './types'

const VIRTUALISE_FROM = 10
const LOAD_MORE_MARGIN_PX = 100
const LOAD_MORE_SCROLL_PX = 200

export interface TranscriptViewProps {
  segments: DisplaySegment[]
  isRecording?: boolean
  isPaused?: boolean
  isProcessing?: boolean
  isStopping?: boolean
  enableStreaming?: boolean
  showConfidence?: boolean
  disableAutoScroll?: boolean
  editable?: boolean
  onEditSegment?: (id: string, text: string) => Promise<void>
  editedSegmentIds?: Set<string>
  onRenameSpeaker?: (speaker: string) => void
  onChangeSource?: (id: string, source: 'mic' | 'system') => void
  // Plays the meeting's audio from a row's time; without it the times are plain text.
  onSeek?: (seconds: number) => void
  hasMore?: boolean
  isLoadingMore?: boolean
  totalCount?: number
  loadedCount?: number
  onLoadMore?: () => void
  // The meeting's transcription language ("auto" or absent when unknown): filler words are English only.
  language?: string | null
}

function EmptyTranscript({ isRecording, isPaused }: { isRecording: boolean; isPaused: boolean }) {
  const { t } = useTranslation()
  const [title, hint] = isRecording
    ? isPaused
      ? [t('transcript.recordingPaused', 'Recording paused'), t('transcript.clickResumeToRecord', 'Click resume to continue recording')]
      : [t('transcript.listeningForSpeech', 'Listening for speech...'), t('transcript.speakToSee', 'Speak to see live transcription')]
    : [t('transcript.welcomeToParvolen', 'Welcome to parvolen log!'), t('transcript.startRecordingToSee', 'Start recording to see live transcription')]
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-center">
      <div
        className={cn(
          'flex h-12 w-12 items-center justify-center rounded-full bg-muted',
          isRecording && !isPaused && 'animate-pulse',
        )}
      >
        <Mic className={cn('h-5 w-5', isRecording && isPaused ? 'text-warning' : 'text-muted-foreground')} />
      </div>
      <p className="text-sm font-medium">{title}</p>
      <p className="text-xs text-muted-foreground">{hint}</p>
    </div>
  )
}

export function TranscriptView({
  segments,
  isRecording = false,
  isPaused = false,
  isProcessing = false,
  isStopping = false,
  enableStreaming = false,
  showConfidence = true,
  disableAutoScroll = false,
  editable = false,
  onEditSegment,
  editedSegmentIds,
  onRenameSpeaker,
  onChangeSource,
  onSeek,
  hasMore = false,
  isLoadingMore = false,
  totalCount = 0,
  loadedCount = 0,
  onLoadMore,
  language,
}: TranscriptViewProps) {
  const { t } = useTranslation()
  const scrollRef = useRef<HTMLDivElement>(null)
  const markerRef = useRef<HTMLDivElement>(null)
  const virtualised = !isRecording && segments.length >= VIRTUALISE_FROM
  const { rows, totalSize, measure } = useWindowedRows(scrollRef, segments.length, virtualised)
  const last = segments[segments.length - 1]
  const streaming = isRecording && enableStreaming && segments.length > 0
  const revealed = useStreamingText(last?.id, last?.text ?? '', streaming)

  useTranscriptAutoScroll(scrollRef, {
    count: segments.length,
    isRecording,
    isPaused,
    disabled: disableAutoScroll,
    virtualised,
    totalSize,
  })

  const canLoadMore = !!onLoadMore && hasMore && !isLoadingMore && !isRecording && segments.length > 0
  useEffect(() => {
    const marker = markerRef.current
    const element = scrollRef.current
    if (!canLoadMore || !marker || !element) return
    const observer =
      typeof IntersectionObserver === 'undefined'
        ? null
        : new IntersectionObserver((entries) => entries.some((entry) => entry.isIntersecting) && onLoadMore?.(), {
            root: element,
            rootMargin: `${LOAD_MORE_MARGIN_PX}px`,
          })
    observer?.observe(marker)
    let frame = 0
    const onScroll = () => {
      if (frame) return
      frame = requestAnimationFrame(() => {
        frame = 0
        if (element.scrollHeight - element.scrollTop - element.clientHeight < LOAD_MORE_SCROLL_PX) onLoadMore?.()
      })
    }
    element.addEventListener('scroll', onScroll, { passive: true })
    return () => {
      observer?.disconnect()
      element.removeEventListener('scroll', onScroll)
      if (frame) cancelAnimationFrame(frame)
    }
  }, [canLoadMore, onLoadMore])

  if (segments.length === 0) return <EmptyTranscript isRecording={isRecording} isPaused={isPaused} />

  const renderRow = (index: number) => {
    const segment = segments[index]
    const previous = segments[index - 1]
    return (
      <TranscriptSegmentRow
        segment={segment}
        startsSpeaker={index === 0 || previous.speaker !== segment.speaker}
        showConfidence={showConfidence}
        revealedChars={streaming && index === segments.length - 1 ? revealed : null}
        editable={editable}
        edited={editedSegmentIds?.has(segment.id) ?? false}
        onEditSegment={onEditSegment}
        onRenameSpeaker={onRenameSpeaker}
        onChangeSource={onChangeSource}
        onSeek={onSeek}
        language={language}
      />
    )
  }

  return (
    <div ref={scrollRef} className="h-full overflow-y-auto" data-testid="transcript-scroll">
      {virtualised ? (
        <div style={{ height: totalSize, position: 'relative' }}>
          {rows.map(({ index, start }) => (
            <div
              key={segments[index].id}
              ref={(element) => measure(index, element)}
              style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${start}px)` }}
            >
              {renderRow(index)}
            </div>
          ))}
        </div>
      ) : (
        segments.map((segment, index) => (
          <div key={segment.id} className="animate-in fade-in-0 slide-in-from-bottom-[5px] duration-150">
            {renderRow(index)}
          </div>
        ))
      )}
      {isRecording && !isPaused && !isStopping && !isProcessing && (
        <div className="flex items-center gap-2 px-2 py-3 text-xs text-muted-foreground">
          <span className="h-2 w-2 animate-pulse rounded-full bg-recording" />
          {t('transcript.listening', 'Listening...')}
        </div>
      )}
      {onLoadMore && !isRecording && (
        <div ref={markerRef} className="flex justify-center py-3 text-xs text-muted-foreground">
          {isLoadingMore ? (
            <span className="flex items-center gap-2">
              <Loader2 className="h-3 w-3 animate-spin" />
              {t('transcript.loadingMore', 'Loading more...')}
            </span>
          ) : hasMore && totalCount > 0 ? (
            t('transcript.showingOfTotal', 'Showing {{loaded}} of {{total}} segments', {
              loaded: loadedCount,
              total: totalCount,
            })
          ) : null}
        </div>
      )}
    </div>
  )
}

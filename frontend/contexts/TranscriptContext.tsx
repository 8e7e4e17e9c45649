'use client'

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type MutableRefObject,
  type ReactNode,
  type RefObject,
} from 'react'
import { toast } from 'sonner'

import { useRecordingState } from '@/contexts/RecordingStateContext'
import i18n from '@/i18n'
import { readStorage, removeStorage, writeStorage } from '@/lib/storage'
import type { UnlistenFn } from '@/services/coreEvents'
import { recordingService } from '@/services/recordingService'
import { recoveryStore, type TranscriptUpdatePayload } from '@/services/recoveryStore'
import { transcriptService, type TranscriptHistorySegment } from '@/services/transcriptService'

export const CURRENT_MEETING_KEY = 'indexeddb_current_meeting_id'
const COALESCE_MS = 10
const STALE_MS = 100
const FOLLOW_DELAY_MS = 150
const BOTTOM_SLACK_PX = 10

export interface LiveTranscriptSegment {
  id: string
  text: string
  timestamp: string
  sequence_id: number
  chunk_start_time?: number
  is_partial: boolean
  confidence?: number
  audio_start_time?: number
  audio_end_time?: number
  duration?: number
  speaker?: string
}

export interface TranscriptValue {
  transcripts: LiveTranscriptSegment[]
  transcriptsRef: MutableRefObject<LiveTranscriptSegment[]>
  copyTranscript: () => Promise<void>
  flushBuffer: () => void
  transcriptContainerRef: RefObject<HTMLDivElement | null>
  meetingTitle: string
  setMeetingTitle: (title: string) => void
  clearTranscripts: () => void
  currentMeetingId: string | null
  markMeetingAsSaved: () => Promise<void>
}

const TranscriptContext = createContext<TranscriptValue | null>(null)

const orNone = <T,>(value: T | null | undefined): T | undefined => (value === null ? undefined : value)

function byChunkThenSequence(a: LiveTranscriptSegment, b: LiveTranscriptSegment): number {
  return (a.chunk_start_time ?? 0) - (b.chunk_start_time ?? 0) || (a.sequence_id ?? 0) - (b.sequence_id ?? 0)
}

// Appends the batch entries the list does not hold yet; no sequence number is ever listed twice.
export function mergeSegments(list: LiveTranscriptSegment[], batch: LiveTranscriptSegment[]): LiveTranscriptSegment[] {
  const known = new Set(list.map((segment) => segment.sequence_id))
  const fresh = batch.filter(
    (segment) => segment.sequence_id !== undefined && segment.sequence_id !== null && !known.has(segment.sequence_id),
  )
  if (fresh.length === 0) return list
  return [...list, ...fresh].sort(byChunkThenSequence)
}

function receptionTime(segment: LiveTranscriptSegment): number {
  return Number(segment.id.split('-')[0])
}

function fromUpdate(update: TranscriptUpdatePayload, id: string): LiveTranscriptSegment {
  return {
    id,
    text: update.text,
    timestamp: update.timestamp,
    sequence_id: update.sequence_id,
    chunk_start_time: orNone(update.chunk_start_time),
    is_partial: update.is_partial ?? false,
    confidence: orNone(update.confidence),
    audio_start_time: orNone(update.audio_start_time),
    audio_end_time: orNone(update.audio_end_time),
    duration: orNone(update.duration),
    speaker: orNone(update.speaker),
  }
}

function fromHistory(segment: TranscriptHistorySegment): LiveTranscriptSegment {
  return {
    id: segment.id,
    text: segment.text,
    timestamp: segment.display_time,
    sequence_id: segment.sequence_id,
    chunk_start_time: orNone(segment.audio_start_time),
    is_partial: false,
    confidence: orNone(segment.confidence),
    audio_start_time: orNone(segment.audio_start_time),
    audio_end_time: orNone(segment.audio_end_time),
    duration: orNone(segment.duration),
    speaker: orNone(segment.speaker),
  }
}

const pad2 = (n: number) => String(n).padStart(2, '0')

// "[mm:ss] text" per segment; minutes keep counting past the hour.
export function transcriptCopyText(segments: LiveTranscriptSegment[]): string {
  return segments
    .map((segment) => {
      const start = segment.audio_start_time
      if (typeof start !== 'number' || !Number.isFinite(start)) return `[--:--] ${segment.text}`
      const whole = Math.max(0, Math.floor(start))
      return `[${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}] ${segment.text}`
    })
    .join('\n')
}

export function fallbackMeetingTitle(now: Date = new Date()): string {
  return `Meeting ${now.toISOString().slice(0, 19).replace('T', '_').replace(/:/g, '-')}`
}

async function writeClipboard(text: string): Promise<void> {
  if (typeof navigator === 'undefined' || !navigator.clipboard?.writeText) throw new Error('Clipboard is not available')
  await navigator.clipboard.writeText(text)
}

export function TranscriptProvider({ children }: { children: ReactNode }) {
  const { isRecording } = useRecordingState()
  const [transcripts, setTranscripts] = useState<LiveTranscriptSegment[]>([])
  const [meetingTitle, setMeetingTitle] = useState('+ New Call')
  const [currentMeetingId, setCurrentMeetingId] = useState<string | null>(null)
  const transcriptsRef = useRef<LiveTranscriptSegment[]>([])
  const transcriptContainerRef = useRef<HTMLDivElement | null>(null)
  const processRef = useRef<((force: boolean) => void) | null>(null)

  const replaceTranscripts = useCallback((next: LiveTranscriptSegment[]) => {
    transcriptsRef.current = next
    setTranscripts(next)
  }, [])

  // The live listener, the two recording handlers and their private buffer, anew for every meeting id.
  useEffect(() => {
    let disposed = false
    const unlisteners: UnlistenFn[] = []
    const keep = (unlisten: UnlistenFn) => (disposed ? unlisten() : unlisteners.push(unlisten))
    const buffer = new Map<number, LiveTranscriptSegment>()
    let inOrderMark = 0
    let counter = 0
    let timer: ReturnType<typeof setTimeout> | null = null

    const processBuffer = (force: boolean) => {
      const inOrder: LiveTranscriptSegment[] = []
      while (buffer.has(inOrderMark + 1)) {
        inOrder.push(buffer.get(inOrderMark + 1)!)
        buffer.delete(inOrderMark + 1)
        inOrderMark += 1
      }
      const recent: LiveTranscriptSegment[] = []
      const stale: LiveTranscriptSegment[] = []
      const forced: LiveTranscriptSegment[] = []
      const now = Date.now()
      for (const [sequence, segment] of Array.from(buffer.entries())) {
        if (force) forced.push(segment)
        else {
          const age = now - receptionTime(segment)
          if (age < 0) continue
          ;(age > STALE_MS ? stale : recent).push(segment)
        }
        buffer.delete(sequence)
      }
      for (const list of [recent, stale, forced]) list.sort(byChunkThenSequence)
      const batch = [...inOrder, ...recent, ...stale, ...forced]
      if (batch.length === 0) return
      const merged = mergeSegments(transcriptsRef.current, batch)
      if (merged !== transcriptsRef.current) replaceTranscripts(merged)
    }

    const onUpdate = (update: TranscriptUpdatePayload) => {
      if (buffer.has(update.sequence_id)) return
      const segment = fromUpdate(update, `${Date.now()}-${counter}`)
      counter += 1
      buffer.set(update.sequence_id, segment)
      if (currentMeetingId) {
        recoveryStore.saveTranscript(currentMeetingId, update).catch((error) => console.warn('IndexedDB save failed:', error))
      }
      if (timer) clearTimeout(timer)
      timer = setTimeout(() => {
        timer = null
        processBuffer(false)
      }, COALESCE_MS)
    }

    const onStarted = async () => {
      try {
        const now = Date.now()
        const meetingId = `meeting-${now}`
        setCurrentMeetingId(meetingId)
        writeStorage('session', CURRENT_MEETING_KEY, meetingId)
        const name = await recordingService.getRecordingMeetingName()
        const title = name ? name : fallbackMeetingTitle(new Date(now))
        await recoveryStore.saveMeetingMetadata({
          meetingId,
          title,
          startTime: now,
          lastUpdated: now,
          transcriptCount: 0,
          savedToSQLite: false,
        })
        setMeetingTitle(title)
        try {
          const folder = await recordingService.getMeetingFolderPath()
          if (folder) {
            const record = await recoveryStore.getMeetingMetadata(meetingId)
            if (record) await recoveryStore.saveMeetingMetadata({ ...record, folderPath: folder })
          }
        } catch {
          // The folder is added again when the recording stops.
        }
      } catch (error) {
        console.error('Failed to initialize meeting in IndexedDB:', error)
      }
    }

    const onStopped = async (payload: { folder_path?: string | null }) => {
      if (!currentMeetingId || !payload?.folder_path) return
      try {
        const record = await recoveryStore.getMeetingMetadata(currentMeetingId)
        if (record) await recoveryStore.saveMeetingMetadata({ ...record, folderPath: payload.folder_path })
      } catch (error) {
        console.error('Failed to update meeting metadata on stop:', error)
      }
    }

    processRef.current = processBuffer
    transcriptService
      .onTranscriptUpdate(onUpdate)
      .then(keep)
      .catch((error) => {
        console.error('Failed to setup transcript listener:', error)
        window.alert('Failed to setup transcript listener. Check console for details.')
      })
    recoveryStore
      .init()
      .catch((error) => console.warn('[IndexedDB] Recovery store could not be opened:', error))
      .then(() => {
        if (disposed) return
        return Promise.all([
          Promise.resolve(recordingService.onRecordingStarted(() => void onStarted())).then(keep),
          Promise.resolve(recordingService.onRecordingStopped((payload) => void onStopped(payload))).then(keep),
        ])
      })
      .catch((error) => console.error('Failed to register recording listeners:', error))

    return () => {
      disposed = true
      if (timer) clearTimeout(timer)
      buffer.clear()
      if (processRef.current === processBuffer) processRef.current = null
      for (const unlisten of unlisteners.splice(0)) unlisten()
    }
  }, [currentMeetingId, replaceTranscripts])

  // After a reload during a recording the core still has what was said so far.
  useEffect(() => {
    if (!isRecording || transcriptsRef.current.length > 0) return
    let alive = true
    ;(async () => {
      try {
        const history = await transcriptService.getTranscriptHistory()
        if (!alive) return
        const restored = (history ?? []).map(fromHistory)
        const merged = mergeSegments(restored, transcriptsRef.current)
        replaceTranscripts(merged)
        const name = await recordingService.getRecordingMeetingName()
        if (alive && name) setMeetingTitle(name)
      } catch (error) {
        console.error('[Reload Sync] Failed to sync from backend:', error)
      }
    })()
    return () => {
      alive = false
    }
  }, [isRecording, replaceTranscripts])

  // Follow the newest segment while the user stays at the bottom of the attached area.
  const atBottomRef = useRef(true)
  useEffect(() => {
    const element = transcriptContainerRef.current
    if (!element) return
    const onScroll = () => {
      atBottomRef.current = element.scrollTop + element.clientHeight >= element.scrollHeight - BOTTOM_SLACK_PX
    }
    element.addEventListener('scroll', onScroll, { passive: true })
    return () => element.removeEventListener('scroll', onScroll)
  }, [])
  useEffect(() => {
    const element = transcriptContainerRef.current
    if (!element || !atBottomRef.current) return
    const timer = setTimeout(() => {
      element.scrollTo?.({ top: element.scrollHeight, behavior: 'smooth' })
    }, FOLLOW_DELAY_MS)
    return () => clearTimeout(timer)
  }, [transcripts])

  const copyTranscript = useCallback(async () => {
    try {
      await writeClipboard(transcriptCopyText(transcriptsRef.current))
      toast.success(i18n.t('transcript.copied', 'Transcript copied to clipboard'))
    } catch (error) {
      console.error('Failed to copy transcript:', error)
      toast.error(i18n.t('transcript.copyFailed', 'Could not copy the transcript to the clipboard'))
    }
  }, [])

  const flushBuffer = useCallback(() => {
    processRef.current?.(true)
  }, [])

  const clearTranscripts = useCallback(() => replaceTranscripts([]), [replaceTranscripts])

  const markMeetingAsSaved = useCallback(async () => {
    const meetingId = currentMeetingId ?? readStorage('session', CURRENT_MEETING_KEY)
    if (!meetingId) {
      console.error('[IndexedDB] ❌ Cannot mark meeting as saved: No meeting ID available!')
      return
    }
    try {
      await recoveryStore.markMeetingSaved(meetingId)
      setCurrentMeetingId(null)
      removeStorage('session', CURRENT_MEETING_KEY)
    } catch (error) {
      console.error('[IndexedDB] Failed to mark meeting as saved:', error)
    }
  }, [currentMeetingId])

  const value = useMemo<TranscriptValue>(
    () => ({
      transcripts,
      transcriptsRef,
      copyTranscript,
      flushBuffer,
      transcriptContainerRef,
      meetingTitle,
      setMeetingTitle,
      clearTranscripts,
      currentMeetingId,
      markMeetingAsSaved,
    }),
    [transcripts, copyTranscript, flushBuffer, meetingTitle, clearTranscripts, currentMeetingId, markMeetingAsSaved],
  )
  return <TranscriptContext.Provider value={value}>{children}</TranscriptContext.Provider>
}

export function useTranscripts(): TranscriptValue {
  const value = useContext(TranscriptContext)
  if (!value) throw new Error('useTranscripts must be used within a TranscriptProvider')
  return value
}

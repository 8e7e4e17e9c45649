'use client'

import { usePathname, useRouter } from 'next/navigation'
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'

import { sendWindowEvent, WindowEvents } from '@/lib/events'
import { writeStorage } from '@/lib/storage'
import { meetingService, type SummaryRecord, type TranscriptSearchHit } from '@/services/meetingService'

import { useRecordingState } from './RecordingStateContext'

export interface MeetingEntry {
  id: string
  title: string
  created_at: string
  duration_seconds: number | null
  speaker_count: number | null
  has_summary: boolean
  calendar_event_key: string | null
  meeting_link: string | null
}

export interface CurrentMeeting {
  id: string
  title: string
}

export type SummaryUpdate = SummaryRecord | { status: 'error'; error: string }

export interface SidebarValue {
  meetings: MeetingEntry[]
  setMeetings: (meetings: MeetingEntry[]) => void
  refetchMeetings: () => Promise<void>
  currentMeeting: CurrentMeeting
  setCurrentMeeting: (meeting: CurrentMeeting) => void
  isMeetingActive: boolean
  setIsMeetingActive: (active: boolean) => void
  handleRecordingToggle: () => void
  searchTranscripts: (query: string) => Promise<void>
  searchResults: TranscriptSearchHit[]
  isSearching: boolean
  activeSummaryPolls: Map<string, ReturnType<typeof setInterval>>
  startSummaryPolling: (meetingId: string, processId: string, onUpdate: (update: SummaryUpdate) => void) => void
  stopSummaryPolling: (meetingId: string) => void
}

export const NEW_CALL: CurrentMeeting = { id: 'intro-call', title: '+ New Call' }
export const SUMMARY_POLL_MS = 3000
export const SUMMARY_POLL_LIMIT = 330
const FINISHED = new Set(['completed', 'error', 'failed', 'cancelled'])

const SidebarContext = createContext<SidebarValue | null>(null)

const toEntry = (m: Record<string, unknown>): MeetingEntry => ({
  id: String(m.id),
  title: String(m.title ?? ''),
  created_at: String(m.created_at ?? ''),
  duration_seconds: (m.duration_seconds as number | null | undefined) ?? null,
  speaker_count: (m.speaker_count as number | null | undefined) ?? null,
  has_summary: !!m.has_summary,
  calendar_event_key: (m.calendar_event_key as string | null | undefined) ?? null,
  meeting_link: (m.meeting_link as string | null | undefined) ?? null,
})

export function SidebarProvider({ children }: { children: ReactNode }) {
  const router = useRouter()
  const pathname = usePathname()
  const { isRecording } = useRecordingState()
  const [meetings, setMeetings] = useState<MeetingEntry[]>([])
  const [currentMeeting, setCurrentMeeting] = useState<CurrentMeeting>(NEW_CALL)
  const [isMeetingActive, setIsMeetingActive] = useState(false)
  const [searchResults, setSearchResults] = useState<TranscriptSearchHit[]>([])
  const [isSearching, setIsSearching] = useState(false)
  const [activeSummaryPolls, setActiveSummaryPolls] = useState<Map<string, ReturnType<typeof setInterval>>>(
    () => new Map(),
  )
  const polls = useRef(new Map<string, ReturnType<typeof setInterval>>())

  const refetchMeetings = useCallback(async () => {
    try {
      const list = await meetingService.getMeetings()
      setMeetings((list ?? []).map((m) => toEntry(m as unknown as Record<string, unknown>)))
    } catch (error) {
      console.error('Error fetching meetings:', error)
      setMeetings([])
    }
  }, [])

  useEffect(() => {
    void refetchMeetings()
  }, [refetchMeetings])

  useEffect(() => {
    if (pathname === '/') setCurrentMeeting(NEW_CALL)
  }, [pathname])

  const handleRecordingToggle = useCallback(() => {
    if (isRecording) return
    if (window.location.pathname === '/') {
      sendWindowEvent(WindowEvents.startRecordingFromSidebar)
      return
    }
    writeStorage('session', 'autoStartRecording', 'true')
    router.push('/')
  }, [isRecording, router])

  const searchTranscripts = useCallback(async (query: string) => {
    if (!query.trim()) {
      setSearchResults([])
      return
    }
    setIsSearching(true)
    try {
      setSearchResults((await meetingService.searchTranscripts(query)) ?? [])
    } catch (error) {
      console.error('Error searching transcripts:', error)
      setSearchResults([])
    } finally {
      setIsSearching(false)
    }
  }, [])

  const publishPolls = () => setActiveSummaryPolls(new Map(polls.current))

  const stopSummaryPolling = useCallback((meetingId: string) => {
    const timer = polls.current.get(meetingId)
    if (timer === undefined) return
    clearInterval(timer)
    polls.current.delete(meetingId)
    publishPolls()
  }, [])

  const startSummaryPolling = useCallback(
    (meetingId: string, processId: string, onUpdate: (update: SummaryUpdate) => void) => {
      const previous = polls.current.get(meetingId)
      if (previous !== undefined) clearInterval(previous)
      console.log(`Polling summary of meeting ${meetingId} (process ${processId})`)
      let count = 0
      let timer: ReturnType<typeof setInterval> | undefined
      // Only this polling's own timer is removed, never one that replaced it.
      const end = () => {
        if (timer !== undefined) clearInterval(timer)
        if (polls.current.get(meetingId) === timer) {
          polls.current.delete(meetingId)
          publishPolls()
        }
      }
      const poll = async () => {
        count += 1
        if (count >= SUMMARY_POLL_LIMIT) {
          end()
          onUpdate({
            status: 'error',
            error: 'Summary generation timed out after 15 minutes. Please try again or check your model configuration.',
          })
          return
        }
        const attempt = count
        try {
          const result = await meetingService.getSummary(meetingId)
          onUpdate(result)
          if (FINISHED.has(result?.status) || (result?.status === 'idle' && attempt > 1)) end()
        } catch (error) {
          const message = typeof error === 'string' ? error : error instanceof Error ? error.message : ''
          onUpdate({ status: 'error', error: message || 'Unknown error' })
          end()
        }
      }
      timer = setInterval(() => void poll(), SUMMARY_POLL_MS)
      polls.current.set(meetingId, timer)
      publishPolls()
      void poll()
    },
    [],
  )

  useEffect(() => {
    const running = polls.current
    return () => {
      running.forEach((timer) => clearInterval(timer))
      running.clear()
    }
  }, [])

  const value = useMemo<SidebarValue>(
    () => ({
      meetings,
      setMeetings,
      refetchMeetings,
      currentMeeting,
      setCurrentMeeting,
      isMeetingActive,
      setIsMeetingActive,
      handleRecordingToggle,
      searchTranscripts,
      searchResults,
      isSearching,
      activeSummaryPolls,
      startSummaryPolling,
      stopSummaryPolling,
    }),
    [
      meetings, refetchMeetings, currentMeeting, isMeetingActive, handleRecordingToggle, searchTranscripts,
      searchResults, isSearching, activeSummaryPolls, startSummaryPolling, stopSummaryPolling,
    ],
  )
  return <SidebarContext.Provider value={value}>{children}</SidebarContext.Provider>
}

export function useSidebar(): SidebarValue {
  const value = useContext(SidebarContext)
  if (!value) throw new Error('useSidebar must be used within a SidebarProvider')
  return value
}

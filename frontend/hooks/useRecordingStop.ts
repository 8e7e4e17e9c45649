'use client'

import { useRouter } from 'next/navigation'
import { useCallback, useEffect, useRef } from 'react'
import { toast } from 'sonner'

import { useParvolen } from '@/contexts/ParvolenContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useSidebar } from '@/contexts/SidebarContext'
import { useTranscripts, type LiveTranscriptSegment } from '@/contexts/TranscriptContext'
import i18n from '@/i18n'
import { takePendingCalendarLink } from '@/lib/pendingCalendarLink'
import { readStorage, removeStorage, writeStorage } from '@/lib/storage'
import { callSpanEndingNow } from '@/lib/transcriptText'
import { ListenerSet } from '@/services/coreEvents'
import { diarizationService } from '@/services/diarizationService'
import { meetingService } from '@/services/meetingService'
import { parvolenService, type UpcomingMeeting } from '@/services/parvolenService'
import { recordingService, storageService } from '@/services/recordingService'
import { transcriptService } from '@/services/transcriptService'

export const STATUS_POLL_MS = 500
export const STATUS_WAIT_LIMIT_MS = 60_000
// The core sends "recording-stopped" after the last transcript row of the stop, on the same ordered event
// stream, so once it has come every row is here. This long the flow waits for it when the stop's answer
// outran it, before it saves what it has.
export const STOP_EVENT_WAIT_MS = 4_000
const IDLE_ACTIVITY_MS = 8_000

export const FOLDER_PATH_KEY = 'last_recording_folder_path'
export const MEETING_NAME_KEY = 'last_recording_meeting_name'
const CURRENT_MEETING_KEY = 'indexeddb_current_meeting_id'

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

const messageOf = (error: unknown): string =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : ''

// The flow is mounted by the record page and by the root layout. A stop from the page and a stop the core
// started itself can arrive together (an automatic stop racing the Stop button); one flow at a time for
// the whole window keeps such a pair from saving the meeting twice.
let flowRunning = false

export function chooseAppointment(meetings: UpcomingMeeting[], currentId: string | null): UpcomingMeeting | undefined {
  const bound = currentId ? meetings.find((m) => m.appointmentId === currentId) : undefined
  return bound ?? meetings.find((m) => m.isCurrent && !!m.appointmentId)
}

// The user's expected count wins; otherwise the attendees and the user themself.
export function diarizationSpeakers(expected: number | null, attendees: string[]): number | undefined {
  return expected ?? (attendees.length > 0 ? attendees.length + 1 : undefined)
}

export function useRecordingStop(
  setIsRecording: (recording: boolean) => void,
  setIsRecordingDisabled: (disabled: boolean) => void,
) {
  const router = useRouter()
  const config = usePreferences()
  const account = useParvolen()
  const recording = useRecordingState()
  const transcript = useTranscripts()
  const sidebar = useSidebar()

  // The flow outlives renders; it reads the latest of everything through this reference.
  const latest = useRef({ router, config, account, recording, transcript, sidebar, setIsRecording, setIsRecordingDisabled })
  latest.current = { router, config, account, recording, transcript, sidebar, setIsRecording, setIsRecordingDisabled }

  const inProgress = useRef(false)
  const stopHandling = useRef<Promise<void> | null>(null)
  // Stop events heard and stop events a flow has used: a flow waits only for one it has not used yet.
  const stops = useRef({ heard: 0, used: 0, arrived: null as (() => void) | null })
  // What the core's stop could not keep, told once the meeting has been saved (or not).
  const lost = useRef<{ saveError: string | null; chunksLost: number } | null>(null)

  useEffect(() => {
    let alive = true
    let unlisten: (() => void) | null = null
    void recordingService
      .onRecordingStopped((payload) => {
        stopHandling.current = (async () => {
          if (payload?.folder_path) writeStorage('session', FOLDER_PATH_KEY, payload.folder_path)
          if (payload?.meeting_name) writeStorage('session', MEETING_NAME_KEY, payload.meeting_name)
          const saveError = payload?.save_error ?? null
          const chunksLost = payload?.chunks_lost ?? 0
          lost.current = saveError || chunksLost > 0 ? { saveError, chunksLost } : null
        })()
        stops.current.heard += 1
        stops.current.arrived?.()
      })
      .then((off) => {
        if (alive) unlisten = off
        else off()
      })
      .catch((error) => console.error('[useRecordingStop] Failed to listen for recording-stopped:', error))
    return () => {
      alive = false
      unlisten?.()
    }
  }, [router])

  // A stop event from before this recording is not its stop's.
  useEffect(() => {
    const listeners = new ListenerSet()
    listeners
      .add(
        recordingService.onRecordingStarted(() => {
          stops.current.used = stops.current.heard
        }),
      )
      .catch((error) => console.error('[useRecordingStop] Failed to listen for recording-started:', error))
    return () => listeners.dispose()
  }, [])

  const waitForStopEvent = async () => {
    const seen = stops.current
    if (seen.heard === seen.used) {
      await new Promise<void>((resolve) => {
        const done = () => {
          clearTimeout(timer)
          seen.arrived = null
          resolve()
        }
        const timer = setTimeout(done, STOP_EVENT_WAIT_MS)
        seen.arrived = done
      })
    }
    seen.used = seen.heard
    if (stopHandling.current) await stopHandling.current
  }

  const waitForTranscription = async () => {
    const { setStatus } = latest.current.recording
    let done = false
    let unlisten: (() => void) | null = null
    try {
      unlisten = await transcriptService.onTranscriptionComplete(() => {
        done = true
      })
    } catch (error) {
      console.error('[useRecordingStop] Failed to listen for transcription-complete:', error)
    }
    let waited = 0
    try {
      while (waited < STATUS_WAIT_LIMIT_MS && !done) {
        let status
        try {
          status = await transcriptService.getTranscriptionStatus()
        } catch (error) {
          console.error('[useRecordingStop] Transcription status unavailable:', error)
          break
        }
        const queued = status?.chunks_in_queue ?? 0
        if (!status?.is_processing && queued === 0) {
          done = true
          break
        }
        if ((status?.last_activity_ms ?? 0) > IDLE_ACTIVITY_MS && queued === 0) {
          done = true
          break
        }
        if (queued > 0) setStatus('processing', `Processing ${queued} remaining chunks...`)
        await sleep(STATUS_POLL_MS)
        waited += STATUS_POLL_MS
      }
    } finally {
      unlisten?.()
    }
  }

  const startAfterSaveCalls = (meetingId: string, appointment: UpcomingMeeting | undefined, saved: LiveTranscriptSegment[]) => {
    const { config, account } = latest.current
    const pending = takePendingCalendarLink()
    const eventKey = pending?.eventKey ?? appointment?.eventKey ?? null
    const meetingLink = pending?.meetingLink ?? null
    if (eventKey || meetingLink) {
      meetingService.setCalendarEvent(meetingId, eventKey, meetingLink).catch((error) =>
        console.warn('Could not link the recording to its calendar event:', error),
      )
    }
    if (appointment?.appointmentId) {
      const span = callSpanEndingNow(saved)
      if (span) {
        parvolenService
          .syncTranscription({
            appointmentId: appointment.appointmentId,
            transcription: null,
            summary: null,
            actualStartAt: span.startedAt,
            actualEndAt: span.endedAt,
          })
          .catch((error) => console.warn('Could not send the call span:', error))
      }
    }
    const attendees = appointment?.attendeeNames ?? []
    const participants =
      appointment && attendees.length > 0
        ? meetingService.setParticipants(meetingId, attendees).catch((error) =>
            console.warn('Could not store the participants:', error),
          )
        : Promise.resolve()
    const sourceCheck = meetingService
      .sourceCheck(meetingId)
      .then((corrected) => console.log(`Source check corrected ${corrected} speaker labels`))
      .catch((error) => console.warn('Source check failed:', error))
    if (account.isConnected && config.diarizationEnabled) {
      const numSpeakers = diarizationSpeakers(config.expectedSpeakerCount, attendees)
      void Promise.all([participants, sourceCheck])
        .then(() => diarizationService.runForMeeting(meetingId, numSpeakers))
        .then((updated) => console.log(`Diarization updated ${updated} segments`))
        .catch((error) => console.warn('Diarization skipped or failed:', error))
    }
  }

  const save = async () => {
    const { config, account, recording, transcript, sidebar } = latest.current
    const { setStatus } = recording
    setStatus('saving', 'Saving meeting to database...')
    const segments = [...transcript.transcriptsRef.current]
    const folderPath = readStorage('session', FOLDER_PATH_KEY)
    const storedName = readStorage('session', MEETING_NAME_KEY)
    const { you, remote } = config.speakerNames
    const mapped = segments.map((segment) =>
      segment.speaker === 'You'
        ? { ...segment, speaker: you }
        : segment.speaker === 'Remote'
          ? { ...segment, speaker: remote }
          : segment,
    )
    const title = storedName || transcript.meetingTitle || 'New Meeting'
    const answer = await storageService.saveMeeting(title, mapped, folderPath || null)
    const meetingId = answer?.meeting_id
    if (!meetingId) throw new Error('No meeting ID received from save operation')

    const currentId = account.currentRecordingAppointmentId
    if (currentId) account.bindMeetingToAppointment(meetingId, currentId)
    const appointment = chooseAppointment(account.upcomingMeetings, currentId)
    startAfterSaveCalls(meetingId, appointment, segments)

    await transcript.markMeetingAsSaved()
    removeStorage('session', FOLDER_PATH_KEY)
    removeStorage('session', MEETING_NAME_KEY)
    removeStorage('session', CURRENT_MEETING_KEY)
    // The list may be long; the saved meeting does not wait for it, and only its title is read back.
    void sidebar.refetchMeetings()
    try {
      const meeting = await meetingService.getMetadata(meetingId)
      sidebar.setCurrentMeeting({ id: meetingId, title: meeting.title })
    } catch {
      sidebar.setCurrentMeeting({ id: meetingId, title })
    }

    setStatus('completed')
    toast.success(i18n.t('toast.recordingSaved', 'Recording saved'), {
      description: i18n.t('toast.segmentsSaved', '{{count}} transcript segments saved.', { count: mapped.length }),
      duration: 10_000,
      action: {
        label: i18n.t('toast.viewMeeting', 'View Meeting'),
        onClick: () => latest.current.router.push(`/meeting-details?id=${meetingId}`),
      },
    })
    // The toast stays over the meeting's page, which opens at once.
    latest.current.router.push(`/meeting-details?id=${meetingId}&source=recording`)
    transcript.clearTranscripts()
    recording.setStatus('idle')
  }

  const tellWhatWasLost = () => {
    const what = lost.current
    lost.current = null
    if (!what) return
    const lines = [
      what.saveError,
      what.chunksLost > 0
        ? i18n.t('toast.chunksLost', '{{count}} transcript segments could not be transcribed and are missing.', {
            count: what.chunksLost,
          })
        : null,
    ].filter(Boolean)
    toast.warning(i18n.t('toast.recordingIncomplete', 'Part of the recording is missing'), {
      description: lines.join(' '),
      duration: Infinity,
    })
  }

  const handleRecordingStop = useCallback(async (stopSucceeded: boolean = true) => {
    if (inProgress.current || flowRunning) return
    inProgress.current = true
    flowRunning = true
    const appointmentAtStart = latest.current.account.currentRecordingAppointmentId
    const { setStatus } = latest.current.recording
    try {
      setStatus('stopping')
      latest.current.setIsRecording(false)
      latest.current.setIsRecordingDisabled(true)
      setStatus('processing', 'Waiting for transcription...')
      await waitForTranscription()
      if (stopSucceeded) await waitForStopEvent()
      setStatus('processing', 'Flushing transcript buffer...')
      // Takes every row the buffer holds into the list at once.
      latest.current.transcript.flushBuffer()

      if (!stopSucceeded) {
        setStatus('idle')
      } else {
        try {
          await save()
        } catch (error) {
          const message = messageOf(error) || 'Unknown error'
          setStatus('error', message)
          toast.error(i18n.t('toast.failedToSave', 'Failed to save meeting'), { description: message })
          throw error
        }
      }
      latest.current.sidebar.setIsMeetingActive(false)
      latest.current.setIsRecordingDisabled(false)
    } catch (error) {
      latest.current.recording.setStatus('error', messageOf(error) || 'Unknown error')
      latest.current.setIsRecordingDisabled(false)
    } finally {
      tellWhatWasLost()
      if (latest.current.account.currentRecordingAppointmentId === appointmentAtStart) {
        latest.current.account.setCurrentRecordingAppointmentId(null)
      }
      inProgress.current = false
      flowRunning = false
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  const setIsStopping = useCallback((stopping: boolean) => {
    latest.current.recording.setStatus(stopping ? 'stopping' : 'idle')
  }, [])

  return {
    handleRecordingStop,
    isStopping: recording.isStopping,
    isProcessingTranscript: recording.isProcessing,
    isSavingTranscript: recording.isSaving,
    summaryStatus: recording.isProcessing ? ('processing' as const) : ('idle' as const),
    setIsStopping,
  }
}

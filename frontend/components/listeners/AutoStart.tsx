'use client'

import { useCallback, useEffect, useRef } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import type { CalendarStartRequest } from '@/components/frame/useStartNotesHandoff'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { useParvolen } from '@/contexts/ParvolenContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useSidebar } from '@/contexts/SidebarContext'
import { useTranscripts } from '@/contexts/TranscriptContext'
import { WindowEvents } from '@/lib/events'
import { fillPendingMeetingLink, setPendingCalendarLink } from '@/lib/pendingCalendarLink'
import type { SpeakerNames } from '@/lib/transcriptText'
import { messageOf } from '@/lib/utils'
import { ListenerSet } from '@/services/coreEvents'
import { notificationService } from '@/services/notificationService'
import { parvolenService, type SchedulerMeeting } from '@/services/parvolenService'
import { recordingService } from '@/services/recordingService'
import { parakeetService } from '@/services/parakeetService'
import { transcriptionModelService } from '@/services/transcriptionModelService'
import { windowService } from '@/services/windowService'

export const PENDING_RESTORE_KEY = 'speakerNamesPendingRestore'
export const RESTORE_DELAY_MS = 15_000
const TAG = '[AutoStart]'

type StartMode = 'automatic' | 'calendarPrompt'
type StartRequest = SchedulerMeeting & { meetingLink?: string | null }

// The remote side named after the attendees: the one name, or the first and how many others.
export function remoteNameFor(attendees: string[]): string {
  return attendees.length === 1 ? attendees[0] : `${attendees[0]} +${attendees.length - 1}`
}

export function contextBiasFor(title: string, attendees: string[]): string {
  return [title, ...attendees].filter((part) => part && part.trim()).join(', ')
}

// Local engines need a model on disk; other providers answer for themselves.
async function modelReady(provider: string): Promise<boolean> {
  try {
    if (provider === 'localWhisper') return (await transcriptionModelService.whisperHasAvailableModels()) === true
    if (provider === 'parakeet') return (await parakeetService.hasAvailableModels()) === true
    return true
  } catch {
    return false
  }
}

const shift = (text: string, ms: number) => {
  const date = new Date(text)
  return Number.isNaN(date.getTime()) ? null : new Date(date.getTime() + ms).toISOString()
}

function readPendingRestore(): SpeakerNames | null {
  const text = localStorage.getItem(PENDING_RESTORE_KEY)
  if (!text) return null
  const value = JSON.parse(text) as Partial<SpeakerNames> | null
  return value && typeof value.you === 'string' && value.you && typeof value.remote === 'string' && value.remote
    ? { you: value.you, remote: value.remote }
    : null
}

function removePendingRestore() {
  try {
    localStorage.removeItem(PENDING_RESTORE_KEY)
  } catch {
    // storage unavailable: nothing to remove
  }
}

// Starts recordings for calendar events: by itself when the scheduler says an appointment starts, from the
// prompt toast, and for every "parvolen-record-calendar-event" of the interface.
export function AutoStart() {
  const { t } = useTranslation()
  const recording = useRecordingState()
  const { clearTranscripts, setMeetingTitle } = useTranscripts()
  const { setIsMeetingActive } = useSidebar()
  const { selectedDevices, speakerNames, setSpeakerNames } = usePreferences()
  const { transcriptModelConfig } = useModelConfig()
  const { isConnected, autoStartEnabled, setCurrentRecordingAppointmentId } = useParvolen()

  const starting = useRef(false)
  const saved = useRef<SpeakerNames | null>(null)
  const latest = useRef({ recording, speakerNames, selectedDevices, provider: transcriptModelConfig.provider, autoStartEnabled })
  latest.current = { recording, speakerNames, selectedDevices, provider: transcriptModelConfig.provider, autoStartEnabled }

  const start = useCallback(
    async (request: StartRequest, mode: StartMode) => {
      const { recording: state } = latest.current
      if (state.isRecording || starting.current) return console.log(`${TAG} Already recording, skipping calendar start`)
      if (state.status === 'stopping' || state.status === 'processing')
        return console.log(`${TAG} Recording is stopping/processing, skipping calendar start`)
      starting.current = true
      try {
        if (!(await modelReady(latest.current.provider))) {
          toast.error(t('parvolen.calendarPromptNoModel', 'Cannot start recording: no transcription model is ready'), {
            description: t('parvolen.calendarPromptNoModelDesc', 'Please download a transcription model in settings.'),
            duration: 7000,
          })
          return
        }
        const attendees = request.attendeeNames ?? []
        const before = latest.current.speakerNames
        let renamed = false
        try {
          if (attendees.length > 0) {
            saved.current = before
            try {
              localStorage.setItem(PENDING_RESTORE_KEY, JSON.stringify(before))
            } catch {
              // the in-memory copy still restores them
            }
            setSpeakerNames({ you: before.you, remote: remoteNameFor(attendees) })
            renamed = true
          }
          setMeetingTitle(request.title)
          state.setStatus('starting', mode === 'automatic' ? 'Auto-starting recording...' : 'Starting calendar recording...')
          const devices = latest.current.selectedDevices
          await recordingService.startRecordingWithDevices(devices.micDevice ?? null, devices.systemDevice ?? null, request.title)
          const bias = contextBiasFor(request.title, attendees)
          if (bias) recordingService.setContextBias(bias).catch((error) => console.warn(`${TAG} Context bias not set:`, error))
          clearTranscripts()
          setIsMeetingActive(true)
          setCurrentRecordingAppointmentId(request.appointmentId ?? null)
          setPendingCalendarLink(request.eventKey, request.meetingLink ?? null)
          if (!('meetingLink' in request)) void lookUpMeetingLink(request)
          recordingService
            .setScheduledEnd(request.endTime)
            .catch((error) => console.warn(`${TAG} Scheduled end not set for auto-stop:`, error))
          toast.success(
            mode === 'automatic'
              ? t('parvolen.recordingAutoStarted', 'Recording auto-started')
              : t('parvolen.calendarRecordingStarted', 'Recording started'),
            {
              description: t('parvolen.calendarRecordingStartedDesc', 'Recording “{{title}}” with {{count}} attendee(s)', {
                title: request.title,
                count: attendees.length,
              }),
              duration: 5000,
            },
          )
        } catch (error) {
          // A start that never happened leaves the names as they were, not waiting for a recording's end.
          if (renamed) {
            setSpeakerNames(before)
            saved.current = null
            removePendingRestore()
          }
          latest.current.recording.setStatus('error', 'Failed to start recording')
          toast.error(t('parvolen.calendarRecordingFailed', 'Recording could not be started'), { description: messageOf(error) })
        }
      } finally {
        starting.current = false
      }
    },
    [t, setSpeakerNames, setMeetingTitle, clearTranscripts, setIsMeetingActive, setCurrentRecordingAppointmentId],
  )

  // The interface's own requests: calendar pages, the tray, the workspace, the contact card.
  useEffect(() => {
    const onRequest = (event: Event) => {
      const request = (event as CustomEvent<CalendarStartRequest>).detail
      if (request) void start(request, 'calendarPrompt')
    }
    window.addEventListener(WindowEvents.recordCalendarEvent, onRequest)
    return () => window.removeEventListener(WindowEvents.recordCalendarEvent, onRequest)
  }, [start])

  // The scheduler's events, while signed in.
  useEffect(() => {
    if (!isConnected) return
    const listeners = new ListenerSet()
    const autoOn = () => latest.current.autoStartEnabled
    void listeners.add(
      parvolenService.onSchedulerEvent('parvolen-meeting-approaching', (meeting) => {
        if (!meeting || !autoOn()) return
        toast.info('Meeting starting soon', {
          description: `"${meeting.title}" starts in ~1 minute. Auto-recording will begin.`,
          duration: 10_000,
        })
      }),
    )
    void listeners.add(
      parvolenService.onSchedulerEvent('parvolen-calendar-meeting-prompt', (meeting) => {
        if (meeting) void prompt(meeting)
      }),
    )
    void listeners.add(
      parvolenService.onSchedulerEvent('parvolen-meeting-starting', (meeting) => {
        if (!meeting) return
        if (!autoOn()) return console.log(`${TAG} Auto-start disabled, skipping`)
        void start(meeting, 'automatic')
      }),
    )
    void listeners.add(
      parvolenService.onSchedulerEvent('parvolen-meeting-ending', (meeting) => {
        if (!meeting) return
        toast.info('Meeting ending', {
          description: `"${meeting.title}" scheduled end time reached. You can stop recording when ready.`,
          duration: 15_000,
        })
      }),
    )
    parvolenService.startScheduler().catch((error) => console.log(`${TAG} Scheduler start skipped:`, error))

    const prompt = async (meeting: SchedulerMeeting) => {
      let seen = true
      try {
        const [visible, focused] = await Promise.all([windowService.isVisible(), windowService.isFocused()])
        seen = visible && focused
      } catch (error) {
        console.warn(`${TAG} Could not determine window visibility:`, error)
      }
      const startDate = new Date(meeting.startTime)
      const time = Number.isNaN(startDate.getTime())
        ? ''
        : startDate.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })
      const title = t('parvolen.calendarPromptTitle', 'Calendar event starting')
      if (!seen) {
        try {
          let granted = await notificationService.isPermissionGranted()
          if (!granted) granted = (await notificationService.requestPermission()) === 'granted'
          if (granted)
            await notificationService.notifyWith({
              title,
              body: t('parvolen.calendarNativeNotification', '“{{title}}” starts at {{time}}. Open parvolen log to start recording.', {
                title: meeting.title,
                time,
              }),
              group: 'calendar-meetings',
              extra: { eventKey: meeting.eventKey },
            })
        } catch (error) {
          console.warn(`${TAG} Could not show native calendar notification:`, error)
        }
      }
      const id = toast.info(title, {
        description: t('parvolen.calendarPromptDescription', '“{{title}}” starts at {{time}}. Start recording?', {
          title: meeting.title,
          time,
        }),
        duration: Infinity,
        action: {
          label: t('parvolen.calendarPromptStart', 'Start recording'),
          onClick: () => {
            toast.dismiss(id)
            void start(meeting, 'calendarPrompt')
          },
        },
      })
    }
    return () => listeners.dispose()
  }, [isConnected, start, t])

  // Names go back 15 s after the recording ends, unless a new start saved others meanwhile.
  useEffect(() => {
    if (recording.isRecording || !saved.current) return
    const waiting = saved.current
    const timer = setTimeout(() => {
      if (saved.current !== waiting) return
      saved.current = null
      setSpeakerNames(waiting)
      removePendingRestore()
      console.log(`${TAG} Restored previous speaker names`)
    }, RESTORE_DELAY_MS)
    return () => clearTimeout(timer)
  }, [recording.isRecording, setSpeakerNames])

  // A window reloaded after such a recording ended gets the earlier names back from storage.
  const recovered = useRef(false)
  useEffect(() => {
    if (recovered.current || latest.current.recording.isRecording) return
    recovered.current = true
    try {
      const names = readPendingRestore()
      if (names) {
        setSpeakerNames(names)
        console.log(`${TAG} Recovered speaker names after interrupted restore`)
      }
      localStorage.removeItem(PENDING_RESTORE_KEY)
    } catch {
      // unreadable storage: nothing to recover
    }
  }, [setSpeakerNames])

  return null
}

async function lookUpMeetingLink(request: StartRequest) {
  const start = shift(request.startTime, -60_000)
  const end = shift(request.endTime, 60_000)
  if (!start || !end) return
  try {
    const events = await parvolenService.calendarEvents(start, end, [], null)
    const event = events.find((candidate) => candidate.eventKey === request.eventKey)
    if (event?.meetingLink) fillPendingMeetingLink(request.eventKey, event.meetingLink)
  } catch (error) {
    console.warn(`${TAG} Meeting link not found:`, error)
  }
}

import { act, fireEvent, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import { contextBiasFor, PENDING_RESTORE_KEY, remoteNameFor } from '@/components/listeners/AutoStart'
import { sendWindowEvent, WindowEvents } from '@/lib/events'

import { core } from '../fakeCore'
import { advance, mountWindow, quietConsole, readyCore, settle, useFakeClock } from './harness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const storedNames = () => JSON.parse(localStorage.getItem('speakerNames') ?? 'null')
const request = (attendeeNames: string[], more: Record<string, unknown> = {}) => ({
  eventKey: 'ev-1',
  appointmentId: 'ap-1',
  title: 'Weekly',
  startTime: '2026-03-14T09:00:00Z',
  endTime: '2026-03-14T09:30:00Z',
  attendeeNames,
  origin: 'parvolen',
  eventType: 'calendar-start',
  meetingLink: 'https://meet.example/weekly',
  ...more,
})
const meeting = { eventKey: 'ev-1', appointmentId: 'ap-1', title: 'Weekly', startTime: '2026-03-14T09:06:00Z', endTime: '2026-03-14T09:30:00Z', attendeeNames: ['Ana'], origin: 'local' }

function signedIn(autoStart = true) {
  core
    .on('parvolen_get_status', { connected: true, userEmail: 'ann@example.com', userName: 'Ann Lee', error: null })
    .on('parvolen_get_auto_start', autoStart)
    .on('parvolen_modules_prewarm', null)
    .on('parvolen_refresh_appointments', [])
    .on('parvolen_module_badges', null)
    .on('parvolen_start_scheduler', null)
}

const recordingState = (isRecording: boolean) => ({
  is_recording: isRecording,
  is_paused: false,
  is_active: isRecording,
  recording_duration: isRecording ? 1 : null,
  active_duration: isRecording ? 1 : null,
  total_pause_duration: 0,
  current_pause_duration: null,
})

beforeEach(() => {
  useFakeClock()
  quietConsole()
  localStorage.clear()
  readyCore()
  core
    .on('transcription_set_context_bias', null)
    .on('auto_stop_set_scheduled_end', null)
    .on('plugin:window|is_visible', true)
    .on('plugin:window|is_focused', true)
    .on('plugin:notification|is_permission_granted', true)
    .on('plugin:notification|notify', null)
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('names for the remote side', () => {
  test.each([
    [['Ana'], 'Ana'],
    [['Ana', 'Ben'], 'Ana +1'],
    [['Ana', 'Ben', 'Cem'], 'Ana +2'],
  ])('%j → %j', (names, remote) => expect(remoteNameFor(names)).toBe(remote))

  test.each([
    ['Weekly', ['Ana', 'Ben', 'Cem'], 'Weekly, Ana, Ben, Cem'],
    ['Weekly', [], 'Weekly'],
    ['', [' ', 'Ana'], 'Ana'],
  ])('bias of %j with %j is %j', (title, names, bias) => expect(contextBiasFor(title, names)).toBe(bias))
})

describe('a calendar start', () => {
  test('Weekly with Ana, Ben and Cem: remote "Ana +2", the bias, the scheduled end; a second request meanwhile is dropped', async () => {
    let started: () => void = () => {}
    core.on('start_recording_with_devices_and_meeting', () => new Promise<null>((resolve) => (started = () => resolve(null))))
    await mountWindow(<div />)
    act(() => sendWindowEvent(WindowEvents.recordCalendarEvent, request(['Ana', 'Ben', 'Cem'])))
    await settle()
    act(() => sendWindowEvent(WindowEvents.recordCalendarEvent, request(['Ana'], { title: 'Other' })))
    await settle()
    expect(core.callsOf('start_recording_with_devices_and_meeting')).toEqual([
      { micDeviceName: null, systemDeviceName: null, meetingName: 'Weekly' },
    ])
    expect(storedNames()).toEqual({ you: 'You', remote: 'Ana +2' })
    expect(JSON.parse(localStorage.getItem(PENDING_RESTORE_KEY) ?? 'null')).toEqual({ you: 'You', remote: 'Remote' })
    started()
    await settle()
    expect(core.callsOf('transcription_set_context_bias')).toEqual([{ context: 'Weekly, Ana, Ben, Cem' }])
    expect(core.callsOf('auto_stop_set_scheduled_end')).toEqual([{ endTime: '2026-03-14T09:30:00Z' }])
    expect(screen.getByText('Recording “Weekly” with 3 attendee(s)')).toBeInTheDocument()
    expect(core.callsOf('parvolen_get_calendar_events')).toEqual([])
  })

  test('without attendees the names stay and the bias is the title', async () => {
    await mountWindow(<div />)
    act(() => sendWindowEvent(WindowEvents.recordCalendarEvent, request([])))
    await settle()
    expect(core.callsOf('transcription_set_context_bias')).toEqual([{ context: 'Weekly' }])
    expect(localStorage.getItem(PENDING_RESTORE_KEY)).toBeNull()
    expect(localStorage.getItem('speakerNames')).toBeNull()
  })

  test('a start the core refuses puts the names back at once and forgets the restore', async () => {
    core.fail('start_recording_with_devices_and_meeting', 'No microphone found')
    await mountWindow(<div />)
    act(() => sendWindowEvent(WindowEvents.recordCalendarEvent, request(['Ana', 'Ben'])))
    await settle()
    expect(screen.getByText('Recording could not be started')).toBeInTheDocument()
    expect(screen.getByText('No microphone found')).toBeInTheDocument()
    expect(storedNames()).toEqual({ you: 'You', remote: 'Remote' })
    expect(localStorage.getItem(PENDING_RESTORE_KEY)).toBeNull()
  })

  test('no model ready: the toast, and nothing starts', async () => {
    core.on('parakeet_has_available_models', false)
    await mountWindow(<div />)
    act(() => sendWindowEvent(WindowEvents.recordCalendarEvent, request(['Ana'])))
    await settle()
    expect(screen.getByText('Cannot start recording: no transcription model is ready')).toBeInTheDocument()
    expect(core.callsOf('start_recording_with_devices_and_meeting')).toEqual([])
    expect(localStorage.getItem('speakerNames')).toBeNull()
  })

  test('a request without a link looks it up around its times', async () => {
    core.on('parvolen_get_calendar_events', [])
    await mountWindow(<div />)
    const { meetingLink: _, ...withoutLink } = request([])
    act(() => sendWindowEvent(WindowEvents.recordCalendarEvent, withoutLink))
    await settle()
    expect(core.callsOf('parvolen_get_calendar_events')).toEqual([
      { start: '2026-03-14T08:59:00.000Z', end: '2026-03-14T09:31:00.000Z', userIds: [], people: null },
    ])
  })
})

describe('the scheduler', () => {
  test('with auto-start off: no recording and no approaching toast, but the prompt toast', async () => {
    signedIn(false)
    await mountWindow(<div />)
    await settle()
    expect(core.callsOf('parvolen_start_scheduler')).toEqual([{}])
    act(() => core.fire('parvolen-meeting-approaching', meeting))
    act(() => core.fire('parvolen-meeting-starting', meeting))
    await settle()
    expect(screen.queryByText('Meeting starting soon')).toBeNull()
    expect(core.callsOf('start_recording_with_devices_and_meeting')).toEqual([])
    act(() => core.fire('parvolen-calendar-meeting-prompt', meeting))
    await settle()
    expect(screen.getByText('Calendar event starting')).toBeInTheDocument()
    expect(core.callsOf('plugin:notification|notify')).toEqual([])
  })

  test('an appointment that starts records by itself when auto-start is on', async () => {
    signedIn(true)
    await mountWindow(<div />)
    await settle()
    act(() => core.fire('parvolen-meeting-approaching', meeting))
    await settle()
    expect(screen.getByText('"Weekly" starts in ~1 minute. Auto-recording will begin.')).toBeInTheDocument()
    act(() => core.fire('parvolen-meeting-starting', meeting))
    await settle()
    expect(core.callsOf('start_recording_with_devices_and_meeting')).toHaveLength(1)
    expect(screen.getByText('Recording auto-started')).toBeInTheDocument()
  })

  test('a prompt while the window is hidden: one notification and a toast that stays until "Start recording"', async () => {
    signedIn(true)
    core.on('plugin:window|is_visible', false)
    await mountWindow(<div />)
    await settle()
    act(() => core.fire('parvolen-calendar-meeting-prompt', meeting))
    await settle()
    expect(core.callsOf('plugin:notification|notify')).toHaveLength(1)
    expect(core.callsOf('plugin:notification|notify')[0]).toMatchObject({ title: 'Calendar event starting', group: 'calendar-meetings' })
    await advance(120_000)
    act(() => void fireEvent.click(screen.getByRole('button', { name: 'Start recording' })))
    await settle()
    expect(core.callsOf('start_recording_with_devices_and_meeting')).toHaveLength(1)
    expect(screen.getByText('Recording started')).toBeInTheDocument()
  })
})

describe('restoring the names', () => {
  test('15 s after the recording ends the names come back', async () => {
    let recording = false
    core.on('get_recording_state', () => recordingState(recording)).on('is_recording', () => recording)
    core.on('start_recording_with_devices_and_meeting', () => {
      recording = true
      return null
    })
    await mountWindow(<div />)
    act(() => sendWindowEvent(WindowEvents.recordCalendarEvent, request(['Ana'])))
    await settle()
    act(() => core.fire('recording-started', {}))
    await advance(1000)
    expect(storedNames()).toEqual({ you: 'You', remote: 'Ana' })
    recording = false
    act(() => core.fire('recording-stopped', {}))
    await advance(1000)
    await advance(13_000)
    expect(storedNames()).toEqual({ you: 'You', remote: 'Ana' })
    await advance(1500)
    expect(storedNames()).toEqual({ you: 'You', remote: 'Remote' })
    expect(localStorage.getItem(PENDING_RESTORE_KEY)).toBeNull()
  })

  test('after a reload the earlier names come back from storage', async () => {
    localStorage.setItem('speakerNames', JSON.stringify({ you: 'Me', remote: 'Ana' }))
    localStorage.setItem(PENDING_RESTORE_KEY, JSON.stringify({ you: 'Me', remote: 'Them' }))
    await mountWindow(<div />)
    expect(storedNames()).toEqual({ you: 'Me', remote: 'Them' })
    expect(localStorage.getItem(PENDING_RESTORE_KEY)).toBeNull()
  })
})

import { act, fireEvent, screen } from '@testing-library/react'
import { beforeEach, describe, expect, test } from 'vitest'
import { vi } from 'vitest'

import RecordPage from '@/app/page'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useTranscripts } from '@/contexts/TranscriptContext'
import { chooseAppointment, diarizationSpeakers, useRecordingStop } from '@/hooks/useRecordingStop'
import { setPendingCalendarLink, fillPendingMeetingLink, takePendingCalendarLink } from '@/lib/pendingCalendarLink'

import { core } from '../fakeCore'
import { advance, mountWindow, quietConsole, readyCore, saves, segmentUpdate, settle, useFakeClock } from './harness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

// Stands in for the record page: its own mount of the stop flow beside the root layout's.
const probe: {
  stop?: (ok?: boolean) => Promise<void>
  transcript?: ReturnType<typeof useTranscripts>
  recording?: ReturnType<typeof useRecordingState>
  pageFlag: boolean[]
  startDisabled: boolean[]
} = { pageFlag: [], startDisabled: [] }

function Probe() {
  const { handleRecordingStop } = useRecordingStop(
    (v) => probe.pageFlag.push(v),
    (v) => probe.startDisabled.push(v),
  )
  probe.stop = handleRecordingStop
  probe.transcript = useTranscripts()
  probe.recording = useRecordingState()
  return null
}

async function recordTwoSegments() {
  act(() => core.fire('recording-started', { message: 'Recording started', devices: [], workers: 1 }))
  await settle()
  act(() => {
    core.fire('transcript-update', segmentUpdate(1, 'Hello there', 'You'))
    core.fire('transcript-update', segmentUpdate(2, 'Hi back', 'Remote'))
  })
  await advance(20)
  expect(probe.transcript?.transcripts).toHaveLength(2)
}

async function coreStopped(
  meetingName: string | null = 'Weekly sync',
  folder: string | null = '/rec/Weekly sync',
  lost: { chunks_lost?: number; save_error?: string | null } = {},
) {
  act(() =>
    core.fire('recording-stopped', {
      message: 'Recording stopped - frontend will save after all transcripts received',
      folder_path: folder,
      meeting_name: meetingName,
      ...lost,
    }),
  )
  await settle()
}

beforeEach(() => {
  useFakeClock()
  quietConsole()
  readyCore()
  probe.pageFlag = []
  probe.startDisabled = []
})

describe('stop and save flow', () => {
  test('a zero transcription status saves about 4.5 s after the stop, then opens the meeting', async () => {
    const { record } = await mountWindow(<Probe />)
    await recordTwoSegments()
    await coreStopped()
    let finished = false
    act(() => void probe.stop!(true).then(() => (finished = true)))
    await advance(4_400)
    expect(saves()).toHaveLength(0)
    expect(probe.recording?.status).toBe('processing')
    expect(probe.recording?.statusMessage).toBe('Flushing transcript buffer...')
    await advance(200)
    expect(saves()).toHaveLength(1)
    expect(saves()[0]).toMatchObject({ meetingTitle: 'Weekly sync', folderPath: '/rec/Weekly sync' })
    expect(finished).toBe(true)
    expect(probe.recording?.status).toBe('completed')
    expect(probe.pageFlag).toEqual([false])
    expect(probe.startDisabled).toEqual([true, false])
    expect(window.sessionStorage.getItem('last_recording_folder_path')).toBeNull()
    expect(core.callsOf('source_check_meeting')).toEqual([{ meetingId: 'meeting-1' }])
    await advance(2_000)
    expect(record.pushed).toContain('/meeting-details?id=meeting-1&source=recording')
    expect(probe.recording?.status).toBe('idle')
    expect(probe.transcript?.transcripts).toEqual([])
  })

  test('without a name from the core and an empty title the meeting is "New Meeting"', async () => {
    await mountWindow(<Probe />)
    act(() => probe.transcript!.setMeetingTitle(''))
    await coreStopped(null, null)
    act(() => void probe.stop!(true))
    await advance(5_000)
    expect(saves()).toEqual([{ meetingTitle: 'New Meeting', transcripts: [], folderPath: null }])
  })

  test.each([
    ['configured names', { you: 'Anna', remote: 'Guests' }, ['Anna', 'Guests']],
    ['the defaults', null, ['You', 'Remote']],
  ])('"You" and "Remote" are saved under %s', async (_, names, expected) => {
    if (names) window.localStorage.setItem('speakerNames', JSON.stringify(names))
    await mountWindow(<Probe />)
    await recordTwoSegments()
    await coreStopped()
    act(() => void probe.stop!(true))
    await advance(5_000)
    const saved = saves()[0].transcripts as Array<{ text: string; speaker: string }>
    expect(saved.map((s) => [s.text, s.speaker])).toEqual([
      ['Hello there', expected[0]],
      ['Hi back', expected[1]],
    ])
  })

  // A full disk or an unreachable transcription service: the meeting is saved with what was kept, and the
  // page says what is missing, once.
  test.each([
    [
      'files not saved in full',
      { chunks_lost: 0, save_error: 'The last 40 seconds of audio could not be saved: No space left on device' },
      ['The last 40 seconds of audio could not be saved: No space left on device'],
    ],
    ['segments without text', { chunks_lost: 3, save_error: null }, ['3 transcript segments could not be transcribed']],
    [
      'both',
      { chunks_lost: 1, save_error: 'Failed to save transcripts: No space left on device' },
      [
        'Failed to save transcripts: No space left on device',
        '1 transcript segment could not be transcribed and is missing',
      ],
    ],
  ])('a stop that lost %s still saves the meeting and says what is missing', async (_, lost, texts) => {
    await mountWindow(<Probe />)
    await recordTwoSegments()
    await coreStopped('Weekly sync', '/rec/Weekly sync', lost)
    act(() => void probe.stop!(true))
    await advance(5_000)
    expect(saves()).toHaveLength(1)
    expect(saves()[0].transcripts).toHaveLength(2)
    expect(screen.getByText('Part of the recording is missing')).toBeInTheDocument()
    for (const text of texts) expect(screen.getByText(new RegExp(text))).toBeInTheDocument()
    await advance(3_000)
    act(() => void probe.stop!(true))
    await advance(6_000)
    expect(screen.getAllByText('Part of the recording is missing')).toHaveLength(1)
  })

  test('a stop that kept everything says nothing is missing', async () => {
    await mountWindow(<Probe />)
    await recordTwoSegments()
    await coreStopped('Weekly sync', '/rec/Weekly sync', { chunks_lost: 0, save_error: null })
    act(() => void probe.stop!(true))
    await advance(5_000)
    expect(saves()).toHaveLength(1)
    expect(screen.queryByText('Part of the recording is missing')).toBeNull()
  })

  test('a failed stop saves nothing, keeps the transcript and returns to idle', async () => {
    await mountWindow(<Probe />)
    await recordTwoSegments()
    await coreStopped()
    act(() => void probe.stop!(false))
    await advance(10_000)
    expect(saves()).toHaveLength(0)
    expect(probe.recording?.status).toBe('idle')
    expect(probe.transcript?.transcripts).toHaveLength(2)
  })

  test('a second call while the flow runs does nothing', async () => {
    await mountWindow(<Probe />)
    await recordTwoSegments()
    await coreStopped()
    act(() => {
      void probe.stop!(true)
      void probe.stop!(true)
    })
    await advance(10_000)
    expect(saves()).toHaveLength(1)
    expect(core.callsOf('get_transcription_status')).toHaveLength(1)
  })

  test.each([
    ['the page', 'page'],
    ['the tray', 'tray'],
    ['an automatic stop', 'auto'],
    ['the page and an automatic stop racing it', 'both'],
  ])('a stop from %s saves once although the flow is mounted twice', async (_, how) => {
    await mountWindow(<Probe />)
    await recordTwoSegments()
    await coreStopped()
    act(() => {
      if (how === 'page' || how === 'both') void probe.stop!(true)
      if (how === 'auto' || how === 'both')
        core.fire('recording-auto-stopped', { reason: 'silence', silence_seconds: 300 })
      if (how !== 'page') core.fire('recording-stop-complete', true)
    })
    await advance(10_000)
    expect(saves()).toHaveLength(1)
  })

  test('queued chunks are reported and after 60 s the flow saves without the grace wait', async () => {
    core.on('get_transcription_status', { chunks_in_queue: 3, is_processing: true, last_activity_ms: 100 })
    await mountWindow(<Probe />)
    await recordTwoSegments()
    await coreStopped()
    act(() => void probe.stop!(true))
    await advance(1_000)
    expect(probe.recording?.statusMessage).toBe('Processing 3 remaining chunks...')
    await advance(59_000)
    expect(saves()).toHaveLength(0)
    await advance(600)
    expect(saves()).toHaveLength(1)
    expect(core.callsOf('get_transcription_status')).toHaveLength(120)
    await advance(3_000)
  })

  test('the pending calendar link goes to the saved meeting; a stop that saves nothing keeps it', async () => {
    await mountWindow(<Probe />)
    setPendingCalendarLink('cal:1', 'https://meet.example/x')
    await recordTwoSegments()
    await coreStopped()
    act(() => void probe.stop!(false))
    await advance(6_000)
    expect(core.callsOf('api_set_meeting_calendar_event')).toEqual([])
    act(() => void probe.stop!(true))
    await advance(6_000)
    expect(core.callsOf('api_set_meeting_calendar_event')).toEqual([
      { meetingId: 'meeting-1', eventKey: 'cal:1', meetingLink: 'https://meet.example/x' },
    ])
    expect(takePendingCalendarLink()).toBeNull()
    await advance(3_000)
  })

  test('a recording started within 2 s of the save keeps its page and its rows', async () => {
    const { record } = await mountWindow(
      <>
        <RecordPage />
        <Probe />
      </>,
    )
    await recordTwoSegments()
    fireEvent.click(screen.getByRole('button', { name: 'Stop recording' }))
    await coreStopped()
    await advance(5_000)
    expect(saves()).toHaveLength(1)
    expect(probe.recording?.status).toBe('completed')

    await advance(1_000)
    fireEvent.click(screen.getByRole('button', { name: 'Start recording' }))
    await settle()
    expect(core.callsOf('start_recording_with_devices_and_meeting')).toHaveLength(1)
    act(() => core.fire('recording-started', { message: 'Recording started', devices: [], workers: 1 }))
    act(() => core.fire('transcript-update', segmentUpdate(1, 'Second meeting', 'You')))
    await advance(3_000)
    expect(record.pushed.filter((href) => href.startsWith('/meeting-details'))).toEqual([])
    expect(probe.recording?.status).toBe('recording')
    expect(probe.transcript?.transcripts.map((s) => s.text)).toEqual(['Second meeting'])
  })

  test('a failing save sets the error and keeps the transcript for recovery', async () => {
    core.fail('api_save_transcript', 'Failed to save transcript: disk full')
    await mountWindow(<Probe />)
    await recordTwoSegments()
    await coreStopped()
    act(() => void probe.stop!(true))
    await advance(5_000)
    expect(probe.recording?.status).toBe('error')
    expect(probe.recording?.statusMessage).toBe('Failed to save transcript: disk full')
    expect(probe.transcript?.transcripts).toHaveLength(2)
    expect(probe.startDisabled).toEqual([true, false])
  })
})

describe('pending calendar link', () => {
  test.each([
    ['the same event', 'A', 'https://meet/a'],
    ['another event', 'B', null],
  ])('a link filled for %s', (_, filledFor, link) => {
    setPendingCalendarLink('A')
    fillPendingMeetingLink(filledFor, 'https://meet/a')
    expect(takePendingCalendarLink()).toEqual({ eventKey: 'A', meetingLink: link })
    expect(takePendingCalendarLink()).toBeNull()
  })
})

describe('appointment of a saved recording', () => {
  const meeting = (appointmentId: string | null, isCurrent: boolean, attendeeNames: string[] = []) => ({
    eventKey: `event-${appointmentId}`,
    appointmentId,
    title: 't',
    startTime: '',
    endTime: '',
    attendeeNames,
    origin: 'parvolen',
    minutesUntilStart: 0,
    isCurrent,
    coveredByNotetaker: false,
  })

  test('the bound appointment first, else the first current one with an id', () => {
    const list = [meeting(null, true), meeting('a1', false), meeting('a2', true), meeting('a3', true)]
    expect(chooseAppointment(list, 'a1')?.appointmentId).toBe('a1')
    expect(chooseAppointment(list, 'gone')?.appointmentId).toBe('a2')
    expect(chooseAppointment(list, null)?.appointmentId).toBe('a2')
    expect(chooseAppointment([meeting('a1', false)], null)).toBeUndefined()
  })

  test.each([
    [null, ['Ann', 'Bo'], 3],
    [4, ['Ann', 'Bo'], 4],
    [null, [], undefined],
  ])('expected %s with attendees %j asks for %s speakers', (expected, attendees, speakers) => {
    expect(diarizationSpeakers(expected, attendees)).toBe(speakers)
  })
})

import { act, fireEvent, screen } from '@testing-library/react'
import { beforeEach, describe, expect, test } from 'vitest'
import { vi } from 'vitest'

import RecordPage from '@/app/page'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useTranscripts } from '@/contexts/TranscriptContext'
import { chooseAppointment, diarizationSpeakers, STOP_EVENT_WAIT_MS, useRecordingStop } from '@/hooks/useRecordingStop'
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
  // Every row of a stop comes before its "recording-stopped" event on the one event stream: once the flow has
  // the stop's answer and that event it saves at once and opens the meeting, with no wait of its own. A row
  // still in the live buffer's reordering (it came with the event) is saved too. Without the event the flow
  // saves what it has after a bounded wait.
  test.each([
    ['came before the stop answered', 'before', 0],
    ['comes 300 ms after the stop answered', 'after', 300],
    ['never comes', 'never', STOP_EVENT_WAIT_MS],
  ])('the stop event %s: the meeting is saved, then opened at once', async (_, when, savedAt) => {
    const { record } = await mountWindow(<Probe />)
    await recordTwoSegments()
    const stopped = () => {
      act(() => core.fire('transcript-update', segmentUpdate(4, 'Last word', 'You', 4)))
      act(() => core.fire('transcript-update', segmentUpdate(3, 'Said late', 'Remote', 3)))
      return coreStopped()
    }
    if (when === 'before') await stopped()
    let finished = false
    act(() => void probe.stop!(true).then(() => (finished = true)))
    if (savedAt > 0) {
      await advance(savedAt - 50)
      expect(saves()).toHaveLength(0)
      expect(probe.recording?.status).toBe('processing')
      if (when === 'after') {
        await advance(50)
        await stopped()
      } else {
        await advance(50)
      }
    }
    await settle()
    expect(saves()).toHaveLength(1)
    expect(finished).toBe(true)
    if (when === 'never') {
      expect(saves()[0]).toMatchObject({ folderPath: null })
      expect((saves()[0].transcripts as Array<{ text: string }>).map((row) => row.text)).toEqual(['Hello there', 'Hi back'])
    } else {
      expect(saves()[0]).toMatchObject({ meetingTitle: 'Weekly sync', folderPath: '/rec/Weekly sync' })
      expect((saves()[0].transcripts as Array<{ text: string }>).map((row) => row.text)).toEqual([
        'Hello there',
        'Hi back',
        'Said late',
        'Last word',
      ])
    }
    expect(record.pushed).toEqual(['/meeting-details?id=meeting-1&source=recording'])
    expect(probe.recording?.status).toBe('idle')
    expect(probe.transcript?.transcripts).toEqual([])
    await advance(50)
    expect(screen.getByText('Recording saved')).toBeInTheDocument()
    expect(probe.pageFlag).toEqual([false])
    expect(probe.startDisabled).toEqual([true, false])
    expect(window.sessionStorage.getItem('last_recording_folder_path')).toBeNull()
    expect(core.callsOf('source_check_meeting')).toEqual([{ meetingId: 'meeting-1' }])
    // The title is read back from the meeting's own row, not with all of its transcript.
    expect(core.commands()).not.toContain('api_get_meeting')
  })

  test('a stop event from before this recording is not its stop: the flow waits for the new one', async () => {
    await mountWindow(<Probe />)
    await coreStopped('Earlier call', '/rec/Earlier call')
    await recordTwoSegments()
    act(() => void probe.stop!(true))
    await advance(1_000)
    expect(saves()).toHaveLength(0)
    await coreStopped('Weekly sync', '/rec/Weekly sync')
    expect(saves()).toHaveLength(1)
    expect(saves()[0]).toMatchObject({ meetingTitle: 'Weekly sync', folderPath: '/rec/Weekly sync' })

    // The next recording's stop does not take this one's event either.
    await recordTwoSegments()
    act(() => void probe.stop!(true))
    await advance(1_000)
    expect(saves()).toHaveLength(1)
    await coreStopped('Second call', '/rec/Second call')
    expect(saves()[1]).toMatchObject({ meetingTitle: 'Second call', folderPath: '/rec/Second call' })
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

  test('queued chunks are reported and after 60 s the flow saves', async () => {
    core.on('get_transcription_status', { chunks_in_queue: 3, is_processing: true, last_activity_ms: 100 })
    await mountWindow(<Probe />)
    await recordTwoSegments()
    await coreStopped()
    act(() => void probe.stop!(true))
    await advance(1_000)
    expect(probe.recording?.statusMessage).toBe('Processing 3 remaining chunks...')
    await advance(58_800)
    expect(saves()).toHaveLength(0)
    await advance(400)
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

  test('Stop on the record page opens the saved meeting as soon as the core has told the stop', async () => {
    const { record } = await mountWindow(
      <>
        <RecordPage />
        <Probe />
      </>,
    )
    await recordTwoSegments()
    fireEvent.click(screen.getByRole('button', { name: 'Stop recording' }))
    await advance(200)
    expect(core.callsOf('stop_recording')).toHaveLength(1)
    expect(saves()).toHaveLength(0)
    await coreStopped()
    expect(saves()).toHaveLength(1)
    expect(saves()[0].transcripts).toHaveLength(2)
    expect(record.pushed).toEqual(['/meeting-details?id=meeting-1&source=recording'])
    expect(probe.recording?.status).toBe('idle')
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

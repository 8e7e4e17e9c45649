import { act, fireEvent, render, screen } from '@testing-library/react'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { AudioLevelBars, barTarget, levelToBar, sideLevel, type LevelSide } from '@/components/recording/AudioLevelBars'
import {
  countWords,
  LiveRecordingView,
  PermissionWarning,
  recordingPhase,
  toDisplaySegment,
} from '@/components/recording/LiveRecordingView'
import { appointmentTime, initials, recordingAppointment } from '@/components/recording/RecordingDetailsPanel'
import { formatElapsed, RecordingStatusBadge } from '@/components/recording/RecordingStatusBadge'
import { behindText } from '@/components/recording/TranscriptionBacklog'
import { TooltipProvider } from '@/components/ui/tooltip'
import { ConfigProvider } from '@/contexts/ConfigContext'
import { ParvolenProvider } from '@/contexts/ParvolenContext'
import { RecordingStateProvider } from '@/contexts/RecordingStateContext'
import { TranscriptProvider, type LiveTranscriptSegment } from '@/contexts/TranscriptContext'
import { platformOf } from '@/hooks/usePlatform'
import i18n from '@/i18n'
import type { UpcomingMeeting } from '@/services/parvolenService'
import type { AudioLevelsPayload } from '@/services/recordingService'

import { core, deferred } from '../fakeCore'

// jsdom renders of the dialogs and lists are slow on a loaded machine; the default 5 s is too tight.
vi.setConfig({ testTimeout: 20_000 })

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

interface CoreScript {
  recording: boolean
  activeDuration: number | null
  recordingDuration: number | null
  provider: string
  model: string
  history: unknown[]
  devices: unknown[]
  mic: string | null
}

const DEFAULTS: CoreScript = {
  recording: true,
  activeDuration: 75,
  recordingDuration: 80,
  provider: 'parakeet',
  model: 'parakeet-tdt-0.6b-v3-int8',
  history: [],
  devices: [{ name: 'Mic', device_type: 'Input' }],
  mic: null,
}

// What the core answers for the view's contexts: its recording state, the transcript so far, the chosen model.
function scriptCore(script: Partial<CoreScript> = {}) {
  const { recording, activeDuration, recordingDuration, provider, model, history, devices, mic } = { ...DEFAULTS, ...script }
  core
    .on('get_recording_state', {
      is_recording: recording,
      is_paused: false,
      is_active: recording,
      recording_duration: recordingDuration,
      active_duration: activeDuration,
      total_pause_duration: 0,
      current_pause_duration: null,
    })
    .on('get_transcript_history', history)
    .on('get_recording_meeting_name', 'Weekly sync')
    .on('api_get_transcript_config', { provider, model, apiKey: null })
    .on('get_recording_preferences', { preferred_mic_device: mic, preferred_system_device: 'Speakers' })
    .on('get_audio_devices', devices)
}

function historySegment(sequence: number, speaker: string, text = `segment number ${sequence}`) {
  return { id: `seg-${sequence}`, text, display_time: '09:00:00', sequence_id: sequence, audio_start_time: sequence, speaker }
}

function segment(sequence: number, extra: Partial<LiveTranscriptSegment> = {}): LiveTranscriptSegment {
  return {
    id: `1000-${sequence}`,
    text: `segment number ${sequence}`,
    timestamp: '09:00:00',
    sequence_id: sequence,
    is_partial: false,
    audio_start_time: sequence,
    speaker: 'You',
    ...extra,
  }
}

async function settle() {
  for (let i = 0; i < 10; i += 1) await act(async () => {})
}

async function renderView(onOpenModal = vi.fn(), isStopping = false) {
  const view = render(
    <RecordingStateProvider>
      <TranscriptProvider>
        <ConfigProvider>
          <ParvolenProvider>
            <TooltipProvider>
              <LiveRecordingView isProcessingStop={false} isStopping={isStopping} onOpenModal={onOpenModal} controls={<button>Stop</button>} />
            </TooltipProvider>
          </ParvolenProvider>
        </ConfigProvider>
      </TranscriptProvider>
    </RecordingStateProvider>,
  )
  await settle()
  return view
}

beforeEach(() => {
  window.localStorage.setItem('speakerNames', JSON.stringify({ you: 'Anna', remote: 'Guests' }))
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('live recording view', () => {
  // The clock stands still: the elapsed time shown is the core's.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] })
  })

  test('while recording without segments: placeholder, badge with elapsed time, no copy button', async () => {
    scriptCore()
    await renderView()
    expect(screen.getByTestId('live-placeholder')).toHaveTextContent('Listening for speech...')
    expect(screen.getByTestId('recording-status-badge')).toHaveTextContent('Recording01:15')
    expect(screen.queryByRole('button', { name: 'Copy Transcript' })).toBeNull()
    expect(screen.getByTestId('live-meeting-title')).toHaveTextContent('Weekly sync')
  })

  test('segments show under the configured speaker names, with word count and copy', async () => {
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } })
    scriptCore({ history: [historySegment(1, 'You'), historySegment(2, 'Remote', 'two words')] })
    await renderView()
    expect(screen.getAllByTestId('transcript-row')).toHaveLength(2)
    expect(screen.getByText('Anna')).toBeInTheDocument()
    expect(screen.getByText('Guests')).toBeInTheDocument()
    expect(screen.getByText(/5 words/)).toBeInTheDocument()
    fireEvent.click(screen.getByRole('button', { name: 'Copy Transcript' }))
    await settle()
    expect(writeText).toHaveBeenCalled()
    expect(screen.getByText('2 transcript lines')).toBeInTheDocument()
  })

  test.each([
    ['customEndpoint', 'whisper-1', true],
    ['parakeet', 'canary-1b-flash', true],
    ['parakeet', 'parakeet-tdt-0.6b-v3-int8', false],
    ['localWhisper', 'large-v3', false],
  ])('language button for %s / %s: %s', async (provider, model, shown) => {
    scriptCore({ provider, model })
    const onOpenModal = vi.fn()
    await renderView(onOpenModal)
    const button = screen.queryByRole('button', { name: 'Language' })
    expect(!!button).toBe(shown)
    if (button) {
      fireEvent.click(button)
      expect(onOpenModal).toHaveBeenCalledWith('languageSettings')
    }
  })

  test.each([
    ['the default microphone', null, []],
    ['the chosen microphone, without its direction', 'Desk mic (input)', ['Desk mic']],
  ])('the level monitor runs on %s while recording and stops once its start was answered', async (_, mic, deviceNames) => {
    scriptCore({ mic })
    const started = deferred<null>()
    core.on('start_audio_level_monitoring', () => started.promise).on('stop_audio_level_monitoring', null)
    const view = await renderView()
    expect(core.callsOf('start_audio_level_monitoring')).toEqual([{ deviceNames }])
    view.unmount()
    await settle()
    // A stop overtaking the start would leave the monitor running after the recording.
    expect(core.callsOf('stop_audio_level_monitoring')).toHaveLength(0)
    started.resolve(null)
    await settle()
    expect(core.callsOf('stop_audio_level_monitoring')).toHaveLength(1)
  })

  test('no level monitor while idle, and no stop after a start that failed', async () => {
    scriptCore({ recording: false, activeDuration: null, recordingDuration: null })
    const view = await renderView()
    expect(core.callsOf('start_audio_level_monitoring')).toHaveLength(0)
    view.unmount()
    core.reset()
    scriptCore()
    core.fail('start_audio_level_monitoring', 'no default microphone was found').on('stop_audio_level_monitoring', null)
    const second = await renderView()
    expect(core.callsOf('start_audio_level_monitoring')).toHaveLength(1)
    second.unmount()
    await settle()
    expect(core.callsOf('stop_audio_level_monitoring')).toHaveLength(0)
  })

  // The engine slower than the speech: the page says how far behind the transcript is, in the user's
  // language, and says nothing while it keeps up.
  test.each([
    ['en', 'Transcript 3:12 behind'],
    ['de', 'Transkript 3:12 im Rückstand'],
  ])('in %s the backlog of a running recording reads "%s"', async (language, text) => {
    await i18n.changeLanguage(language)
    try {
      scriptCore()
      await renderView()
      expect(screen.queryByTestId('transcription-backlog')).toBeNull()
      await act(async () => core.fire('transcription-lag', { behind_seconds: 6, segments_waiting: 1 }))
      expect(screen.queryByTestId('transcription-backlog')).toBeNull()
      await act(async () => core.fire('transcription-lag', { behind_seconds: 192, segments_waiting: 14 }))
      expect(screen.getByTestId('transcription-backlog')).toHaveTextContent(text)
      await act(async () => core.fire('transcription-lag', { behind_seconds: 0, segments_waiting: 0 }))
      expect(screen.queryByTestId('transcription-backlog')).toBeNull()
    } finally {
      await i18n.changeLanguage('en')
    }
  })

  test('a stop with a backlog counts down the remaining segments', async () => {
    scriptCore()
    await renderView(vi.fn(), true)
    await act(async () => {
      core.fire('transcription-progress', { worker_id: 0, chunks_completed: 30, chunks_queued: 40, progress_percentage: 75, message: '' })
      core.fire('transcription-lag', { behind_seconds: 250, segments_waiting: 10 })
    })
    expect(screen.getByTestId('transcription-backlog')).toHaveTextContent('Processing 10 remaining chunks...')
    expect(screen.getByRole('progressbar', { name: 'Transcribed so far' })).toHaveAttribute('aria-valuenow', '75')
    await act(async () => {
      core.fire('transcription-progress', { worker_id: 0, chunks_completed: 39, chunks_queued: 40, progress_percentage: 97, message: '' })
      core.fire('transcription-lag', { behind_seconds: 20, segments_waiting: 1 })
    })
    expect(screen.getByTestId('transcription-backlog')).toHaveTextContent('Processing 1 remaining chunks...')
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '97')
    await act(async () => core.fire('transcription-lag', { behind_seconds: 0, segments_waiting: 0 }))
    expect(screen.queryByTestId('transcription-backlog')).toBeNull()
  })

  test('the permission warning never shows on Linux', async () => {
    scriptCore({ recording: false, activeDuration: null, recordingDuration: null, devices: [] })
    await renderView()
    expect(navigator.userAgent.toLowerCase()).toContain('linux')
    expect(screen.queryByRole('alert')).toBeNull()
  })
})

describe('pieces', () => {
  test.each([
    [0, '0:00'],
    [9.7, '0:09'],
    [45, '0:45'],
    [192, '3:12'],
    [3599, '59:59'],
    [3700, '1:01:40'],
    [-3, '0:00'],
  ])('%s s behind reads %s', (seconds, text) => {
    expect(behindText(seconds)).toBe(text)
  })

  test.each([
    [true, false, 'recording', 'recording'],
    [true, true, 'recording', 'paused'],
    [true, true, 'stopping', 'stopping'],
    [false, false, 'saving', 'saving'],
    [false, false, 'processing', 'processing'],
    [false, false, 'stopping', 'stopping'],
    [false, false, 'completed', 'idle'],
  ])('recording %s, paused %s, status %s → phase %s', (recording, paused, status, phase) => {
    expect(recordingPhase(recording, paused, status)).toBe(phase)
  })

  test.each([
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3725.9, '1:02:05'],
    [-3, '00:00'],
  ])('elapsed %f shows %s', (seconds, shown) => {
    expect(formatElapsed(seconds)).toBe(shown)
  })

  test('the badge shows the paused elapsed time muted and no time when idle', () => {
    const { rerender } = render(<RecordingStatusBadge phase="paused" elapsed={5} />)
    expect(screen.getByTestId('recording-status-badge')).toHaveTextContent('Paused00:05')
    rerender(<RecordingStatusBadge phase="idle" elapsed={5} />)
    expect(screen.getByTestId('recording-status-badge')).toHaveTextContent('Not recording')
    expect(screen.queryByTestId('recording-elapsed')).toBeNull()
  })

  test('levels: full bar at 1, floor at 0, silence when stale, 0.07 when paused', () => {
    expect(levelToBar(1)).toBeCloseTo(1)
    expect(levelToBar(0)).toBe(0.05)
    expect(levelToBar(0.001)).toBe(0.05)
    const base = { recording: true, paused: false, stale: false, window: [0.5] }
    expect(barTarget(0, base)).toBe(0.5)
    expect(barTarget(0, { ...base, paused: true })).toBe(0.07)
    expect(barTarget(0, { ...base, recording: false })).toBe(0.05)
    expect(barTarget(0, { ...base, stale: true })).toBe(0.05)
  })

  const both = { levels: [{ device_type: 'input', rms_level: 0.4 }, { device_type: 'output', rms_level: 0.1 }] }
  test.each([
    ['the microphone', 'input', both, 0.4],
    ['the system audio', 'output', both, 0.1],
    ['either side', undefined, both, 0.4],
    ['an entry without a side, as the microphone test sends', 'input', { levels: [{ rms_level: 0.3 }] }, 0.3],
    ['a payload without levels', 'input', {}, 0],
    ['no payload', 'output', null, 0],
  ] as Array<[string, LevelSide | undefined, AudioLevelsPayload | null, number]>)('the level of %s', (_, side, payload, level) => {
    expect(sideLevel(payload, side)).toBe(level)
  })

  test.each([
    ['input', true],
    ['output', false],
  ] as const)('the %s meter rises only with its own side', async (side, rises) => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'Date'] })
    render(<AudioLevelBars recording side={side} barCount={4} />)
    const heights = () => Array.from(screen.getByTestId('audio-level-bars').children).map((bar) => parseFloat((bar as HTMLElement).style.height))
    for (let i = 0; i < 20; i += 1) {
      act(() => core.fire('audio-levels', { levels: [{ device_type: 'input', rms_level: 0.8 }, { device_type: 'output', rms_level: 0 }] }))
      await act(async () => void vi.advanceTimersByTime(100))
    }
    expect(Math.min(...heights()) > 10).toBe(rises)
    expect(Math.max(...heights())).toBeLessThanOrEqual(22)
  })

  test('display segments and word count', () => {
    const names = { you: 'Me', remote: 'Them' }
    expect(toDisplaySegment(segment(1, { audio_start_time: undefined }), names)).toMatchObject({ timestamp: 0, speaker: 'Me', isLocalSpeaker: true })
    expect(toDisplaySegment(segment(2, { speaker: 'Remote' }), names)).toMatchObject({ speaker: 'Them', isLocalSpeaker: false })
    expect(toDisplaySegment(segment(3, { speaker: 'Speaker B' }), names).speaker).toBe('Speaker B')
    expect(countWords([{ text: '  one  two ' }, { text: '' }, { text: 'three' }])).toBe(3)
  })

  test('appointment time, initials and the chosen appointment', () => {
    const meeting = (extra: Partial<UpcomingMeeting>): UpcomingMeeting => ({
      eventKey: 'e',
      appointmentId: null,
      title: 'Standup',
      startTime: '2026-01-01T09:00:00',
      endTime: '2026-01-01T09:30:00',
      attendeeNames: [],
      origin: 'calendar',
      minutesUntilStart: 0,
      isCurrent: false,
      coveredByNotetaker: false,
      ...extra,
    })
    expect(appointmentTime(meeting({}), 'en-GB')).toBe('09:00 – 09:30')
    expect(appointmentTime(meeting({ endTime: 'soon' }), 'en-GB')).toBe('09:00')
    expect(appointmentTime(meeting({ startTime: 'later' }), 'en-GB')).toBeNull()
    expect(initials('ada lovelace byron')).toBe('AL')
    expect(initials('   ')).toBe('?')
    const current = meeting({ appointmentId: 'a2', isCurrent: true })
    const linked = meeting({ appointmentId: 'a1' })
    expect(recordingAppointment([current, linked], 'a1')).toBe(linked)
    expect(recordingAppointment([linked, current], null)).toBe(current)
    expect(recordingAppointment([meeting({ isCurrent: true })], null)).toBeUndefined()
  })

  test.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
    ['curl/8', 'unknown'],
  ])('platform of %s is %s', (agent, platform) => {
    expect(platformOf(agent)).toBe(platform)
  })
})

describe('permission warning', () => {
  const onMac = () => vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')

  test('nothing with both kinds of device, nothing on Linux', () => {
    const { container, rerender } = render(<PermissionWarning hasMicrophone hasSystemAudio onRecheck={() => {}} platform="macos" />)
    expect(container).toBeEmptyDOMElement()
    rerender(<PermissionWarning hasMicrophone={false} hasSystemAudio={false} onRecheck={() => {}} platform="linux" />)
    expect(container).toBeEmptyDOMElement()
  })

  test('microphone present, no output on a Mac: system-audio title and only the screen-recording button', () => {
    onMac()
    const onRecheck = vi.fn()
    render(<PermissionWarning hasMicrophone hasSystemAudio={false} onRecheck={onRecheck} platform="macos" />)
    expect(screen.getByText('System Audio Permission Required')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Open Microphone Settings' })).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Open Screen Recording Settings' }))
    expect(core.callsOf('open_system_settings')).toEqual([{ preferencePane: 'Privacy_ScreenCapture' }])
    fireEvent.click(screen.getByRole('button', { name: 'Recheck' }))
    expect(onRecheck).toHaveBeenCalled()
  })

  test('both missing: "Permissions Required"', () => {
    render(<PermissionWarning hasMicrophone={false} hasSystemAudio={false} onRecheck={() => {}} platform="windows" />)
    expect(screen.getByText('Permissions Required')).toBeInTheDocument()
    expect(screen.getByText('System audio capture is also not available.')).toBeInTheDocument()
  })
})

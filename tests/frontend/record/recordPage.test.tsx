import { act, fireEvent, screen, within } from '@testing-library/react'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import RecordPage from '@/app/page'
import { classifyStartFailure, RecordingControls } from '@/components/record/RecordingControls'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { defaultMeetingName } from '@/lib/recordingModel'

import { core } from '../fakeCore'
import { advance, mountWindow, quietConsole, readyCore, saves, settle, useFakeClock } from './harness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const START = 'start_recording_with_devices_and_meeting'

// The recording state's phase and message, where the page itself does not show them.
function StatusProbe() {
  const { status, statusMessage } = useRecordingState()
  return <output data-testid="recording-status">{`${status}: ${statusMessage ?? ''}`}</output>
}
const starts = () => core.callsOf(START)

function coreRecords() {
  core.on('is_recording', true).on('get_recording_state', {
    is_recording: true,
    is_paused: false,
    is_active: true,
    recording_duration: 3,
    active_duration: 3,
    total_pause_duration: 0,
    current_pause_duration: null,
  })
  act(() => core.fire('recording-started', { message: 'Recording started', devices: [], workers: 1 }))
}

beforeEach(() => {
  useFakeClock()
  quietConsole()
  readyCore()
  vi.spyOn(window, 'alert').mockImplementation(() => {})
})

describe('starting from the record page', () => {
  test('autoStartRecording starts exactly one recording and is removed, also across renders', async () => {
    window.sessionStorage.setItem('autoStartRecording', 'true')
    await mountWindow(<RecordPage />)
    for (let i = 0; i < 3; i++) {
      act(() => core.fire('model-loading-status', { stage: 'loading', message: `Loading ${i}` }))
      await settle()
    }
    expect(window.sessionStorage.getItem('autoStartRecording')).toBeNull()
    expect(starts()).toEqual([{ micDeviceName: null, systemDeviceName: null, meetingName: defaultMeetingName() }])
    expect(core.commands()).toContain('parakeet_init')
  })

  test('a flag set while the page is open is left for the page that loads next, whatever renders meanwhile', async () => {
    await mountWindow(<RecordPage />)
    window.sessionStorage.setItem('autoStartRecording', 'true')
    for (let i = 0; i < 3; i++) {
      act(() => core.fire('model-loading-status', { stage: 'loading', message: `Loading ${i}` }))
      await settle()
    }
    expect(starts()).toEqual([])
    expect(window.sessionStorage.getItem('autoStartRecording')).toBe('true')
  })

  test('a Parakeet engine without a model while one downloads tells the user to wait', async () => {
    core
      .on('parakeet_has_available_models', false)
      .on('parakeet_get_available_models', [{ name: 'razed-azurar-pro-int8', status: { Downloading: { progress: 40 } } }])
    await mountWindow(<RecordPage />)
    act(() => window.dispatchEvent(new Event('start-recording-from-sidebar')))
    await settle()
    expect(screen.getByText('Model download in progress')).toBeInTheDocument()
    expect(screen.queryByRole('dialog', { name: 'Setup Required' })).toBeNull()
    expect(starts()).toEqual([])
  })

  test('a Parakeet engine without a model and nothing downloading opens the setup modal', async () => {
    core
      .on('parakeet_has_available_models', false)
      .on('parakeet_get_available_models', [{ name: 'razed-azurar-pro-int8', status: 'Missing' }])
    await mountWindow(<RecordPage />)
    act(() => window.dispatchEvent(new Event('start-recording-from-sidebar')))
    await settle()
    expect(screen.getByText('Transcription model not ready')).toBeInTheDocument()
    const modal = screen.getByRole('dialog', { name: 'Setup Required' })
    expect(within(modal).getByText('Transcription model setup required')).toBeInTheDocument()
    fireEvent.click(within(modal).getByRole('button', { name: 'Cancel' }))
    expect(screen.queryByRole('dialog', { name: 'Setup Required' })).toBeNull()
    expect(starts()).toEqual([])
  })

  test('"Setup Required" offers the four engines; a Whisper model chosen there closes it and is saved', async () => {
    core
      .on('parakeet_has_available_models', false)
      .on('parakeet_get_available_models', [{ name: 'razed-azurar-pro-int8', status: 'Missing' }])
      .on('api_get_custom_transcript_config', null)
      .on('api_save_transcript_config', { status: 'success' })
      .on('whisper_init', null)
      .on('whisper_get_available_models', [
        { name: 'large-v3-turbo', size_mb: 1624, accuracy: 'High', speed: 'Medium', status: 'Missing', description: '' },
        { name: 'tiny', size_mb: 75, accuracy: 'Decent', speed: 'Very Fast', status: 'Missing', description: '' },
      ])
      .on('whisper_download_model', null)
    await mountWindow(<RecordPage />)
    act(() => window.dispatchEvent(new Event('start-recording-from-sidebar')))
    await settle()
    const modal = screen.getByRole('dialog', { name: 'Setup Required' })
    for (const engine of [/^Parakeet/, /^Local Whisper/, /^parvolen cloud/, /^Custom endpoint/])
      expect(within(modal).getByRole('button', { name: engine })).toBeInTheDocument()
    fireEvent.click(within(modal).getByRole('button', { name: /^Local Whisper/ }))
    await settle()
    // No Whisper model on disk: the engine is shown with its list and not made the choice yet.
    expect(within(modal).getByRole('status')).toHaveTextContent('Local Whisper has no downloaded model yet')
    expect(core.callsOf('api_save_transcript_config')).toEqual([])
    fireEvent.click(within(modal).getByRole('button', { name: /More models/ }))
    const tiny = within(modal).getByText('Whisper tiny')
    fireEvent.click(within(tiny.closest('[data-model]') as HTMLElement).getByRole('button', { name: 'Download' }))
    await settle()
    await act(async () => core.fire('model-download-complete', { modelName: 'tiny' }))
    await settle()
    expect(screen.queryByRole('dialog', { name: 'Setup Required' })).toBeNull()
    expect(core.callsOf('api_save_transcript_config').at(-1)).toEqual({ provider: 'localWhisper', model: 'tiny', apiKey: null })
  })

  // The stored engine is Whisper with nothing on disk; the user makes another choice that can run.
  test.each([
    [
      'a Parakeet model on disk',
      async (modal: HTMLElement) => fireEvent.click(within(modal).getByRole('button', { name: /^Parakeet/ })),
      { provider: 'parakeet', model: 'razed-azurar-pro-int8', apiKey: null },
    ],
    [
      'a custom endpoint',
      async (modal: HTMLElement) => {
        fireEvent.click(within(modal).getByRole('button', { name: /^Custom endpoint/ }))
        await settle()
        fireEvent.change(within(modal).getByRole('textbox', { name: 'Endpoint URL' }), { target: { value: 'http://127.0.0.1:8178/v1' } })
        fireEvent.click(within(modal).getByRole('button', { name: 'Save & activate endpoint' }))
      },
      { provider: 'customEndpoint', model: 'custom', apiKey: null },
    ],
  ])('Setup Required closes once %s is saved', async (_, choose, saved) => {
    core
      .on('api_get_transcript_config', { provider: 'localWhisper', model: 'large-v3-turbo', apiKey: null })
      .on('whisper_has_available_models', false)
      .on('whisper_init', null)
      .on('whisper_get_available_models', [])
      .on('parakeet_get_available_models', [{ name: 'razed-azurar-pro-int8', status: 'Available' }])
      .on('api_get_custom_transcript_config', null)
      .on('api_save_custom_transcript_config', null)
      .on('api_save_transcript_config', { status: 'success' })
    await mountWindow(<RecordPage />)
    act(() => window.dispatchEvent(new Event('start-recording-from-sidebar')))
    await settle()
    await choose(screen.getByRole('dialog', { name: 'Setup Required' }))
    await settle()
    expect(core.callsOf('api_save_transcript_config').at(-1)).toEqual(saved)
    expect(screen.queryByRole('dialog', { name: 'Setup Required' })).toBeNull()
  })

  test('Escape closes the language dialog', async () => {
    core.on('api_get_transcript_config', { provider: 'customEndpoint', model: 'whisper-1', apiKey: null })
    coreRecords()
    await mountWindow(<RecordPage />)
    await settle()
    fireEvent.click(screen.getByRole('button', { name: 'Language' }))
    expect(screen.getByRole('dialog', { name: 'Language Settings' })).toBeInTheDocument()
    fireEvent.keyDown(document, { key: 'Escape' })
    expect(screen.queryByRole('dialog', { name: 'Language Settings' })).toBeNull()
  })

  test('a custom endpoint starts without a model check', async () => {
    core.on('api_get_transcript_config', { provider: 'customEndpoint', model: 'whisper-1', apiKey: null })
    await mountWindow(<RecordPage />)
    act(() => window.dispatchEvent(new Event('start-recording-from-sidebar')))
    await settle()
    expect(starts()).toHaveLength(1)
    const checks = ['parakeet_init', 'parakeet_has_available_models', 'whisper_has_available_models']
    expect(core.commands().filter((cmd) => checks.includes(cmd))).toEqual([])
  })

  test('the flag read on the first render checks the engine the core has stored, not the default', async () => {
    core
      .on('api_get_transcript_config', { provider: 'customEndpoint', model: 'whisper-1', apiKey: null })
      .on('parakeet_has_available_models', false)
      .on('parakeet_get_available_models', [{ name: 'razed-azurar-pro-int8', status: 'Missing' }])
    window.sessionStorage.setItem('autoStartRecording', 'true')
    await mountWindow(<RecordPage />)
    await settle()
    expect(screen.queryByRole('dialog', { name: 'Setup Required' })).toBeNull()
    expect(starts()).toHaveLength(1)
  })

  test('a failing flag start sets the error and alerts', async () => {
    core.fail(START, 'Recording already in progress')
    window.sessionStorage.setItem('autoStartRecording', 'true')
    await mountWindow(
      <>
        <RecordPage />
        <StatusProbe />
      </>,
    )
    expect(window.alert).toHaveBeenCalledWith('Failed to start recording. Check console for details.')
    expect(screen.getByTestId('recording-status')).toHaveTextContent('error: Recording already in progress')
  })
})

describe('start failure notice', () => {
  test.each([
    ['No microphone device available: default source missing', 'Microphone Not Available'],
    ["Failed to start audio recording: output stream lost", 'System Audio Not Available'],
    ['Audio capture permission denied', 'Permission Required'],
    ['Recording already in progress', 'Recording Failed'],
  ])('%s → %s', (text, title) => {
    expect(classifyStartFailure(text, true).title).toBe(title)
    expect(classifyStartFailure(text, false).title).toBe(title)
  })

  // The advice names the facilities of the platform the core runs on.
  test.each([
    ['output stream lost', true, /BlackHole/],
    ['output stream lost', false, /PulseAudio .* is running\n• The default output has a monitor source/],
    ['capture permission denied', true, /System Settings/],
    ['capture permission denied', false, /^The sound server did not open the audio devices/],
  ])('%s with mac %s advises %s', (text, mac, advice) => {
    const { message } = classifyStartFailure(text, mac)
    expect(message).toMatch(advice)
    if (!mac) expect(message).not.toMatch(/macOS|System Settings|BlackHole|screen recording/)
  })

  test('"No microphone device available" shows the microphone notice under the controls', async () => {
    const start = vi.fn().mockRejectedValue('No microphone device available: no default source')
    await mountWindow(
      <RecordingControls
        isRecording={false}
        onRecordingStop={() => {}}
        onRecordingStart={start}
        onStopInitiated={() => {}}
        onTranscriptionError={() => {}}
        isRecordingDisabled={false}
        isParentProcessing={false}
        selectedDevices={{ micDevice: null, systemDevice: null }}
        meetingName=""
      />,
    )
    fireEvent.click(screen.getByRole('button', { name: /Start recording/ }))
    await settle()
    const notice = screen.getByRole('alert')
    expect(within(notice).getByText('Microphone Not Available')).toBeInTheDocument()
    expect(within(notice).getByText('• Your microphone is connected')).toBeInTheDocument()
    fireEvent.click(within(notice).getByRole('button', { name: 'Close alert' }))
    expect(screen.queryByRole('alert')).toBeNull()
  })
})

describe('core reports on the record page', () => {
  test.each([
    [false, 'toast only'],
    [true, 'the model modal'],
  ])('a transcription error with actionable %s gives %s', async (actionable) => {
    await mountWindow(<RecordPage />)
    act(() => core.fire('transcription-error', { error: 'x', userMessage: 'Model file is corrupted', actionable }))
    await settle()
    const modal = screen.queryByRole('dialog', { name: 'Setup Required' })
    expect(modal !== null).toBe(actionable)
    if (!actionable) expect(screen.getByText('Model file is corrupted')).toBeInTheDocument()
  })
})

describe('one recording through the page', () => {
  test('a loading report reaches the live view; "ready" is cleared after 1.5 s', async () => {
    await mountWindow(<RecordPage />)
    coreRecords()
    await settle()
    act(() => core.fire('model-loading-status', { stage: 'loading', message: 'Loading transcription model...' }))
    await settle()
    expect(screen.getByText('Loading transcription model...')).toBeInTheDocument()
    act(() => core.fire('model-loading-status', { stage: 'ready', message: 'Transcription model ready' }))
    await settle()
    expect(screen.queryByText('Loading transcription model...')).toBeNull()
    expect(screen.queryByText('Transcription model ready')).toBeNull()
  })
  test('Stop sends the save path, then the page saves the meeting once', async () => {
    await mountWindow(<RecordPage />)
    coreRecords()
    await settle()
    fireEvent.click(screen.getByRole('button', { name: /Pause/ }))
    await settle()
    expect(core.callsOf('pause_recording')).toEqual([{}])
    core.on('stop_recording', () => {
      core.on('is_recording', false)
      core.fire('recording-stopped', { message: 'stopped', folder_path: '/rec/m', meeting_name: 'Sync' })
      return null
    })
    fireEvent.click(screen.getByRole('button', { name: /Stop recording/ }))
    await settle()
    expect(core.callsOf('stop_recording')).toEqual([{ args: { save_path: '/data/recording-2026-03-14T09-05-00-000Z.wav' } }])
    await advance(10_000)
    expect(saves()).toHaveLength(1)
    expect(saves()[0]).toMatchObject({ meetingTitle: 'Sync', folderPath: '/rec/m' })
  })

  // The stop answers that not everything could be saved, but the recording has ended: what was kept becomes
  // a meeting. A stop that left the recording running saves nothing.
  test.each([
    ['ended the recording', 1, false],
    ['left it running', 0, true],
  ])('a stop that fails but %s saves %i meetings', async (_, meetings, stillRecording) => {
    await mountWindow(<RecordPage />)
    coreRecords()
    await settle()
    core.on('stop_recording', () => {
      core.on('is_recording', stillRecording)
      if (!stillRecording)
        core.fire('recording-stopped', {
          message: 'stopped',
          folder_path: '/rec/m',
          meeting_name: 'Sync',
          chunks_lost: 0,
          save_error: 'Failed to finalize audio: No space left on device',
        })
      return Promise.reject('The recording stopped, but not all of it could be saved: No space left on device')
    })
    fireEvent.click(screen.getByRole('button', { name: /Stop recording/ }))
    await advance(10_000)
    expect(saves()).toHaveLength(meetings)
  })
})

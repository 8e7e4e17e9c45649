import { act, render, renderHook, screen } from '@testing-library/react'
import type { ReactNode } from 'react'
import { Toaster } from 'sonner'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { RecordingStateProvider, useRecordingState } from '@/contexts/RecordingStateContext'
import { recordingService } from '@/services/recordingService'

import RecordPage from '@/app/page'

import { core, deferred } from '../fakeCore'
import { advance, mountWindow, quietConsole, readyCore, settle, useFakeClock } from './harness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const running = {
  is_recording: true,
  is_paused: false,
  is_active: true,
  recording_duration: 12.5,
  active_duration: 10,
  total_pause_duration: 2.5,
  current_pause_duration: null,
}
const polls = () => core.callsOf('get_recording_state').length
const started = () => act(() => core.fire('recording-started', { message: 'Recording started', devices: [], workers: 2 }))
const stopped = () => act(() => core.fire('recording-stopped', { message: 'stopped', folder_path: null, meeting_name: null }))

async function mount() {
  const wrapper = ({ children }: { children: ReactNode }) => <RecordingStateProvider>{children}</RecordingStateProvider>
  const view = renderHook(() => useRecordingState(), { wrapper })
  await settle()
  return view
}

beforeEach(() => {
  useFakeClock()
  quietConsole()
})

describe('recording state', () => {
  test('mounting while the core records copies its flags but keeps the phase and starts no poll', async () => {
    core.on('get_recording_state', running)
    const { result } = await mount()
    expect(result.current).toMatchObject({ isRecording: true, isActive: true, recordingDuration: 12.5, activeDuration: 10, status: 'idle' })
    await advance(2_000)
    expect(polls()).toBe(1)
  })

  test('the poll runs every 500 ms from start to stop, and a second start does not add another', async () => {
    core.on('get_recording_state', running)
    await mount()
    started()
    started()
    await advance(2_000)
    expect(polls()).toBe(1 + 4)
    stopped()
    await advance(2_000)
    expect(polls()).toBe(5)
  })

  test.each([
    ['recording', undefined, 'stopping', 'Stopping recording...'],
    ['stopping', undefined, 'stopping', 'Stopping recording...'],
    ['saving', 'Saving meeting to database...', 'saving', 'Saving meeting to database...'],
    ['processing', 'Waiting for transcription...', 'processing', 'Waiting for transcription...'],
  ] as const)('"recording-stopped" during %s', async (status, message, after, afterMessage) => {
    const { result } = await mount()
    started()
    act(() => result.current.setStatus(status, message))
    stopped()
    expect(result.current).toMatchObject({ status: after, statusMessage: afterMessage, isRecording: false, recordingDuration: null })
  })

  test('pause and resume follow the events; a status without a message clears the old one', async () => {
    const { result } = await mount()
    started()
    act(() => core.fire('recording-paused', { message: 'Recording paused' }))
    expect(result.current).toMatchObject({ isPaused: true, isActive: false, isRecording: true })
    act(() => core.fire('recording-resumed', { message: 'Recording resumed' }))
    expect(result.current).toMatchObject({ isPaused: false, isActive: true })
    act(() => result.current.setStatus('error', 'Failed to start recording'))
    expect(result.current.statusMessage).toBe('Failed to start recording')
    act(() => result.current.setStatus('idle'))
    expect(result.current.statusMessage).toBeUndefined()
  })

  test('a failing sync keeps the state', async () => {
    core.on('get_recording_state', running)
    const { result } = await mount()
    started()
    core.fail('get_recording_state', 'Recording manager busy')
    await advance(1_000)
    expect(result.current.isRecording).toBe(true)
  })

  test('"transcription-unavailable" shows its warning for 10 s, every time', async () => {
    render(
      <RecordingStateProvider>
        <Toaster />
      </RecordingStateProvider>,
    )
    await settle()
    const text = /Live transcription is unavailable/
    act(() => core.fire('transcription-unavailable', { error: 'no model' }))
    await settle()
    expect(screen.getAllByText(text)).toHaveLength(1)
    await advance(11_000)
    expect(screen.queryAllByText(text)).toHaveLength(0)
    act(() => core.fire('transcription-unavailable', { error: 'no model' }))
    await settle()
    expect(screen.getAllByText(text)).toHaveLength(1)
  })

  const whole = (value: number | null) => (value === null ? null : Math.floor(value))

  test.each([
    ['running', false, 44, 40],
    ['paused', true, 44, 30],
  ])('after a reload into a %s recording the clock runs on from the core\'s durations', async (_, paused, recording, active) => {
    core.on('get_recording_state', { ...running, is_paused: paused, is_active: !paused, recording_duration: 34, active_duration: 30 })
    const { result } = await mount()
    await advance(10_000)
    expect([whole(result.current.recordingDuration), whole(result.current.activeDuration)]).toEqual([recording, active])
    expect(polls()).toBe(1)
  })

  test('pauses stop the active clock and resumes continue it; the stop clears both', async () => {
    const { result } = await mount()
    started()
    await advance(5_000)
    act(() => core.fire('recording-paused', { message: 'Recording paused' }))
    await advance(3_000)
    expect([whole(result.current.recordingDuration), whole(result.current.activeDuration)]).toEqual([8, 5])
    act(() => core.fire('recording-resumed', { message: 'Recording resumed' }))
    await advance(2_000)
    expect([whole(result.current.recordingDuration), whole(result.current.activeDuration)]).toEqual([10, 7])
    stopped()
    await advance(2_000)
    expect(result.current).toMatchObject({ recordingDuration: null, activeDuration: null })
  })

  test('a poll answered after the stop does not bring the recording back', async () => {
    const { result } = await mount()
    started()
    const late = deferred()
    core.on('get_recording_state', () => late.promise)
    await advance(500)
    stopped()
    await act(async () => late.resolve(running))
    await advance(2_000)
    expect(result.current).toMatchObject({ isRecording: false, isActive: false, recordingDuration: null, status: 'stopping' })
  })

  test('an answer overtaken by a later one is dropped', async () => {
    const { result } = await mount()
    started()
    const first = deferred()
    const second = deferred()
    const answers = [first, second]
    core.on('get_recording_state', () => answers.shift()!.promise)
    await advance(1_000)
    await act(async () => second.resolve({ ...running, is_paused: true, is_active: false }))
    await act(async () => first.resolve(running))
    expect(result.current).toMatchObject({ isPaused: true, isActive: false })
  })

  test('header and sidebar keep counting after a reload mid-recording', async () => {
    readyCore()
    core.on('is_recording', true).on('get_recording_state', { ...running, recording_duration: 34, active_duration: 34 })
    await mountWindow(<RecordPage />)
    expect(screen.getByTestId('recording-status-badge')).toHaveTextContent('00:34')
    expect(screen.getByRole('button', { name: /Taking notes/ })).toHaveTextContent('0:34')
    await advance(10_000)
    expect(screen.getByTestId('recording-status-badge')).toHaveTextContent('00:44')
    expect(screen.getByRole('button', { name: /Taking notes/ })).toHaveTextContent('0:44')
  })

  test('outside the provider the hook names both', () => {
    expect(() => renderHook(() => useRecordingState())).toThrow(
      'useRecordingState must be used within a RecordingStateProvider',
    )
  })
})

describe('recording service', () => {
  test('the start sends all three keys, null when not given; the stop sends its record', async () => {
    core.on('start_recording_with_devices_and_meeting', null).on('stop_recording', null)
    await recordingService.startRecordingWithDevices(null, 'Speakers', null)
    await recordingService.stopRecording('/data/recording-x.wav')
    expect(core.calls).toEqual([
      { cmd: 'start_recording_with_devices_and_meeting', args: { micDeviceName: null, systemDeviceName: 'Speakers', meetingName: null } },
      { cmd: 'stop_recording', args: { args: { save_path: '/data/recording-x.wav' } } },
    ])
  })
})

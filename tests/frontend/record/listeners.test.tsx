import { act, fireEvent, screen } from '@testing-library/react'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { friendlyDownloadError } from '@/components/listeners/ModelDownloadToasts'
import { silenceMinutes } from '@/components/listeners/RecordingPostProcessing'

import { core } from '../fakeCore'
import { mountWindow, quietConsole, readyCore, settle, useFakeClock } from './harness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

function windowIs(visible: boolean, focused: boolean) {
  core
    .on('plugin:window|is_visible', visible)
    .on('plugin:window|is_focused', focused)
    .on('plugin:notification|is_permission_granted', true)
}
const notifications = () => core.callsOf('plugin:notification|notify')

beforeEach(() => {
  useFakeClock()
  quietConsole()
  readyCore()
})

describe('automatic stop', () => {
  test.each([
    [20, 'silence', 'It had been quiet for 1 minute. The recording is being saved.'],
    [150, 'silence', 'It had been quiet for 3 minutes. The recording is being saved.'],
    [60, 'silence_after_scheduled_end', 'The meeting was over and it had been quiet for 1 minute. The recording is being saved.'],
    [12, 'meeting_app_closed', 'The call has ended and it was quiet afterwards. The recording is being saved.'],
  ])('%i s of %s', async (seconds, reason, body) => {
    windowIs(true, true)
    await mountWindow(<p>page</p>, '/meetings')
    act(() => core.fire('recording-auto-stopped', { reason, silence_seconds: seconds }))
    await settle()
    expect(screen.getByText('Recording stopped automatically')).toBeInTheDocument()
    expect(screen.getByText(body)).toBeInTheDocument()
  })

  test('minutes round to the nearest whole number, at least one', () => {
    expect([0, 20, 89, 90, 150].map(silenceMinutes)).toEqual([1, 1, 1, 2, 3])
  })
})

describe('detected call', () => {
  test.each([
    ['a hidden window gets the toast and a notification', false, false, 1],
    ['a visible window without focus gets the toast and a notification', true, false, 1],
    ['a visible, focused window gets only the toast', true, true, 0],
  ])('%s', async (_, visible, focused, expected) => {
    windowIs(visible, focused)
    await mountWindow(<p>page</p>, '/meetings')
    act(() => core.fire('meeting-call-detected', { app_key: 'zoom', app_name: 'Zoom', browser: false }))
    await settle()
    expect(screen.getByText('Call in Zoom')).toBeInTheDocument()
    expect(screen.getByText('Do you want to record this call?')).toBeInTheDocument()
    expect(notifications()).toEqual(
      expected ? [{ title: 'Call in Zoom', body: 'Do you want to record this call?' }] : [],
    )
  })

  test('"Record" on another page asks the record page to start', async () => {
    windowIs(true, true)
    const { record } = await mountWindow(<p>page</p>, '/meetings')
    act(() => core.fire('meeting-call-detected', { app_key: 'chrome', app_name: 'Chrome', browser: true }))
    await settle()
    expect(screen.getByText('Chrome is using the microphone. If this is a call, do you want to record it?')).toBeInTheDocument()
    fireEvent.click(screen.getByRole('button', { name: 'Record' }))
    expect(window.sessionStorage.getItem('autoStartRecording')).toBe('true')
    expect(record.pushed).toEqual(['/'])
  })
})

describe('download cards', () => {
  test('a Parakeet download without a total shows 670 MB', async () => {
    await mountWindow(<p>page</p>, '/meetings')
    act(() => core.fire('parakeet-model-download-progress', { modelName: 'razed', progress: 2, downloaded_mb: 12.5, status: 'downloading' }))
    await settle()
    expect(screen.getByText('Transcription Model (Parakeet)')).toBeInTheDocument()
    expect(screen.getByText(/12\.5 \/ 670\.0 MB/)).toBeInTheDocument()
  })

  test.each([
    ['gemma3:1b', '806.0'],
    ['gemma4:e4b', '2500.0'],
  ])('a summary download of %s without totals shows %s MB', async (model, total) => {
    await mountWindow(<p>page</p>, '/meetings')
    act(() => core.fire('builtin-ai-download-progress', { model, progress: 1, status: 'downloading' }))
    await settle()
    expect(screen.getByText(`Summary Model (${model})`)).toBeInTheDocument()
    expect(screen.getByText(new RegExp(`0\\.0 / ${total.replace('.', '\\.')} MB`))).toBeInTheDocument()
  })

  test.each([
    ['Request failed with HTTP status 503', 'Server error - Download temporarily unavailable'],
    ['No space left on disk', 'Storage error - Check available disk space'],
    ['connection reset', 'Network error - Check your internet connection'],
    ['checksum invalid', 'File validation failed - Please retry download'],
    ['something odd', 'something odd'],
  ])('%s → %s', (text, friendly) => {
    expect(friendlyDownloadError(text)).toBe(friendly)
  })
})

describe('dictation toasts', () => {
  test('a result without a notice shows nothing; one with a notice shows it', async () => {
    await mountWindow(<p>page</p>, '/meetings')
    act(() => core.fire('dictation-result', { text: 'hello' }))
    await settle()
    expect(screen.queryByRole('listitem')).toBeNull()
    act(() => core.fire('dictation-result', { text: 'hello', notice: 'Pasted into the clipboard instead' }))
    await settle()
    expect(screen.getByText('Pasted into the clipboard instead')).toBeInTheDocument()
  })
})

// The main window around a page, against the fake core: every context, the toaster and the root layout's
// listeners are the real ones. Timers are fake except the ones the browser database needs.
import 'fake-indexeddb/auto'

import { IDBFactory } from 'fake-indexeddb'

import { act, render } from '@testing-library/react'
import type { ReactNode } from 'react'
import { toast } from 'sonner'
import { vi } from 'vitest'

import { MainWindow } from '@/components/frame/AppFrame'
import { recoveryStore } from '@/services/recoveryStore'

import { core } from '../fakeCore'
import { newRouterRecord, RouterHarness, type RouterRecord } from '../routerHarness'

export function useFakeClock(now = new Date('2026-03-14T09:05:00Z')) {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now })
}

export const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)))
export const settle = () => advance(0)

export function quietConsole() {
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
}

// What a core with a ready Parakeet model answers.
export function readyCore() {
  core
    .on('get_onboarding_status', { completed: true })
    .on('api_get_transcript_config', { provider: 'parakeet', model: 'razed-azurar-pro-int8', apiKey: null })
    .on('parakeet_init', null)
    .on('parakeet_has_available_models', true)
    .on('get_audio_devices', [
      { name: 'Virtual Mic', device_type: 'Input' },
      { name: 'Speakers', device_type: 'Output' },
    ])
    .on('get_database_directory', '/data')
    .on('get_recording_state', {
      is_recording: false,
      is_paused: false,
      is_active: false,
      recording_duration: null,
      active_duration: null,
      total_pause_duration: 0,
      current_pause_duration: null,
    })
    .on('get_transcription_status', { chunks_in_queue: 0, is_processing: false, last_activity_ms: 0 })
    .on('api_save_transcript', { status: 'success', message: 'Transcript saved successfully', meeting_id: 'meeting-1' })
    .on('api_get_meeting_metadata', { id: 'meeting-1', title: 'Saved title' })
    .on('plugin:store|get', { value: null, exists: false })
    .on('is_recording', false)
    .on('start_recording_with_devices_and_meeting', null)
    .on('stop_recording', null)
    .on('pause_recording', null)
    .on('resume_recording', null)
    .on('get_recording_meeting_name', null)
    .on('get_meeting_folder_path', null)
}

export async function mountWindow(page: ReactNode, path = '/') {
  // The toast store outlives a test's window; a new window must not show the last test's toasts.
  toast.dismiss()
  // Likewise the recovery database: the last test's unsaved meeting would be offered for recovery.
  recoveryStore.close()
  globalThis.indexedDB = new IDBFactory()
  const record: RouterRecord = newRouterRecord(path)
  const view = render(
    <RouterHarness initial={path} record={record}>
      <MainWindow>{page}</MainWindow>
    </RouterHarness>,
  )
  await settle()
  await settle()
  return { ...view, record }
}

export function segmentUpdate(sequence: number, text: string, speaker: string | null, start = sequence) {
  return {
    text,
    timestamp: '09:05:0' + sequence,
    source: 'Audio',
    sequence_id: sequence,
    chunk_start_time: start,
    is_partial: false,
    confidence: 0.9,
    audio_start_time: start,
    audio_end_time: start + 1,
    duration: 1,
    speaker,
    words: [],
  }
}

export const saves = () => core.callsOf('api_save_transcript')

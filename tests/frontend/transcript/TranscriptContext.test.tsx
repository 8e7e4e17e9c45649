import { IDBFactory } from 'fake-indexeddb'
import 'fake-indexeddb/auto'
import { act, render, renderHook } from '@testing-library/react'
import type { ReactNode } from 'react'
import { toast } from 'sonner'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import { RecordingStateProvider } from '@/contexts/RecordingStateContext'
import { TranscriptProvider, useTranscripts } from '@/contexts/TranscriptContext'
import { recoveryStore, type TranscriptUpdatePayload } from '@/services/recoveryStore'

import { core } from '../fakeCore'

// jsdom renders of the dialogs and lists are slow on a loaded machine; the default 5 s is too tight.
vi.setConfig({ testTimeout: 20_000 })

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)
vi.mock('sonner', () => ({ toast: { success: vi.fn(), error: vi.fn() } }))

// The state the core reports when the provider mounts, as after a reload during a recording.
function coreRecords() {
  core.on('get_recording_state', {
    is_recording: true,
    is_paused: false,
    is_active: true,
    recording_duration: 12,
    active_duration: 12,
    total_pause_duration: 0,
    current_pause_duration: null,
  })
}

const START = Date.UTC(2025, 2, 14, 9, 5, 0)

function update(sequence: number, extra: Partial<TranscriptUpdatePayload> = {}): TranscriptUpdatePayload {
  return {
    text: `segment ${sequence}`,
    timestamp: '09:05:00',
    source: 'Audio',
    sequence_id: sequence,
    chunk_start_time: sequence * 2,
    is_partial: false,
    confidence: 0.85,
    audio_start_time: sequence * 2,
    audio_end_time: sequence * 2 + 1.5,
    duration: 1.5,
    speaker: 'You',
    words: [],
    ...extra,
  }
}

// Lets promise chains and the fake database (which runs on setImmediate, left real) finish.
async function settle() {
  for (let i = 0; i < 30; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setImmediate(resolve))
    })
  }
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms)
  })
}

const wrapper = ({ children }: { children: ReactNode }) => (
  <RecordingStateProvider>
    <TranscriptProvider>{children}</TranscriptProvider>
  </RecordingStateProvider>
)

async function mountContext() {
  const hook = renderHook(() => useTranscripts(), { wrapper })
  await settle()
  return hook
}

const sequences = (segments: Array<{ sequence_id: number }>) => segments.map((s) => s.sequence_id)

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory()
  recoveryStore.close()
  core.on('get_recording_meeting_name', null).on('get_meeting_folder_path', null)
  vi.useFakeTimers({ now: START, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.mocked(toast.success).mockClear()
  vi.mocked(toast.error).mockClear()
})

afterEach(() => {
  recoveryStore.close()
})

describe('ordering live updates', () => {
  test('3, 1, 2 within 10 ms appear once each, in order, after one pass', async () => {
    const { result } = await mountContext()
    act(() => core.fire('transcript-update', update(3)))
    await advance(4)
    act(() => core.fire('transcript-update', update(1)))
    await advance(4)
    act(() => core.fire('transcript-update', update(2)))
    await advance(9)
    expect(result.current.transcripts).toEqual([])
    await advance(1)
    expect(sequences(result.current.transcripts)).toEqual([1, 2, 3])
    expect(result.current.transcriptsRef.current).toBe(result.current.transcripts)
    expect(result.current.transcripts[0]).toEqual({
      id: `${START + 4}-1`,
      text: 'segment 1',
      timestamp: '09:05:00',
      sequence_id: 1,
      chunk_start_time: 2,
      is_partial: false,
      confidence: 0.85,
      audio_start_time: 2,
      audio_end_time: 3.5,
      duration: 1.5,
      speaker: 'You',
    })
  })

  test('a duplicate is dropped while buffered and after it was shown; updates without a number never show', async () => {
    const { result } = await mountContext()
    act(() => {
      core.fire('transcript-update', update(1))
      core.fire('transcript-update', update(1, { text: 'again while buffered' }))
    })
    await advance(10)
    act(() => core.fire('transcript-update', update(1, { text: 'again after shown' })))
    act(() => core.fire('transcript-update', { ...update(2), sequence_id: undefined } as unknown as TranscriptUpdatePayload))
    await advance(10)
    expect(result.current.transcripts.map((s) => s.text)).toEqual(['segment 1'])
  })

  test('the list is ordered by chunk start, then sequence; a missing start counts as 0', async () => {
    const { result } = await mountContext()
    act(() => {
      core.fire('transcript-update', update(4, { chunk_start_time: 5 }))
      core.fire('transcript-update', update(3, { chunk_start_time: 5 }))
      core.fire('transcript-update', update(7, { chunk_start_time: undefined }))
      core.fire('transcript-update', update(6, { chunk_start_time: 1 }))
    })
    await advance(10)
    expect(sequences(result.current.transcripts)).toEqual([7, 6, 3, 4])
  })

  test('flushBuffer hands everything buffered on at once', async () => {
    const { result } = await mountContext()
    act(() => core.fire('transcript-update', update(9)))
    act(() => result.current.flushBuffer())
    expect(sequences(result.current.transcripts)).toEqual([9])
  })
})

describe('recording start and stop', () => {
  test('start names the meeting, stores its record with the folder, and every later update is copied', async () => {
    core.on('get_recording_meeting_name', 'Weekly sync').on('get_meeting_folder_path', '/rec/weekly')
    const { result } = await mountContext()
    act(() => core.fire('recording-started', { message: 'started', devices: [], workers: 1 }))
    await settle()
    const meetingId = `meeting-${START}`
    expect(result.current.currentMeetingId).toBe(meetingId)
    expect(window.sessionStorage.getItem('indexeddb_current_meeting_id')).toBe(meetingId)
    expect(result.current.meetingTitle).toBe('Weekly sync')
    expect(await recoveryStore.getMeetingMetadata(meetingId)).toEqual({
      meetingId,
      title: 'Weekly sync',
      startTime: START,
      lastUpdated: START,
      transcriptCount: 0,
      savedToSQLite: false,
      folderPath: '/rec/weekly',
    })

    act(() => core.fire('transcript-update', update(1, { speaker: 'Remote' })))
    await settle()
    const stored = await recoveryStore.getTranscripts(meetingId)
    expect(stored).toHaveLength(1)
    expect(stored[0]).toMatchObject({ ...update(1, { speaker: 'Remote' }), meetingId })

    act(() => core.fire('recording-stopped', { message: 'stopped', folder_path: '/rec/moved', meeting_name: null }))
    await settle()
    expect((await recoveryStore.getMeetingMetadata(meetingId))?.folderPath).toBe('/rec/moved')
  })

  test('without a name from the core the title is made from the UTC start time', async () => {
    core.on('get_recording_meeting_name', null)
    const { result } = await mountContext()
    act(() => core.fire('recording-started', {}))
    await settle()
    expect(result.current.meetingTitle).toBe('Meeting 2025-03-14_09-05-00')
  })

  test('marking saved needs an id; with one it marks the copy and forgets the id', async () => {
    const { result } = await mountContext()
    await act(() => result.current.markMeetingAsSaved())
    expect(console.error).toHaveBeenCalledWith('[IndexedDB] ❌ Cannot mark meeting as saved: No meeting ID available!')

    act(() => core.fire('recording-started', {}))
    await settle()
    const meetingId = result.current.currentMeetingId!
    await act(() => result.current.markMeetingAsSaved())
    await settle()
    expect(result.current.currentMeetingId).toBeNull()
    expect(window.sessionStorage.getItem('indexeddb_current_meeting_id')).toBeNull()
    expect((await recoveryStore.getMeetingMetadata(meetingId))?.savedToSQLite).toBe(true)
  })

  test('listeners are registered once and removed on unmount', async () => {
    const { unmount } = await mountContext()
    // One of each is the recording state's own.
    expect(['transcript-update', 'recording-started', 'recording-stopped'].map((e) => core.listenerCount(e))).toEqual([1, 2, 2])
    unmount()
    expect(core.listenerCount()).toBe(0)
  })
})

describe('reload during a recording', () => {
  test('the core history fills the list; live updates already in it are dropped', async () => {
    coreRecords()
    core
      .on('get_transcript_history', [
        { id: 'seg-1', text: 'first', audio_start_time: 0, audio_end_time: 2, duration: 2, display_time: '09:00:01', confidence: 0.9, sequence_id: 1, speaker: 'You' },
        { id: 'seg-2', text: 'second', audio_start_time: 2, audio_end_time: 4, duration: 2, display_time: '09:00:03', confidence: 0.8, sequence_id: 2, speaker: null },
      ])
      .on('get_recording_meeting_name', 'Board meeting')
    const { result } = await mountContext()
    expect(result.current.transcripts.map((s) => [s.id, s.timestamp, s.chunk_start_time, s.is_partial, s.speaker])).toEqual([
      ['seg-1', '09:00:01', 0, false, 'You'],
      ['seg-2', '09:00:03', 2, false, undefined],
    ])
    expect(result.current.meetingTitle).toBe('Board meeting')
    act(() => {
      core.fire('transcript-update', update(2, { text: 'second again', chunk_start_time: 2 }))
      core.fire('transcript-update', update(3, { chunk_start_time: 4 }))
    })
    await advance(10)
    expect(result.current.transcripts.map((s) => s.text)).toEqual(['first', 'second', 'segment 3'])
  })

  test('a failing history leaves the list empty and live updates still arrive', async () => {
    coreRecords()
    core.fail('get_transcript_history', 'no manager')
    const { result } = await mountContext()
    expect(result.current.transcripts).toEqual([])
    act(() => core.fire('transcript-update', update(1)))
    await advance(10)
    expect(sequences(result.current.transcripts)).toEqual([1])
  })
})

describe('copying the transcript', () => {
  function stubClipboard(writeText: (text: string) => Promise<void>) {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: vi.fn(writeText) } })
    return navigator.clipboard.writeText as ReturnType<typeof vi.fn>
  }

  test('one "[mm:ss] text" line per segment, minutes past the hour, "[--:--]" without a start', async () => {
    const writeText = stubClipboard(async () => {})
    const { result } = await mountContext()
    act(() => {
      core.fire('transcript-update', update(1, { audio_start_time: 3725.4, chunk_start_time: 1, text: 'late in the call' }))
      core.fire('transcript-update', update(2, { audio_start_time: undefined, chunk_start_time: 2, text: 'no time' }))
    })
    await advance(10)
    await act(() => result.current.copyTranscript())
    expect(writeText).toHaveBeenCalledWith('[62:05] late in the call\n[--:--] no time')
    expect(toast.success).toHaveBeenCalledWith('Transcript copied to clipboard')
    expect(toast.error).not.toHaveBeenCalled()
  })

  test('a refused clipboard is reported as a failure, never as copied', async () => {
    stubClipboard(async () => {
      throw new DOMException('Write permission denied.', 'NotAllowedError')
    })
    const { result } = await mountContext()
    await act(() => result.current.copyTranscript())
    expect(toast.success).not.toHaveBeenCalled()
    expect(toast.error).toHaveBeenCalledWith('Could not copy the transcript to the clipboard')
  })
})

test('the hook fails outside its provider', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  expect(() => render(<Probe />)).toThrow('useTranscripts must be used within a TranscriptProvider')
})

function Probe() {
  useTranscripts()
  return null
}

import { IDBFactory } from 'fake-indexeddb'
import 'fake-indexeddb/auto'
import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react'
import type { ReactNode } from 'react'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { RecoveryDialog } from '@/components/recovery/RecoveryDialog'
import { PreferencesProvider } from '@/contexts/PreferencesContext'
import { useMeetingRecovery } from '@/hooks/useMeetingRecovery'
import '@/i18n'
import { recoveryStore, type RecoveryMeetingRecord, type TranscriptUpdatePayload } from '@/services/recoveryStore'

import { core } from '../fakeCore'

// jsdom renders of the dialogs and lists are slow on a loaded machine; the default 5 s is too tight.
vi.setConfig({ testTimeout: 20_000 })

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

// The configured speaker names the recovered segments are saved under.
const wrapper = ({ children }: { children: ReactNode }) => <PreferencesProvider>{children}</PreferencesProvider>
const mountRecovery = () => renderHook(() => useMeetingRecovery(), { wrapper })

const DAY = 86_400_000

function meeting(id: string, ageMs: number, extra: Partial<RecoveryMeetingRecord> = {}): RecoveryMeetingRecord {
  const now = Date.now()
  return { meetingId: id, title: `Title ${id}`, startTime: now - ageMs, lastUpdated: now - ageMs, transcriptCount: 0, savedToSQLite: false, ...extra }
}

function update(sequence: number, speaker: string | null): TranscriptUpdatePayload {
  return {
    text: `line ${sequence}`,
    timestamp: '10:00:00',
    source: 'Audio',
    sequence_id: sequence,
    chunk_start_time: sequence,
    is_partial: false,
    confidence: 0.9,
    audio_start_time: sequence,
    audio_end_time: sequence + 1,
    duration: 1,
    speaker,
    words: [],
  }
}

// The store stamps the meeting at every segment; put the wanted age back afterwards.
async function storeMeeting(record: RecoveryMeetingRecord, updates: TranscriptUpdatePayload[] = []) {
  await recoveryStore.saveMeetingMetadata(record)
  for (const u of updates) await recoveryStore.saveTranscript(record.meetingId, u)
  await recoveryStore.saveMeetingMetadata({ ...record, transcriptCount: updates.length })
}

beforeEach(() => {
  window.localStorage.setItem('speakerNames', JSON.stringify({ you: 'Anna', remote: 'Guests' }))
  globalThis.indexedDB = new IDBFactory()
  recoveryStore.close()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  core.on('has_audio_checkpoints', ({ meetingFolder }: Record<string, unknown>) => meetingFolder === '/rec/with-audio')
  core.on('api_save_transcript', { status: 'success', message: 'Transcript saved successfully', meeting_id: 'meeting-new' })
  core.on('recover_audio_from_checkpoints', {
    status: 'success',
    chunk_count: 2,
    estimated_duration_seconds: 60,
    audio_file_path: '/rec/with-audio/audio.mp4',
    message: 'ok',
  })
})

describe('finding interrupted meetings', () => {
  test('the running recording and meetings past 7 days are left out; a folder without checkpoints is listed without audio', async () => {
    await storeMeeting(meeting('running', 1000))
    await storeMeeting(meeting('old', 7 * DAY + 60_000))
    await storeMeeting(meeting('six-days', 6 * DAY, { folderPath: '/rec/with-audio' }))
    await storeMeeting(meeting('gone', 1 * DAY, { folderPath: '/rec/no-checkpoints' }))
    await storeMeeting(meeting('saved', 1000, { savedToSQLite: true }))
    window.sessionStorage.setItem('indexeddb_current_meeting_id', 'running')

    const { result } = mountRecovery()
    await act(() => result.current.checkForRecoverableTranscripts())
    expect(result.current.recoverableMeetings.map((m) => [m.meetingId, m.folderPath])).toEqual([
      ['gone', undefined],
      ['six-days', '/rec/with-audio'],
    ])
    expect(result.current.isLoading).toBe(false)
  })
})

describe('recovering', () => {
  test('saves the stored segments with the configured speaker names, rebuilds the audio and marks the copy saved', async () => {
    await storeMeeting(meeting('m1', 60_000, { folderPath: '/rec/with-audio' }), [
      update(2, 'Remote'),
      update(1, 'You'),
      update(3, null),
    ])
    const { result } = mountRecovery()
    await act(() => result.current.checkForRecoverableTranscripts())
    let outcome: Awaited<ReturnType<typeof result.current.recoverMeeting>> | undefined
    await act(async () => {
      outcome = await result.current.recoverMeeting('m1')
    })
    expect(outcome).toMatchObject({ success: true, meetingId: 'meeting-new', audioRecoveryStatus: { status: 'success' } })
    expect(core.callsOf('recover_audio_from_checkpoints')).toEqual([{ meetingFolder: '/rec/with-audio', sampleRate: 48000 }])
    const [saved] = core.callsOf('api_save_transcript')
    expect(saved.meetingTitle).toBe('Title m1')
    expect(saved.folderPath).toBe('/rec/with-audio')
    const segments = saved.transcripts as Array<Record<string, unknown>>
    expect(segments.map((s) => [s.sequence_id, s.text, s.speaker])).toEqual([
      [1, 'line 1', 'Anna'],
      [2, 'line 2', 'Guests'],
      [3, 'line 3', undefined],
    ])
    expect(segments[0]).toMatchObject({ timestamp: '10:00:00', chunk_start_time: 1, is_partial: false, audio_end_time: 2, duration: 1 })
    expect(typeof segments[0].id).toBe('string')
    expect(core.callsOf('cleanup_checkpoints')).toEqual([{ meetingFolder: '/rec/with-audio' }])
    expect((await recoveryStore.getMeetingMetadata('m1'))?.savedToSQLite).toBe(true)
    expect(result.current.recoverableMeetings).toEqual([])
  })

  test('a folder whose checkpoints are gone is saved with its folder and no audio recovery is asked', async () => {
    await storeMeeting(meeting('m2', 60_000, { folderPath: '/rec/no-checkpoints' }), [update(1, 'You')])
    const { result } = mountRecovery()
    await act(() => result.current.checkForRecoverableTranscripts())
    let status: string | undefined
    await act(async () => {
      status = (await result.current.recoverMeeting('m2')).audioRecoveryStatus.status
    })
    expect(status).toBe('none')
    expect(core.callsOf('recover_audio_from_checkpoints')).toEqual([])
    expect(core.callsOf('api_save_transcript')[0].folderPath).toBe('/rec/no-checkpoints')
  })

  test('without stored segments it fails and the meeting stays listed and unsaved', async () => {
    await storeMeeting(meeting('empty', 60_000))
    const { result } = mountRecovery()
    await act(() => result.current.checkForRecoverableTranscripts())
    await act(async () => {
      await expect(result.current.recoverMeeting('empty')).rejects.toThrow('No transcripts found for this meeting')
    })
    expect(result.current.recoverableMeetings.map((m) => m.meetingId)).toEqual(['empty'])
    expect(result.current.isRecovering).toBe(false)
    expect(core.callsOf('api_save_transcript')).toEqual([])
  })

  test('a failing save leaves the copy unsaved; a failing audio rebuild does not stop the transcript', async () => {
    await storeMeeting(meeting('m3', 60_000, { folderPath: '/rec/with-audio' }), [update(1, 'You')])
    core.fail('recover_audio_from_checkpoints', 'FFmpeg exploded')
    core.fail('api_save_transcript', 'Failed to save transcript: disk full')
    const { result } = mountRecovery()
    await act(async () => {
      await expect(result.current.recoverMeeting('m3')).rejects.toBe('Failed to save transcript: disk full')
    })
    expect((await recoveryStore.getMeetingMetadata('m3'))?.savedToSQLite).toBe(false)

    core.on('api_save_transcript', { meeting_id: 'meeting-ok' })
    let status: unknown
    await act(async () => {
      status = (await result.current.recoverMeeting('m3')).audioRecoveryStatus
    })
    expect(status).toEqual({ status: 'failed', chunk_count: 0, estimated_duration_seconds: 0, message: 'FFmpeg exploded' })
  })

  test('deleting removes it from the store and the list', async () => {
    await storeMeeting(meeting('m4', 60_000), [update(1, 'You')])
    const { result } = mountRecovery()
    await act(() => result.current.checkForRecoverableTranscripts())
    await act(() => result.current.deleteRecoverableMeeting('m4'))
    expect(result.current.recoverableMeetings).toEqual([])
    expect(await recoveryStore.getTranscripts('m4')).toEqual([])
  })
})

describe('recovery dialog', () => {
  const records = (count: number) =>
    Array.from({ length: count }, (_, i) => ({ ...update(i + 1, 'You'), meetingId: 'a', storedAt: 0, id: i + 1 }))

  function openDialog(meetings: RecoveryMeetingRecord[], overrides: Partial<Parameters<typeof RecoveryDialog>[0]> = {}) {
    const props = {
      isOpen: true,
      onClose: vi.fn(),
      meetings,
      onRecover: vi.fn(async () => {}),
      onDelete: vi.fn(async () => {}),
      onLoadPreview: vi.fn(async () => records(12)),
      ...overrides,
    }
    const view = render(<RecoveryDialog {...props} />)
    return { ...props, rerender: (next: RecoveryMeetingRecord[]) => view.rerender(<RecoveryDialog {...props} meetings={next} />) }
  }

  test('one meeting: singular text, first meeting previewed with the first 10 segments and the "more" line', async () => {
    openDialog([meeting('a', 5 * 60_000, { transcriptCount: 12 })])
    expect(screen.getByText('We found 1 meeting that was interrupted. Select a meeting to preview and recover it.')).toBeInTheDocument()
    await screen.findByText('Showing first 10 transcript segments (of 12 total)')
    expect(screen.getByText('[00:01] line 1')).toBeInTheDocument()
    expect(screen.queryByText('[00:11] line 11')).toBeNull()
    expect(screen.getByText('... and 2 more transcripts')).toBeInTheDocument()
    expect(screen.getByText(/5 minutes ago/)).toBeInTheDocument()
    expect(screen.getAllByLabelText('No audio').length).toBeGreaterThan(0)
  })

  test('two meetings: plural text; no "more" line at 10 segments', async () => {
    openDialog([meeting('a', 60_000, { transcriptCount: 10 }), meeting('b', 120_000, { folderPath: '/x' })], {
      onLoadPreview: vi.fn(async () => records(10)),
    })
    expect(screen.getByText('We found 2 meetings that were interrupted. Select a meeting to preview and recover it.')).toBeInTheDocument()
    await screen.findByText('Showing first 10 transcript segments (of 10 total)')
    expect(screen.queryByText(/more transcript/)).toBeNull()
    expect(screen.getAllByLabelText('Audio available').length).toBeGreaterThan(0)
  })

  test('a failed recovery alerts and keeps the dialog; a confirmed delete calls back', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    const props = openDialog([meeting('a', 60_000, { transcriptCount: 1 })], {
      onRecover: vi.fn(async () => {
        throw new Error('nope')
      }),
      onLoadPreview: vi.fn(async () => records(1)),
    })
    await screen.findByText('Showing first 1 transcript segments (of 1 total)')
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Recover' })))
    expect(props.onRecover).toHaveBeenCalledWith('a')
    expect(alert).toHaveBeenCalledWith('Failed to recover meeting. Please try again.')
    expect(props.onClose).not.toHaveBeenCalled()

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete' })))
    expect(window.confirm).toHaveBeenCalledWith('Are you sure you want to delete this meeting? This cannot be undone.')
    expect(props.onDelete).toHaveBeenCalledWith('a')
    props.rerender([])
    await waitFor(() => expect(screen.getByRole('button', { name: 'Recover' })).toBeDisabled())
    expect(screen.getByText('Select a meeting to preview')).toBeInTheDocument()
  })
})

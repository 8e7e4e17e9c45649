import { act, renderHook } from '@testing-library/react'
import type { ReactNode } from 'react'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { RecordingStateProvider, useRecordingState } from '@/contexts/RecordingStateContext'
import { SidebarProvider, SUMMARY_POLL_MS, useSidebar, type SummaryUpdate } from '@/contexts/SidebarContext'

import { core } from '../fakeCore'
import { newRouterRecord, RouterHarness, type RouterRecord } from '../routerHarness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const flush = () => act(async () => vi.advanceTimersByTimeAsync(0))

async function mount(path = '/') {
  const record: RouterRecord = newRouterRecord(path)
  const wrapper = ({ children }: { children: ReactNode }) => (
    <RouterHarness initial={path} record={record}>
      <RecordingStateProvider>
        <SidebarProvider>{children}</SidebarProvider>
      </RecordingStateProvider>
    </RouterHarness>
  )
  const view = renderHook(() => ({ sidebar: useSidebar(), recording: useRecordingState() }), { wrapper })
  await flush()
  return { ...view, record }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

describe('SidebarProvider', () => {
  test('the meeting list is loaded after mount, missing fields become null', async () => {
    core.on('api_get_meetings', [{ id: 'm1', title: 'Sync', created_at: '2026-01-01T10:00:00Z', has_summary: true }])
    const { result } = await mount()
    expect(result.current.sidebar.meetings).toEqual([
      {
        id: 'm1',
        title: 'Sync',
        created_at: '2026-01-01T10:00:00Z',
        duration_seconds: null,
        speaker_count: null,
        has_summary: true,
        calendar_event_key: null,
        meeting_link: null,
      },
    ])
    expect(result.current.sidebar.currentMeeting).toEqual({ id: 'intro-call', title: '+ New Call' })
  })

  test('a failing meeting list becomes empty', async () => {
    core.on('api_get_meetings', [{ id: 'm1', title: 'Sync', created_at: '' }])
    const { result } = await mount()
    core.fail('api_get_meetings', 'database locked')
    await act(() => result.current.sidebar.refetchMeetings())
    expect(result.current.sidebar.meetings).toEqual([])
  })

  test('recording toggle while recording does nothing', async () => {
    const { result, record } = await mount('/meetings')
    act(() => core.fire('recording-started', { message: 'Recording started', devices: [], workers: 1 }))
    await flush()
    expect(result.current.recording.isRecording).toBe(true)
    const started = vi.fn()
    window.addEventListener('start-recording-from-sidebar', started)
    act(() => result.current.sidebar.handleRecordingToggle())
    expect(record.pushed).toEqual([])
    expect(window.sessionStorage.getItem('autoStartRecording')).toBeNull()
    expect(started).not.toHaveBeenCalled()
  })

  test('recording toggle on another page leaves the start to the record page', async () => {
    const { result, record } = await mount('/meetings')
    act(() => result.current.sidebar.handleRecordingToggle())
    expect(window.sessionStorage.getItem('autoStartRecording')).toBe('true')
    expect(record.pushed).toEqual(['/'])
  })

  test('recording toggle on the record page sends the window event', async () => {
    const { result, record } = await mount('/')
    const started = vi.fn()
    window.addEventListener('start-recording-from-sidebar', started)
    act(() => result.current.sidebar.handleRecordingToggle())
    expect(started).toHaveBeenCalledTimes(1)
    expect(record.pushed).toEqual([])
  })

  test('a blank search clears the results without a command', async () => {
    core.on('api_search_transcripts', [{ id: 'm1', title: 'Sync', matchContext: 'budget' }])
    const { result } = await mount()
    await act(() => result.current.sidebar.searchTranscripts(' budget '))
    expect(core.callsOf('api_search_transcripts')).toEqual([{ query: ' budget ' }])
    expect(result.current.sidebar.searchResults).toHaveLength(1)
    await act(() => result.current.sidebar.searchTranscripts('  '))
    expect(core.callsOf('api_search_transcripts')).toHaveLength(1)
    expect(result.current.sidebar.searchResults).toEqual([])
  })

  describe('summary polling', () => {
    async function poll(statuses: (n: number) => unknown) {
      let n = 0
      core.on('api_get_summary', () => statuses(++n))
      const view = await mount()
      const updates: SummaryUpdate[] = []
      act(() => view.result.current.sidebar.startSummaryPolling('m1', 'p1', (u) => updates.push(u)))
      await flush()
      return { ...view, updates }
    }
    const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms))

    test('a generation that never ends times out on the 330th poll, after 329 commands', async () => {
      const { result, updates } = await poll(() => ({ status: 'processing' }))
      await advance(SUMMARY_POLL_MS * 328)
      expect(core.callsOf('api_get_summary')).toHaveLength(329)
      expect(result.current.sidebar.activeSummaryPolls.has('m1')).toBe(true)
      await advance(SUMMARY_POLL_MS)
      expect(updates.at(-1)).toEqual({
        status: 'error',
        error: 'Summary generation timed out after 15 minutes. Please try again or check your model configuration.',
      })
      expect(result.current.sidebar.activeSummaryPolls.has('m1')).toBe(false)
      await advance(SUMMARY_POLL_MS * 10)
      expect(core.callsOf('api_get_summary')).toHaveLength(329)
      expect(core.callsOf('api_get_summary')[0]).toEqual({ meetingId: 'm1' })
    })

    test.each([
      ['idle on the first poll keeps polling, on the second it ends', (n: number) => ({ status: 'idle', n }), 2],
      ['completed ends at once', () => ({ status: 'completed' }), 1],
      ['cancelled ends at once', () => ({ status: 'cancelled' }), 1],
      ['processing then failed ends on the failure', (n: number) => ({ status: n < 3 ? 'processing' : 'failed' }), 3],
    ])('%s', async (_, statuses, commands) => {
      const { result } = await poll(statuses)
      await advance(SUMMARY_POLL_MS * 10)
      expect(core.callsOf('api_get_summary')).toHaveLength(commands)
      expect(result.current.sidebar.activeSummaryPolls.size).toBe(0)
    })

    test('a failing command reports its text and ends the polling', async () => {
      const { updates } = await poll(() => Promise.reject('Database error'))
      await advance(SUMMARY_POLL_MS * 3)
      expect(updates).toEqual([{ status: 'error', error: 'Database error' }])
      expect(core.callsOf('api_get_summary')).toHaveLength(1)
    })

    test('starting twice for one meeting leaves one timer', async () => {
      const { result } = await poll(() => ({ status: 'processing' }))
      act(() => result.current.sidebar.startSummaryPolling('m1', 'p2', () => {}))
      await flush()
      expect(core.callsOf('api_get_summary')).toHaveLength(2)
      await advance(SUMMARY_POLL_MS)
      expect(core.callsOf('api_get_summary')).toHaveLength(3)
      act(() => result.current.sidebar.stopSummaryPolling('m1'))
      await advance(SUMMARY_POLL_MS * 5)
      expect(core.callsOf('api_get_summary')).toHaveLength(3)
    })
  })
})

import { act, renderHook } from '@testing-library/react'
import type { ReactNode } from 'react'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { APPOINTMENTS_POLL_MS, ParvolenProvider, STATUS_CHECK_MS, useParvolen } from '@/contexts/ParvolenContext'

import { core, deferred } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const wrapper = ({ children }: { children: ReactNode }) => <ParvolenProvider>{children}</ParvolenProvider>
const flush = () => act(async () => vi.advanceTimersByTimeAsync(0))
const meeting = (title: string) => ({ eventKey: title, appointmentId: null, title, startTime: '', endTime: '', attendeeNames: [], origin: 'parvolen', minutesUntilStart: 5, isCurrent: false, coveredByNotetaker: false })
const signedIn = { connected: true, userEmail: 'ada@example.com', userName: 'Ada', error: null }

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

async function mount() {
  const view = renderHook(() => useParvolen(), { wrapper })
  await flush()
  return view
}

describe('ParvolenProvider', () => {
  test('signed out at start: one status check, no auto-start, prewarm or appointments', async () => {
    core.on('parvolen_get_status', { connected: false })
    const { result } = await mount()
    expect(core.commands()).toEqual(['parvolen_get_status'])
    expect(result.current).toMatchObject({ isConnected: false, isLoading: false, autoStartEnabled: true, upcomingMeetings: [] })
  })

  test('signed in at start: status, auto-start, prewarm and the appointments, then every period', async () => {
    core
      .on('parvolen_get_status', signedIn)
      .on('parvolen_get_auto_start', false)
      .on('parvolen_refresh_appointments', [meeting('standup')])
    const { result } = await mount()
    expect(core.commands()).toEqual([
      'parvolen_get_status',
      'parvolen_get_auto_start',
      'parvolen_modules_prewarm',
      'parvolen_refresh_appointments',
    ])
    expect(result.current).toMatchObject({ isConnected: true, userName: 'Ada', autoStartEnabled: false })
    expect(result.current.upcomingMeetings.map((m) => m.title)).toEqual(['standup'])

    await act(async () => vi.advanceTimersByTimeAsync(STATUS_CHECK_MS))
    expect(core.callsOf('parvolen_get_status')).toHaveLength(2)
    expect(core.callsOf('parvolen_modules_prewarm')).toHaveLength(1)
    await act(async () => vi.advanceTimersByTimeAsync(APPOINTMENTS_POLL_MS - STATUS_CHECK_MS))
    expect(core.callsOf('parvolen_refresh_appointments')).toHaveLength(2)
  })

  test('a failing auto-start query counts as switched on', async () => {
    core.on('parvolen_get_status', signedIn).fail('parvolen_get_auto_start', 'Failed to open credential store: locked')
    const { result } = await mount()
    expect(result.current.autoStartEnabled).toBe(true)
  })

  test('a status check started before connect is dropped when it answers after it', async () => {
    const late = deferred()
    core.on('parvolen_get_status', () => late.promise).on('parvolen_connect', { connected: true, userEmail: 'b@example.com', userName: 'Bea' })
    const { result } = await mount()
    await act(() => result.current.connect('key-1'))
    expect(core.callsOf('parvolen_connect')).toEqual([{ apiKey: 'key-1' }])
    await act(async () => {
      late.resolve({ connected: false })
      await vi.advanceTimersByTimeAsync(0)
    })
    expect(result.current).toMatchObject({ isConnected: true, userName: 'Bea', isLoading: false })
  })

  test('focus during a sign-in asks for no status', async () => {
    const login = deferred()
    core.on('parvolen_get_status', { connected: false }).on('parvolen_sign_in', () => login.promise)
    const { result } = await mount()
    let signIn!: Promise<void>
    act(() => {
      signIn = result.current.signIn()
    })
    expect(result.current.isLoading).toBe(true)
    window.dispatchEvent(new Event('focus'))
    await flush()
    expect(core.callsOf('parvolen_get_status')).toHaveLength(1)
    await act(async () => {
      login.resolve(signedIn)
      await signIn
    })
    expect(result.current.isConnected).toBe(true)
  })

  test('a cancelled sign-in is recorded and passed on', async () => {
    core.on('parvolen_get_status', { connected: false }).fail('parvolen_sign_in', 'Sign-in was cancelled')
    const { result } = await mount()
    await act(() => expect(result.current.signIn()).rejects.toBe('Sign-in was cancelled'))
    expect(result.current).toMatchObject({ error: 'Sign-in was cancelled', isLoading: false, isConnected: false })
  })

  test('signing out empties the meetings at once and drops a refresh still on its way', async () => {
    const refresh = deferred()
    core.on('parvolen_get_status', signedIn).on('parvolen_refresh_appointments', [meeting('one')]).on('parvolen_disconnect', null)
    const { result } = await mount()
    core.on('parvolen_refresh_appointments', () => refresh.promise)
    let pending!: Promise<void>
    act(() => {
      pending = result.current.refreshMeetings()
    })
    await act(() => result.current.disconnect())
    expect(result.current).toMatchObject({ isConnected: false, userEmail: null, upcomingMeetings: [] })
    await act(async () => {
      refresh.resolve([meeting('late')])
      await pending
    })
    expect(result.current.upcomingMeetings).toEqual([])
  })

  test('another account signing in refreshes the appointments at once', async () => {
    core
      .on('parvolen_get_status', signedIn)
      .on('parvolen_refresh_appointments', [])
      .on('parvolen_connect', { connected: true, userEmail: 'other@example.com', userName: 'Other' })
    const { result } = await mount()
    expect(core.callsOf('parvolen_refresh_appointments')).toHaveLength(1)
    await act(() => result.current.connect('key-2'))
    await flush()
    expect(core.callsOf('parvolen_refresh_appointments')).toHaveLength(2)
  })

  test('bindings: a second bind replaces, releasing an unbound meeting changes nothing', async () => {
    core.on('parvolen_get_status', { connected: false })
    const { result } = await mount()
    act(() => {
      result.current.bindMeetingToAppointment('m1', 'a1')
      result.current.bindMeetingToAppointment('m1', 'a2')
      result.current.releaseMeetingAppointment('m2')
    })
    expect(result.current.appointmentForMeeting('m1')).toBe('a2')
    expect(result.current.appointmentForMeeting('m2')).toBeNull()
  })

  test('an upload while signed out sends nothing and keeps the sync state', async () => {
    core.on('parvolen_get_status', { connected: false })
    const { result } = await mount()
    await act(() => result.current.syncTranscription('a1', 'text', null))
    expect(core.commands()).not.toContain('parvolen_sync_transcription')
    expect(result.current.syncStatus).toBe('idle')
  })

  test.each([
    ['accepted', { ok: true, refused: false, message: null }, 'success', null],
    ['refused without a message', { ok: false, refused: true }, 'error', null],
    ['refused with a message', { ok: false, refused: true, message: 'Already uploaded' }, 'error', 'Already uploaded'],
  ])('an upload %s', async (_, outcome, status, error) => {
    core.on('parvolen_get_status', signedIn).on('parvolen_sync_transcription', outcome)
    const { result } = await mount()
    await act(() =>
      result.current.syncTranscription('a1', 'the transcript', 'the summary', { startedAt: '2026-01-01T10:00:00Z' }),
    )
    expect(core.callsOf('parvolen_sync_transcription')).toEqual([
      { appointmentId: 'a1', transcription: 'the transcript', summary: 'the summary', actualStartAt: '2026-01-01T10:00:00Z', actualEndAt: null },
    ])
    expect(result.current.syncStatus).toBe(status)
    expect(result.current.syncError).toBe(error)
  })

  test('a failed upload records the text and fails the caller', async () => {
    core.on('parvolen_get_status', signedIn).fail('parvolen_sync_transcription', 'Failed to update transcription (500)')
    const { result } = await mount()
    await act(() => expect(result.current.syncTranscription('a1', null, null)).rejects.toBe('Failed to update transcription (500)'))
    expect(result.current).toMatchObject({ syncStatus: 'error', syncError: 'Failed to update transcription (500)' })
  })

  test('a refused auto-start change keeps the old value and fails the caller', async () => {
    core.on('parvolen_get_status', { connected: false }).fail('parvolen_set_auto_start', 'Failed to save auto-start setting: denied')
    const { result } = await mount()
    await act(() => expect(result.current.setAutoStartEnabled(false)).rejects.toBe('Failed to save auto-start setting: denied'))
    expect(core.callsOf('parvolen_set_auto_start')).toEqual([{ enabled: false }])
    expect(result.current.autoStartEnabled).toBe(true)
  })

  test('unmounting stops the status timer and the focus listener', async () => {
    core.on('parvolen_get_status', { connected: false })
    const { unmount } = await mount()
    unmount()
    window.dispatchEvent(new Event('focus'))
    await act(async () => vi.advanceTimersByTimeAsync(STATUS_CHECK_MS * 2))
    expect(core.callsOf('parvolen_get_status')).toHaveLength(1)
  })
})

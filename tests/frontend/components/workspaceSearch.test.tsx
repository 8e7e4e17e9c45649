import { act, renderHook } from '@testing-library/react'
import type { ReactNode } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import { ParvolenProvider } from '@/contexts/ParvolenContext'
import { SEARCH_DELAY_MS, useWorkspaceSearch } from '@/hooks/useWorkspaceSearch'
import { CALENDAR_FOCUS_KEY, openCalendarEvent, openConversation } from '@/lib/workspaceLinks'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)))
const wrapper = ({ children }: { children: ReactNode }) => <ParvolenProvider>{children}</ParvolenProvider>
const calendarEvent = (key: string, title: string, attendees: Array<{ name: string; email: string | null }> = []) => ({
  eventKey: key,
  appointmentId: null,
  title,
  start: '2026-03-14T09:00:00Z',
  end: '2026-03-14T10:00:00Z',
  attendees,
  origin: 'local',
  allDay: false,
  meetingLink: null,
  ownerUserId: null,
  ownerName: null,
})

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: new Date('2026-03-14T08:00:00Z') })
  core
    .on('parvolen_get_status', { connected: true, userEmail: 'ann@example.com', userName: 'Ann Lee', error: null })
    .on('parvolen_get_auto_start', true)
    .on('parvolen_modules_prewarm', null)
    .on('parvolen_refresh_appointments', [])
    .on('parvolen_get_calendar_events', [
      calendarEvent('e1', 'Harbour weekly'),
      calendarEvent('e2', 'Budget', [{ name: 'Ana Ruiz', email: 'ana@harbour.example' }]),
    ])
    .on('parvolen_search_contacts', ({ query }: { query: string }) => [{ id: 'c1', name: `Contact for ${query}` }])
    .on('parvolen_search_conversations', [])
})
afterEach(() => {
  vi.useRealTimers()
  core.reset()
  sessionStorage.clear()
})

async function search(initial: string) {
  const view = renderHook(({ query }) => useWorkspaceSearch(query, true), { wrapper, initialProps: { query: initial } })
  await advance(0)
  await advance(0)
  return view
}

describe('workspace search', () => {
  test('one character asks nothing and finds no event; the events of 60 days are loaded once', async () => {
    const { result, rerender } = await search('h')
    await advance(SEARCH_DELAY_MS)
    expect(core.callsOf('parvolen_search_contacts')).toEqual([])
    expect(result.current.events).toEqual([])
    rerender({ query: 'harbour' })
    expect(result.current.events.map((e) => e.eventKey)).toEqual(['e1', 'e2'])
    expect(core.callsOf('parvolen_get_calendar_events')).toEqual([
      { start: '2026-02-12T08:00:00.000Z', end: '2026-04-13T08:00:00.000Z', userIds: [], people: null },
    ])
  })

  test('three keys within 250 ms send one pair, for the whole query', async () => {
    const { result, rerender } = await search('')
    for (const query of ['a', 'an', 'ana']) {
      rerender({ query })
      await advance(50)
    }
    expect(result.current.loading).toBe(true)
    await advance(SEARCH_DELAY_MS)
    expect(core.callsOf('parvolen_search_contacts')).toEqual([{ query: 'ana' }])
    expect(core.callsOf('parvolen_search_conversations')).toEqual([{ query: 'ana' }])
    expect(result.current.contacts).toEqual([{ id: 'c1', name: 'Contact for ana' }])
    expect(result.current.loading).toBe(false)
  })

  test("an older query's late answer is dropped", async () => {
    let answerOld: (value: unknown) => void = () => {}
    core.on('parvolen_search_contacts', ({ query }: { query: string }) =>
      query === 'old' ? new Promise((resolve) => (answerOld = resolve)) : [{ id: 'new', name: 'New' }],
    )
    const { result, rerender } = await search('old')
    await advance(SEARCH_DELAY_MS)
    rerender({ query: 'new' })
    await advance(SEARCH_DELAY_MS)
    expect(result.current.contacts).toEqual([{ id: 'new', name: 'New' }])
    await act(async () => answerOld([{ id: 'old', name: 'Old' }]))
    expect(result.current.contacts).toEqual([{ id: 'new', name: 'New' }])
  })
})

describe('opening what was found', () => {
  const router = () => ({ push: vi.fn() })

  test('a conversation opens in the inbox with channel and id as one encoded value', async () => {
    core.on('parvolen_module_open_path', null)
    const to = router()
    await openConversation(to, { source: 'whatsapp', id: '42 x' })
    expect(core.callsOf('parvolen_module_open_path')).toEqual([{ module: 'inbox', path: '/conversations?conversation=whatsapp%3A42%20x' }])
    expect(to.push).toHaveBeenCalledWith('/inbox')
  })

  test('a failing open still goes to the inbox', async () => {
    core.fail('parvolen_module_open_path', 'Main window is not available')
    const to = router()
    await openConversation(to, { source: 'mail', id: '1' })
    expect(to.push).toHaveBeenCalledWith('/inbox')
  })

  test.each([
    ['with a key', { start: '2026-03-14T09:00:00', eventKey: 'ev 1' }, '/calendar?date=2026-03-14&focus=ev+1'],
    ['without a key', { start: '2026-03-14T09:00:00', eventKey: null }, '/calendar?date=2026-03-14'],
    ['with an unreadable start', { start: 'soon', eventKey: 'ev-1' }, null],
  ])('an event %s: focus stored and sent, path %j', async (_, event, path) => {
    core.on('parvolen_module_open_path', null)
    const focused: unknown[] = []
    const listener = (e: Event) => focused.push((e as CustomEvent).detail)
    window.addEventListener('calendar-focus', listener)
    const to = router()
    await openCalendarEvent(to, event)
    window.removeEventListener('calendar-focus', listener)
    expect(JSON.parse(sessionStorage.getItem(CALENDAR_FOCUS_KEY) ?? 'null')).toEqual(event)
    expect(focused).toEqual([event])
    expect(core.callsOf('parvolen_module_open_path')).toEqual(path ? [{ module: 'calendar', path }] : [])
    expect(to.push).toHaveBeenCalledWith('/calendar')
  })
})

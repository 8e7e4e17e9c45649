import { act, render, renderHook, screen } from '@testing-library/react'
import type { ReactNode } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import { calendarStartRequest } from '@/components/frame/useStartNotesHandoff'
import { REPEAT_WINDOW_MS, useAppNavigation } from '@/components/frame/useAppNavigation'
import { useWorkspaceApps, type WorkspaceApps } from '@/components/frame/useWorkspaceApps'
import { elapsedLabel } from '@/components/frame/Sidebar'
import { SidebarItem } from '@/components/frame/SidebarItem'
import { UNKNOWN_BADGES } from '@/hooks/useModuleBadges'
import { Calendar } from 'lucide-react'

import { core } from '../fakeCore'
import { newRouterRecord, RouterHarness, type RouterRecord } from '../routerHarness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15'
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/156.0 Safari/537.36'
const realAgent = navigator.userAgent

function useAgent(agent: string) {
  Object.defineProperty(window.navigator, 'userAgent', { value: agent, configurable: true })
}

afterEach(() => useAgent(realAgent))

const ALL: WorkspaceApps = { chat: true, inbox: true, time: true }

function mountNavigation({ recording = false } = {}) {
  const record: RouterRecord = newRouterRecord('/calendar')
  const onNewNote = vi.fn()
  const wrapper = ({ children }: { children: ReactNode }) => (
    <RouterHarness initial="/calendar" record={record}>
      {children}
    </RouterHarness>
  )
  const view = renderHook(({ r }) => useAppNavigation(r, onNewNote), {
    wrapper,
    initialProps: { r: recording },
  })
  return { ...view, record, onNewNote }
}

const press = (init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
  window.dispatchEvent(event)
  return event
}

describe('shortcuts', () => {
  beforeEach(() => vi.useFakeTimers({ now: 10_000 }))

  test.each([
    ['Ctrl+2 on Linux', LINUX, { code: 'Digit2', key: '2', ctrlKey: true }, ['/meetings']],
    ['Cmd+2 on a Mac', MAC, { code: 'Digit2', key: '2', metaKey: true }, ['/meetings']],
    ['Ctrl+2 on a Mac', MAC, { code: 'Digit2', key: '2', ctrlKey: true }, []],
    ['Cmd+2 on Linux', LINUX, { code: 'Digit2', key: '2', metaKey: true }, []],
    ['Cmd+Shift+2 on a Mac', MAC, { code: 'Digit2', key: '@', metaKey: true, shiftKey: true }, []],
    ['Ctrl+Alt+1 on Linux', LINUX, { code: 'Digit1', key: '1', ctrlKey: true, altKey: true }, []],
    ['a held key', LINUX, { code: 'Digit1', key: '1', ctrlKey: true, repeat: true }, []],
    ['Ctrl+3 on a German layout', LINUX, { code: 'Digit3', key: '§', ctrlKey: true }, ['/meetings?tab=tasks']],
    ['Ctrl+, for the settings', LINUX, { code: 'Comma', key: ',', ctrlKey: true }, ['/settings']],
    ['Ctrl+6 for the time module', LINUX, { code: 'Digit6', key: '6', ctrlKey: true }, ['/time']],
  ])('%s', (_, agent, key, pushed) => {
    useAgent(agent)
    const { record } = mountNavigation()
    const event = press(key)
    expect(record.pushed).toEqual(pushed)
    expect(event.defaultPrevented).toBe(pushed.length > 0)
  })

  test('a key press whose default was already prevented is left alone', () => {
    useAgent(LINUX)
    const { record } = mountNavigation()
    const event = new KeyboardEvent('keydown', { code: 'Digit2', key: '2', ctrlKey: true, cancelable: true })
    event.preventDefault()
    window.dispatchEvent(event)
    expect(record.pushed).toEqual([])
  })

  test('Cmd+N and the menu within 500 ms start one note; after 500 ms again', () => {
    useAgent(MAC)
    const { onNewNote } = mountNavigation()
    press({ code: 'KeyN', key: 'n', metaKey: true })
    act(() => core.fire('app-navigate', { target: 'new-note' }))
    expect(onNewNote).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(REPEAT_WINDOW_MS)
    act(() => core.fire('app-navigate', { target: 'new-note' }))
    expect(onNewNote).toHaveBeenCalledTimes(2)
  })

  test('a new note while recording does nothing', () => {
    useAgent(LINUX)
    const { onNewNote } = mountNavigation({ recording: true })
    press({ code: 'KeyN', key: 'N', ctrlKey: true })
    expect(onNewNote).not.toHaveBeenCalled()
  })

  // Each shortcut and each of the menu's entries reaches its page; a workspace module the user cannot open yet
  // shows there why (its teaser or "not enabled"), so neither does nothing.
  test.each([
    ['Digit1', 'calendar', '/calendar'],
    ['Digit2', 'notes', '/meetings'],
    ['Digit3', 'tasks', '/meetings?tab=tasks'],
    ['Digit4', 'chat', '/chat'],
    ['Digit5', 'inbox', '/inbox'],
    ['Digit6', 'time', '/time'],
    ['Comma', 'settings', '/settings'],
  ])('%s and the menu entry %s both open %s', (code, target, route) => {
    useAgent(LINUX)
    const { record } = mountNavigation()
    press({ code, key: code === 'Comma' ? ',' : code.slice(-1), ctrlKey: true })
    vi.advanceTimersByTime(REPEAT_WINDOW_MS)
    act(() => core.fire('app-navigate', { target }))
    expect(record.pushed).toEqual([route, route])
  })

  test('menu targets outside the table are ignored; the listener goes with the frame', () => {
    const { record, unmount } = mountNavigation()
    act(() => {
      core.fire('app-navigate', { target: 'record' })
      core.fire('app-navigate', {})
      core.fire('app-navigate', { target: 'calendar' })
    })
    expect(record.pushed).toEqual(['/calendar'])
    unmount()
    expect(core.listenerCount('app-navigate')).toBe(0)
  })
})

describe('workspace availability', () => {
  const badges = (chat: boolean | null, inbox: boolean | null, time: boolean | null) => ({
    ...UNKNOWN_BADGES,
    chatAvailable: chat,
    inboxAvailable: inbox,
    timeAvailable: time,
  })

  test('not signed in hides all three, whatever is stored', () => {
    window.localStorage.setItem('parvolen.webApps', JSON.stringify(ALL))
    const { result } = renderHook(() => useWorkspaceApps(badges(true, true, true), false))
    expect(result.current).toEqual({ chat: false, inbox: false, time: false })
  })

  test('unknown badges fall back to the stored record; fully known ones are stored', () => {
    window.localStorage.setItem('parvolen.webApps', JSON.stringify({ chat: true, inbox: false, time: true }))
    const { result, rerender } = renderHook(({ b }) => useWorkspaceApps(b, true), {
      initialProps: { b: badges(null, true, null) },
    })
    expect(result.current).toEqual({ chat: true, inbox: true, time: true })
    expect(JSON.parse(window.localStorage.getItem('parvolen.webApps')!)).toEqual({ chat: true, inbox: false, time: true })
    rerender({ b: badges(false, true, false) })
    expect(result.current).toEqual({ chat: false, inbox: true, time: false })
    expect(JSON.parse(window.localStorage.getItem('parvolen.webApps')!)).toEqual({ chat: false, inbox: true, time: false })
  })
})

describe('sidebar pieces', () => {
  test.each([
    [3725, '1:02:05'],
    [65, '1:05'],
    [-4, '0:00'],
    [null, '0:00'],
    [undefined, '0:00'],
  ])('elapsed %j reads %s', (seconds, text) => {
    expect(elapsedLabel(seconds)).toBe(text)
  })

  test.each([
    [100, '99+'],
    [7, '7'],
  ])('a count of %i reads %s', (count, text) => {
    render(<SidebarItem label="Inbox" icon={Calendar} count={count} shortcut="inbox" onClick={() => {}} />)
    expect(screen.getByRole('button', { name: `Inbox ${text}` })).toBeInTheDocument()
  })

  test('a count of 0 shows the shortcut hint and the shortcut attribute instead', () => {
    useAgent(LINUX)
    render(<SidebarItem label="Inbox" icon={Calendar} count={0} shortcut="inbox" active onClick={() => {}} />)
    const item = screen.getByRole('button', { name: 'Inbox' })
    expect(item).toHaveAttribute('aria-keyshortcuts', 'Control+5')
    expect(item).toHaveAttribute('aria-current', 'page')
    expect(item).toHaveTextContent('Ctrl+5')
  })

  test('a note request without key, appointment and start is keyed by title and the current time', () => {
    const now = new Date('2026-03-01T09:30:00.000Z')
    expect(calendarStartRequest({ title: 'Weekly' }, now)).toEqual({
      eventKey: 'web:Weekly:2026-03-01T09:30:00.000Z',
      appointmentId: null,
      title: 'Weekly',
      startTime: '2026-03-01T09:30:00.000Z',
      endTime: '2026-03-01T09:30:00.000Z',
      attendeeNames: [],
      origin: 'parvolen',
      eventType: 'calendar-start',
    })
    expect(
      calendarStartRequest({ title: 'Weekly', appointmentId: 'a7', startTime: 's', meetingLink: 'https://meet.example/x' }, now),
    ).toMatchObject({ eventKey: 'web:a7:s', appointmentId: 'a7', endTime: 's', meetingLink: 'https://meet.example/x' })
  })
})

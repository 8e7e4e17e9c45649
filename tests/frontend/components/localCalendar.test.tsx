import { act, fireEvent, screen, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import CalendarPage from '@/app/calendar/page'
import { storedSelection, summaryTeaser, toggledSelection, SCOPE_KEY } from '@/components/calendar/calendarData'
import { weekBlock } from '@/components/calendar/LocalCalendar'
import i18n from '@/i18n'
import { CALENDAR_FOCUS_KEY } from '@/lib/workspaceLinks'
import { UNKNOWN_BADGES } from '@/hooks/useModuleBadges'
import type { ModuleBadges } from '@/services/parvolenService'

import { core, deferred, ResizeObserverStandIn } from '../fakeCore'
import { advance, mountWindow, quietConsole, readyCore, settle, useFakeClock } from '../record/harness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

// Local times on Wednesday 2026-03-11.
const at = (hour: number, minute = 0, day = 11) => new Date(2026, 2, day, hour, minute)
const calendarEvent = (key: string, start: Date, end: Date, more: Record<string, unknown> = {}) => ({
  eventKey: key,
  appointmentId: null,
  title: key,
  start: start.toISOString(),
  end: end.toISOString(),
  attendees: [],
  origin: 'local',
  allDay: false,
  meetingLink: null,
  ownerUserId: null,
  ownerName: null,
  ...more,
})
const scopes = { meId: 'me', people: [{ id: 'bo', name: 'Bo', email: 'bo@x', photoUrl: null }] }

// A signed-in account whose workspace calendar is switched off, so the page draws its own.
function signedIn(events: (args: { start: string; end: string }) => unknown[], badges: ModuleBadges = { ...UNKNOWN_BADGES, calendarAvailable: false }) {
  core
    .on('parvolen_get_status', { connected: true, userEmail: 'ann@example.com', userName: 'Ann Lee', error: null })
    .on('parvolen_get_auto_start', true)
    .on('parvolen_modules_prewarm', null)
    .on('parvolen_refresh_appointments', [])
    .on('parvolen_start_scheduler', null)
    .on('parvolen_module_badges', badges)
    .on('parvolen_module_show', null)
    .on('parvolen_module_hide_all', null)
    .on('parvolen_get_calendar_scopes', scopes)
    .on('parvolen_get_calendar_events', events)
    .on('api_get_all_action_items', [])
    .on('api_get_meetings', [])
}

beforeEach(() => {
  useFakeClock(at(9, 5))
  quietConsole()
  vi.stubGlobal('ResizeObserver', ResizeObserverStandIn)
  localStorage.clear()
  sessionStorage.clear()
  readyCore()
})
afterEach(async () => {
  await act(() => i18n.changeLanguage('en'))
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const openCalendar = async () => {
  await mountWindow(<CalendarPage />, '/calendar')
  await settle()
}

describe('which calendar', () => {
  test.each([
    ['unknown', null, 'module-placeholder'],
    ['off', false, 'local-calendar'],
  ])('the workspace calendar %s (%s) shows %s', async (_, calendarAvailable, testId) => {
    signedIn(() => [], { ...UNKNOWN_BADGES, calendarAvailable })
    await openCalendar()
    expect(screen.getByTestId(testId)).toBeInTheDocument()
  })

  test('signed out: the sign-in bar above the meeting feed', async () => {
    core.on('parvolen_get_status', { connected: false }).on('api_get_meetings', [])
    await openCalendar()
    expect(screen.getByTestId('calendar-connect-banner')).toHaveTextContent('Sign in with parvolen to see your calendar here.')
    expect(core.callsOf('parvolen_get_calendar_events')).toEqual([])
  })
})

describe('signing in from the calendar', () => {
  const ADDRESS = 'https://login.parvolen.test/realms/parvolen/protocol/openid-connect/auth?client_id=desktop&state=s1'

  // A sign-in the core holds open until the test ends it, as it waits for a browser that never comes.
  const waitingSignIn = () => {
    const answer = deferred<unknown>()
    core
      .on('parvolen_get_status', { connected: false })
      .on('api_get_meetings', [])
      .on('parvolen_sign_in', () => answer.promise)
      .on('parvolen_cancel_sign_in', () => answer.reject('Sign-in was cancelled'))
    return answer
  }
  const banner = () => screen.getByTestId('calendar-connect-banner')

  test('the wait keeps the banner, shows the address told by the core and Cancel; Cancel brings the button back silently', async () => {
    waitingSignIn()
    await openCalendar()
    fireEvent.click(within(banner()).getByRole('button', { name: 'Sign in with parvolen' }))
    await settle()
    expect(within(banner()).getByRole('button', { name: 'Waiting for sign-in…' })).toBeDisabled()
    expect(screen.queryByTestId('sign-in-address')).toBeNull()
    act(() => core.fire('parvolen-sign-in-waiting', { url: ADDRESS }))
    const link = within(banner()).getByTestId('sign-in-address')
    expect(link).toHaveAttribute('href', ADDRESS)
    expect(link).toHaveTextContent(ADDRESS)
    fireEvent.click(within(banner()).getByRole('button', { name: 'Cancel' }))
    await settle()
    expect(core.callsOf('parvolen_cancel_sign_in')).toHaveLength(1)
    expect(within(banner()).getByRole('button', { name: 'Sign in with parvolen' })).toBeEnabled()
    expect(screen.queryByTestId('sign-in-address')).toBeNull()
    expect(screen.queryByText('Connection failed')).toBeNull()
  })

  test('a failed sign-in says why and the button is idle again', async () => {
    const answer = waitingSignIn()
    await openCalendar()
    fireEvent.click(within(banner()).getByRole('button', { name: 'Sign in with parvolen' }))
    await settle()
    await act(async () => answer.reject('Sign-in timed out. Please try again.'))
    await settle()
    expect(screen.getByText('Connection failed')).toBeInTheDocument()
    expect(screen.getByText('Sign-in timed out. Please try again.')).toBeInTheDocument()
    expect(within(banner()).getByRole('button', { name: 'Sign in with parvolen' })).toBeEnabled()
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull()
  })

  test('in the desktop window the address goes to the system browser; "Not connected" opens the account settings', async () => {
    waitingSignIn()
    core.on('open_external_url', null)
    const { record } = await mountWindow(<CalendarPage />, '/calendar')
    await settle()
    fireEvent.click(within(banner()).getByRole('button', { name: 'Sign in with parvolen' }))
    await settle()
    act(() => core.fire('parvolen-sign-in-waiting', { url: ADDRESS }))
    fireEvent.click(within(banner()).getByTestId('sign-in-address'))
    await settle()
    expect(core.callsOf('open_external_url')).toEqual([{ url: ADDRESS }])
    fireEvent.click(screen.getByRole('button', { name: 'Not connected' }))
    await settle()
    expect(record.pushed.at(-1)).toBe('/settings?section=account')
  })
})

describe('the local calendar', () => {
  test('a 5-minute event is drawn 18 px tall in the week; the week is Monday to Friday', async () => {
    expect(weekBlock(60, 20)).toEqual({ top: 48, height: 18 })
    signedIn(() => [calendarEvent('short', at(9), at(9, 5))])
    await openCalendar()
    fireEvent.click(screen.getByRole('button', { name: 'Week' }))
    await settle()
    const block = within(screen.getByTestId('week-view')).getByTestId('week-event')
    expect(block.style.height).toBe('18px')
    expect(block.style.top).toBe('48px')
    const range = core.callsOf('parvolen_get_calendar_events').at(-1)
    expect(range).toMatchObject({ start: new Date(2026, 2, 9).toISOString(), end: new Date(2026, 2, 13, 23, 59, 59, 999).toISOString() })
  })

  test('the German title reads "EEEE, d. MMMM"', async () => {
    signedIn(() => [])
    await act(() => i18n.changeLanguage('de'))
    await openCalendar()
    fireEvent.click(screen.getByRole('button', { name: 'Weiter' }))
    await settle()
    expect(screen.getByTestId('calendar-title')).toHaveTextContent('Donnerstag, 12. März')
  })

  test('a free day offers the next own event of the next 14 days', async () => {
    signedIn(({ start }) =>
      new Date(start).getDate() === 11 && new Date(start).getHours() === 0
        ? []
        : [
            calendarEvent('theirs', at(9, 0, 13), at(10, 0, 13), { ownerUserId: 'bo', title: 'Bo only' }),
            calendarEvent('mine', at(14, 0, 16), at(15, 0, 16), { ownerUserId: 'me', title: 'Planning' }),
          ],
    )
    await openCalendar()
    await settle()
    const calls = core.callsOf('parvolen_get_calendar_events')
    expect(calls.at(-1)).toMatchObject({ start: new Date(2026, 2, 11, 23, 59, 59, 999).toISOString(), end: new Date(2026, 2, 25, 23, 59, 59, 999).toISOString() })
    expect(screen.getByText('Your day is free')).toBeInTheDocument()
    expect(screen.getByTestId('next-event')).toHaveTextContent('Planning')
  })

  test('a stored focus request is used once: the day of the event with its detail', async () => {
    sessionStorage.setItem(CALENDAR_FOCUS_KEY, JSON.stringify({ start: at(10, 0, 12).toISOString(), eventKey: 'review' }))
    signedIn(() => [calendarEvent('review', at(10, 0, 12), at(11, 0, 12), { title: 'Review' })])
    await openCalendar()
    expect(sessionStorage.getItem(CALENDAR_FOCUS_KEY)).toBeNull()
    expect(screen.getByTestId('event-detail')).toHaveTextContent('Review')
    expect(screen.getByTestId('calendar-title')).toHaveTextContent('Thursday, March 12')
  })

  test('choosing only "Me" stores the own id and asks for no one else', async () => {
    localStorage.setItem(SCOPE_KEY, JSON.stringify(['me', 'bo']))
    signedIn(() => [])
    await openCalendar()
    expect(core.callsOf('parvolen_get_calendar_events').at(-1)).toMatchObject({ userIds: ['me', 'bo'] })
    fireEvent.click(screen.getByRole('button', { name: /2 people/ }))
    fireEvent.click(screen.getByRole('checkbox', { name: 'Bo' }))
    await advance(0)
    expect(JSON.parse(localStorage.getItem(SCOPE_KEY) ?? 'null')).toEqual(['me'])
    expect(core.callsOf('parvolen_get_calendar_events').at(-1)).toMatchObject({ userIds: [] })
  })
})

describe('small rules', () => {
  test.each([
    ['people gone from the scopes are dropped', ['bo', 'gone'], ['bo']],
    ['only the user is the empty list', ['me'], []],
    ['nobody left is the user alone', ['gone'], []],
    ['not a list', { me: true }, []],
  ])('%s', (_, stored, selection) => {
    localStorage.setItem(SCOPE_KEY, JSON.stringify(stored))
    expect(storedSelection(scopes)).toEqual(selection)
  })

  test('unticking the last person keeps the user', () => {
    expect(toggledSelection([], 'me', 'me')).toEqual([])
    expect(JSON.parse(localStorage.getItem(SCOPE_KEY) ?? 'null')).toEqual(['me'])
    expect(toggledSelection([], 'bo', 'me')).toEqual(['me', 'bo'])
  })

  test.each([
    ['a 300-character line', { data: { markdown: `# Title\n- ${'x'.repeat(300)}` } }, `${'x'.repeat(277)}…`],
    ['a JSON text', { data: JSON.stringify({ sections: [{ content: `> ${'y'.repeat(50)}` }] }) }, 'y'.repeat(50)],
    ['nothing long enough', { data: { markdown: '## Short' } }, null],
    ['other keys are not read', { data: { title: 'z'.repeat(60) } }, null],
  ])('the teaser of %s', (_, answer, teaser) => expect(summaryTeaser(answer)).toBe(teaser))
})

describe('open tasks of today', () => {
  const task = (id: string, text: string, owner: string | null = null) => ({
    id,
    meetingId: 'm1',
    text,
    owner,
    dueDate: null,
    status: 'open',
    source: 'ai',
    createdAt: '2026-03-10T10:00:00Z',
    updatedAt: '2026-03-10T10:00:00Z',
    meetingTitle: 'Harbour call',
  })

  test('ticking marks a task done and counts down; a refused save tells so and keeps it open', async () => {
    signedIn(() => [])
    core
      .on('api_get_all_action_items', [task('a1', 'Send the offer', 'Bo'), task('a2', 'Book the room'), task('a3', 'Call Ana'), task('a4', 'Fourth')])
      .on('api_update_action_item', true)
    await openCalendar()
    const card = screen.getByTestId('open-tasks')
    expect(core.callsOf('api_get_all_action_items')).toEqual([{ includeDone: false }])
    expect(within(card).getAllByRole('checkbox')).toHaveLength(3)
    expect(card).toHaveTextContent('Open tasks 4')
    expect(card).toHaveTextContent('Harbour call · Bo')
    fireEvent.click(within(card).getByRole('checkbox', { name: 'Send the offer' }))
    await settle()
    expect(core.callsOf('api_update_action_item')).toEqual([{ id: 'a1', text: 'Send the offer', owner: 'Bo', dueDate: null, status: 'done' }])
    expect(card).toHaveTextContent('Open tasks 3')

    core.fail('api_update_action_item', 'database is locked')
    fireEvent.click(within(card).getByRole('checkbox', { name: 'Book the room' }))
    await settle()
    expect(screen.getByText('Could not save the action item')).toBeInTheDocument()
    expect(within(card).getByRole('checkbox', { name: 'Book the room' })).not.toBeChecked()
    expect(card).toHaveTextContent('Open tasks 3')
  })
})

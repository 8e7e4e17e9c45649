import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { toast } from 'sonner'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import MeetingsPage from '@/app/meetings/page'
import { MainWindow } from '@/components/frame/AppFrame'
import { filterAndSort } from '@/components/meetings/MeetingFeed'
import { useSidebar, type MeetingEntry } from '@/contexts/SidebarContext'
import { dueBucket, formatDuration, isOwnTask, normalizePhrase, parseDueDate } from '@/lib/dueDates'

import { core } from '../fakeCore'
import { quietConsole } from '../record/harness'
import { newRouterRecord, RouterHarness } from '../routerHarness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const ymd = (date: Date | null) =>
  date ? `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}` : null

// Wednesday 15 January 2025, noon local time; viewed on Wednesday 12 March 2025.
const WEDNESDAY = '2025-01-15T12:00:00'
const NOW = new Date('2025-03-12T10:00:00')

describe('due dates', () => {
  test.each([
    ['2025-02-30', WEDNESDAY, null],
    ['31.02.2025', WEDNESDAY, null],
    ['31.12.25', WEDNESDAY, '2025-12-31'],
    ['2025-04-01T09:00', WEDNESDAY, '2025-04-01'],
    ['Friday', WEDNESDAY, '2025-01-17'],
    ['wednesday', WEDNESDAY, '2025-01-22'],
    ['by tomorrow', WEDNESDAY, null],
    ['tomorrow', WEDNESDAY, '2025-01-16'],
    ['Übermorgen', WEDNESDAY, '2025-01-17'],
    ['next monday', '2025-01-13T09:00:00', '2025-01-20'],
    ['monday', '2025-01-13T09:00:00', '2025-01-20'],
    ['Naechste Woche', WEDNESDAY, '2025-01-20'],
    ['bis zur nächsten Woche', WEDNESDAY, '2025-01-20'],
    ['end of week', '2025-01-18T09:00:00', '2025-01-24'],
    ['by the end of this week', WEDNESDAY, '2025-01-17'],
    ['Monatsende', WEDNESDAY, '2025-01-31'],
    ['fr', WEDNESDAY, '2025-01-17'],
    ['bis fr', WEDNESDAY, null],
    ['am', WEDNESDAY, null],
    ['am kommenden Montag', WEDNESDAY, '2025-01-20'],
    ['soon', WEDNESDAY, null],
  ])('%j from %s is %s', (text, createdAt, date) => {
    const parsed = parseDueDate(text, createdAt, NOW)
    expect(ymd(parsed.date)).toBe(date)
    if (!date) expect(parsed.label).toBe(text.trim())
  })

  test('a Friday due from a Wednesday weeks ago is overdue; no date is its own group', () => {
    expect(dueBucket(parseDueDate('Friday', WEDNESDAY, NOW).date, NOW)).toBe('overdue')
    expect(dueBucket(null, NOW)).toBe('none')
    expect(dueBucket(new Date('2025-03-12T23:00:00'), NOW)).toBe('today')
    expect(dueBucket(new Date('2025-03-13T01:00:00'), NOW)).toBe('tomorrow')
    expect(dueBucket(new Date('2025-03-16T01:00:00'), NOW)).toBe('thisWeek')
    expect(dueBucket(new Date('2025-03-17T01:00:00'), NOW)).toBe('later')
  })

  test.each([
    ['Anna & Bernd Kraus', ['Bernd'], true],
    ['Anna and Carl', ['carl smith'], true],
    ['Anna', ['Bernd'], false],
    ['Anna', ['', null], false],
    [null, ['Anna'], false],
    ['„Jörg“.', ['jörg'], true],
  ])('owner %j is mine for %j: %s', (owner, names, mine) => {
    expect(isOwnTask(owner, names)).toBe(mine)
  })

  test('phrases are normalised', () => {
    expect(normalizePhrase('  Naechste   Woche! ')).toBe('nächste woche')
  })

  test.each([
    [11, '11 s'],
    [89, '1 min'],
    [90, '2 min'],
    [89 * 60, '1 h 29 min'],
    [120 * 60, '2 h'],
  ])('%i s reads %j', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text)
  })
})

const meeting = (id: string, title: string, created_at: string): MeetingEntry => ({
  id,
  title,
  created_at,
  duration_seconds: 60,
  speaker_count: 2,
  has_summary: false,
  calendar_event_key: null,
  meeting_link: null,
})

describe('feed order', () => {
  const list = [meeting('a', 'Meeting 10', '2025-03-10T09:00:00Z'), meeting('b', 'meeting 2', ''), meeting('c', 'Retro', '2025-03-11T09:00:00Z')]
  test.each([
    ['title', ['b', 'a', 'c']],
    ['newest', ['c', 'a', 'b']],
    ['oldest', ['a', 'c', 'b']],
  ] as const)('%s', (sort, ids) => {
    expect(filterAndSort(list, '', sort, 'en').map((m) => m.id)).toEqual(ids)
  })
  test('every search word must be in the title', () => {
    expect(filterAndSort(list, 'MEETING 1', 'title', 'en').map((m) => m.id)).toEqual(['a'])
  })
})

function CurrentMeeting() {
  return <p data-testid="current-meeting">{useSidebar().currentMeeting.title}</p>
}

async function mount(path: string) {
  toast.dismiss()
  const record = newRouterRecord(path)
  render(
    <RouterHarness initial={path} record={record}>
      <MainWindow>
        <MeetingsPage />
        <CurrentMeeting />
      </MainWindow>
    </RouterHarness>,
  )
  await act(async () => {})
  return record
}

beforeEach(() => {
  quietConsole()
  core.on('get_onboarding_status', { completed: true })
  // jsdom lays nothing out: the feed's scrolling column is as tall as a window, so it draws what fits in one.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(800)
})

describe('meetings page', () => {
  test('deleting the current meeting removes it and resets the current meeting', async () => {
    core.on('api_get_meetings', [meeting('m1', 'Harbour call', new Date().toISOString()), meeting('m2', 'Retro', '')]).on('api_delete_meeting', { status: 'success' })
    const record = await mount('/meetings')
    const row = (await screen.findAllByTestId('feed-row'))[0]
    expect(within(row).getByText('2 speakers')).toBeInTheDocument()
    await userEvent.click(row)
    expect(record.pushed).toEqual(['/meeting-details?id=m1'])
    act(() => record.go!('/meetings'))
    expect(screen.getByTestId('current-meeting')).toHaveTextContent('Harbour call')
    await userEvent.click(within((await screen.findAllByTestId('feed-row'))[0]).getByRole('button', { name: 'Delete meeting' }))
    await userEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Delete' }))
    expect(await screen.findByText('Meeting deleted successfully')).toBeInTheDocument()
    expect(core.callsOf('api_delete_meeting')).toEqual([{ meetingId: 'm1' }])
    expect(screen.getAllByTestId('feed-row')).toHaveLength(1)
    expect(screen.getByTestId('current-meeting')).toHaveTextContent('+ New Call')
  })

  test('a library of 3,000 meetings draws only the rows in view; keys, search and opening reach all of them', async () => {
    const day = 24 * 3600 * 1000
    const titles = ['Quartalsplanung Müller', 'Встреча с клиентом', '週次ミーティング', 'Launch 🚀 review']
    const library = Array.from({ length: 3000 }, (_, i) =>
      meeting(`m${i}`, i < titles.length ? titles[i] : `Weekly sync ${i}`, new Date(Date.now() - i * day / 3).toISOString()),
    )
    core.on('api_get_meetings', library)
    const record = await mount('/meetings')
    const rows = await screen.findAllByTestId('feed-row')
    expect(rows.length).toBeGreaterThan(5)
    expect(rows.length).toBeLessThan(60)
    expect(rows[0]).toHaveAccessibleName('Quartalsplanung Müller')

    // Down the list by key, from row to row and into a row's own actions.
    rows[0].focus()
    await userEvent.keyboard('{ArrowDown}{ArrowDown}')
    expect(document.activeElement).toHaveAccessibleName('週次ミーティング')
    await userEvent.keyboard('{ArrowUp}')
    expect(document.activeElement).toHaveAccessibleName('Встреча с клиентом')
    await userEvent.tab()
    expect(document.activeElement).toHaveAccessibleName('Edit Meeting Title')

    // Titles far below the drawn rows are found as the search is typed.
    const search = screen.getByRole('textbox', { name: 'Search notes' })
    await userEvent.type(search, 'sync 2999')
    expect(screen.getAllByTestId('feed-row').map((row) => row.getAttribute('aria-label'))).toEqual(['Weekly sync 2999'])
    await userEvent.clear(search)
    await userEvent.type(search, 'встреча')
    const found = screen.getByTestId('feed-row')
    found.focus()
    await userEvent.keyboard('{Enter}')
    expect(record.pushed).toEqual(['/meeting-details?id=m1'])
    expect(screen.getByTestId('current-meeting')).toHaveTextContent('Встреча с клиентом')
  })

  test('renaming trims the title; an empty one is refused', async () => {
    core.on('api_get_meetings', [meeting('m1', 'Harbour call', '')]).on('api_save_meeting_title', 'Meeting title saved successfully')
    await mount('/meetings')
    await userEvent.click(within(await screen.findByTestId('feed-row')).getByRole('button', { name: 'Edit Meeting Title' }))
    const field = within(await screen.findByRole('dialog')).getByRole('textbox')
    await userEvent.clear(field)
    await userEvent.type(field, '   {Enter}')
    expect(await screen.findByText('Meeting title cannot be empty')).toBeInTheDocument()
    await userEvent.type(field, ' Harbour plan {Enter}')
    await waitFor(() => expect(core.callsOf('api_save_meeting_title')).toEqual([{ meetingId: 'm1', title: 'Harbour plan' }]))
    expect(await screen.findByText('Harbour plan')).toBeInTheDocument()
  })

  test('a ticked task stays, struck through, until the list is loaded again', async () => {
    const created = new Date().toISOString()
    const task = (id: string, text: string, dueDate: string | null) => ({
      id, meetingId: 'm1', text, owner: 'Anna', dueDate, status: 'open', source: 'ai', createdAt: created, updatedAt: created, meetingTitle: 'Harbour call',
    })
    let open = [task('t1', 'Book the room', 'today'), task('t2', 'Send notes', null)]
    core
      .on('api_get_meetings', [])
      .on('api_get_all_action_items', () => open)
      .on('api_update_action_item', null)
    await mount('/meetings?tab=tasks')
    expect(await screen.findByTestId('tasks-today')).toHaveTextContent('Book the room')
    expect(screen.getByTestId('tasks-none')).toHaveTextContent('Send notes')
    expect(core.callsOf('api_get_all_action_items')).toEqual([{ includeDone: false }])
    await userEvent.click(within(screen.getByTestId('tasks-today')).getByRole('checkbox', { name: 'Mark as done' }))
    expect(core.callsOf('api_update_action_item')).toEqual([{ id: 't1', text: 'Book the room', owner: 'Anna', dueDate: 'today', status: 'done' }])
    const ticked = within(screen.getByTestId('tasks-today')).getByText('Book the room')
    expect(ticked).toHaveClass('line-through')
    open = [task('t2', 'Send notes', null)]
    act(() => core.fire('action-items-updated', { meetingId: 'm1' }))
    await waitFor(() => expect(screen.queryByText('Book the room')).toBeNull())
    await userEvent.click(screen.getByRole('radio', { name: 'Done' }))
    await waitFor(() => expect(core.callsOf('api_get_all_action_items').at(-1)).toEqual({ includeDone: true }))
    const loads = core.callsOf('api_get_all_action_items').length
    await userEvent.click(screen.getByRole('radio', { name: 'All' }))
    expect(core.callsOf('api_get_all_action_items')).toHaveLength(loads)
    expect(window.localStorage.getItem('tasks.statusFilter')).toBe('all')
  })
})

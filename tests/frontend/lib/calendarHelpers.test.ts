import { afterEach, describe, expect, test, vi } from 'vitest'

import { appointmentDate, detailStart, fullDate, shortWeekday, weekRange } from '@/components/calendar/calendarFormat'
import {
  currentOrNextEvent,
  initialsOf,
  layoutDayEvents,
  linkMeetingsToEvents,
  rangeForView,
  sourceLabel,
  startCalendarRecording,
  workWeekDays,
} from '@/lib/calendarHelpers'
import type { CalendarEventView } from '@/services/parvolenService'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

// Local times on 2026-03-11, a Wednesday.
const at = (hour: number, minute = 0, day = 11) => new Date(2026, 2, day, hour, minute)
const event = (key: string, start: Date, end: Date, more: Partial<CalendarEventView> = {}): CalendarEventView => ({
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
const day = (date: Date) => `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`

afterEach(() => core.reset())

describe('weeks and ranges', () => {
  test.each([
    ['Saturday', new Date(2026, 2, 14), '2026-3-16'],
    ['Sunday', new Date(2026, 2, 15), '2026-3-16'],
    ['Wednesday', new Date(2026, 2, 11), '2026-3-9'],
    ['Monday', new Date(2026, 2, 9, 23, 30), '2026-3-9'],
  ])('a %s belongs to the week of Monday %s', (_, date, monday) => {
    const days = workWeekDays(date)
    expect(days.map(day)).toHaveLength(5)
    expect(day(days[0])).toBe(monday)
    expect(days.map((d) => d.getDay())).toEqual([1, 2, 3, 4, 5])
  })

  test('the week range ends at 23:59:59.999 on the Friday; the day range covers the day', () => {
    const week = rangeForView('week', at(10))
    expect(week.start).toEqual(new Date(2026, 2, 9, 0, 0, 0, 0))
    expect(week.end).toEqual(new Date(2026, 2, 13, 23, 59, 59, 999))
    const today = rangeForView('day', at(10))
    expect([today.start, today.end]).toEqual([new Date(2026, 2, 11), new Date(2026, 2, 11, 23, 59, 59, 999)])
  })
})

describe('the current or next event', () => {
  const long = event('long', at(9), at(11))
  const short = event('short', at(10), at(10, 45))
  test.each([
    ['at 10:30 the first running one in list order', [long, short], at(10, 30), 'long'],
    ['before the day starts the earliest later one', [short, long], at(8), 'long'],
    ['never one of tomorrow', [event('tomorrow', at(9, 0, 12), at(10, 0, 12))], at(12), null],
    ['an all-day event never counts', [event('all', at(0), at(23, 59), { allDay: true })], at(10), null],
  ])('%s', (_, events, now, key) => {
    expect(currentOrNextEvent(events, now)?.eventKey ?? null).toBe(key)
  })
})

describe('linking recorded meetings', () => {
  const standup = event('standup', at(10), at(10, 30))
  const meeting = (id: string, created: Date | null, key: string | null = null) => ({
    id,
    created_at: created?.toISOString() ?? null,
    calendar_event_key: key,
  })
  test.each([
    ['10 minutes before the start', at(9, 50), true],
    ['11 minutes before the start', at(9, 49), false],
    ['at the end', at(10, 30), true],
    ['after the end', at(10, 31), false],
  ])('a meeting created %s is linked: %s', (_, created, linked) => {
    const { links, unlinked } = linkMeetingsToEvents([standup], [meeting('m', created)])
    expect(links.has('standup')).toBe(linked)
    expect(unlinked).toHaveLength(linked ? 0 : 1)
  })

  test('equal distance: the earlier in the list; a key link comes first and never twice; all-day takes none by time', () => {
    const allDay = event('holiday', at(0), at(23, 59), { allDay: true })
    const other = event('other', at(10, 5), at(11))
    const byKey = meeting('by-key', at(10), 'other')
    const first = meeting('first', at(9, 58))
    const second = meeting('second', at(10, 2))
    const { links, unlinked } = linkMeetingsToEvents([allDay, standup, other], [byKey, first, second])
    expect(links.get('other')?.id).toBe('by-key')
    expect(links.get('standup')?.id).toBe('first')
    expect(links.has('holiday')).toBe(false)
    expect(unlinked.map((m) => m.id)).toEqual(['second'])
  })
})

describe('laying out a day', () => {
  const place = (events: CalendarEventView[]) =>
    Object.fromEntries(layoutDayEvents(events, 8).map((item) => [item.event.eventKey, [item.top, item.height, item.column, item.columns]]))

  test('09:00–10:00, 09:30–10:30, 10:00–11:00 share a cluster of two columns; an event at its bottom opens a new one', () => {
    expect(
      place([event('a', at(9), at(10)), event('b', at(9, 30), at(10, 30)), event('c', at(10), at(11)), event('d', at(11), at(11, 30))]),
    ).toEqual({ a: [60, 60, 0, 2], b: [90, 60, 1, 2], c: [120, 60, 0, 2], d: [180, 30, 0, 1] })
  })

  test('an event before the first hour sits at the top with its whole length; short ones are 20 minutes tall', () => {
    expect(place([event('early', at(7), at(9)), event('short', at(12), at(12, 5))])).toEqual({
      early: [0, 120, 0, 1],
      short: [240, 20, 0, 1],
    })
  })
})

describe('small rules', () => {
  test.each([
    ['   ', '?'],
    ['', '?'],
    ['kim', 'KI'],
    ['Ana Maria Ruiz', 'AR'],
  ])('initials of %j are %j', (name, initials) => expect(initialsOf(name)).toBe(initials))

  test.each([
    ['local', 'parvolen'],
    ['PARVOLEN', 'parvolen'],
    ['google-calendar', 'Google'],
    ['Microsoft365', 'Outlook'],
    ['outlook', 'Outlook'],
    ['office', 'Outlook'],
    ['caldav', 'Kalender'],
    ['', 'Kalender'],
  ])('source %j reads %j', (origin, label) => expect(sourceLabel(origin)).toBe(label))

  test.each([
    [true, 'https://meet.example/x', [{ url: 'https://meet.example/x' }]],
    [false, 'https://meet.example/x', []],
    [true, null, []],
  ])('join %s with link %j opens %j and always asks for the recording', (join, meetingLink, opened) => {
    core.on('open_external_url', null)
    const requests: unknown[] = []
    const listener = (e: Event) => requests.push((e as CustomEvent).detail)
    window.addEventListener('parvolen-record-calendar-event', listener)
    const weekly = event('weekly', at(10), at(11), {
      meetingLink,
      attendees: [
        { name: 'Ana', email: null },
        { name: ' ', email: 'x@y' },
      ],
    })
    startCalendarRecording(weekly, join)
    window.removeEventListener('parvolen-record-calendar-event', listener)
    expect(core.callsOf('open_external_url')).toEqual(opened)
    expect(requests).toEqual([
      expect.objectContaining({ eventKey: 'weekly', attendeeNames: ['Ana'], eventType: 'calendar-start', startTime: weekly.start, meetingLink }),
    ])
  })
})

describe('calendar dates', () => {
  const thursday = new Date(2026, 0, 8, 9, 5)
  const friday = new Date(2026, 0, 9, 17, 0)
  test.each([
    ['en', 'Thursday, January 8', 'Jan 5 – Jan 9, 2026', 'Thu', "Thursday, January 8 at 09:05"],
    ['de-AT', 'Donnerstag, 8. Januar', '5. Jan. – 9. Jan. 2026', 'Do.', 'Donnerstag, 8. Januar um 09:05'],
  ])('in %s: %s, %s, %s, %s', (language, full, week, weekday, appointment) => {
    expect(fullDate(thursday, language)).toBe(full)
    expect(weekRange(new Date(2026, 0, 5), friday, language)).toBe(week)
    expect(shortWeekday(thursday, language)).toBe(weekday)
    expect(appointmentDate(thursday, language)).toBe(appointment)
  })

  test('the event start keeps the English names; an unreadable date shows nothing', () => {
    expect(detailStart(thursday)).toBe('Thu 8. Jan, 09:05')
    expect(detailStart(new Date('soon'))).toBe('')
    expect(fullDate(new Date('soon'), 'de')).toBe('')
  })
})

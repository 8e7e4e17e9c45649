import { sendWindowEvent, WindowEvents } from '@/lib/events'
import { windowService } from '@/services/windowService'
import type { CalendarEventView, SchedulerMeeting } from '@/services/parvolenService'

// Pure rules of the calendar over events and recorded meetings, all in the user's local time zone.

export type CalendarView = 'day' | 'week'

export interface RecordedMeeting {
  id: string
  title?: string
  created_at?: string | null
  calendar_event_key?: string | null
  has_summary?: boolean
}

export interface LaidOutEvent {
  event: CalendarEventView
  top: number
  height: number
  column: number
  columns: number
}

// The detail of "parvolen-record-calendar-event". Without a `meetingLink` key at all the auto-start looks the
// link up; null says the event has none.
export type CalendarStartRequest = SchedulerMeeting & { eventType: 'calendar-start'; meetingLink?: string | null }

const MINUTE_MS = 60_000

export function sourceLabel(origin: string | null | undefined): 'parvolen' | 'Google' | 'Outlook' | 'Kalender' {
  const lower = (origin ?? '').toLowerCase()
  if (lower === 'local' || lower === 'parvolen') return 'parvolen'
  if (lower.includes('google')) return 'Google'
  if (lower.includes('microsoft') || lower.includes('outlook') || lower.includes('office')) return 'Outlook'
  return 'Kalender'
}

export function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate())
}

export function endOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate(), 23, 59, 59, 999)
}

export function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days, date.getHours(), date.getMinutes(), date.getSeconds(), date.getMilliseconds())
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
}

// A weekend date shows the working week after it.
export function workWeekDays(date: Date): Date[] {
  let day = startOfDay(date)
  if (day.getDay() === 6 || day.getDay() === 0) day = addDays(day, 2)
  const monday = addDays(day, -((day.getDay() + 6) % 7))
  return Array.from({ length: 5 }, (_, i) => addDays(monday, i))
}

export function rangeForView(view: CalendarView, date: Date): { start: Date; end: Date } {
  if (view === 'day') return { start: startOfDay(date), end: endOfDay(date) }
  const days = workWeekDays(date)
  return { start: startOfDay(days[0]), end: endOfDay(days[4]) }
}

const startOf = (event: CalendarEventView) => new Date(event.start)
const endOf = (event: CalendarEventView) => new Date(event.end)

export function eventsOnDay(events: CalendarEventView[], day: Date): CalendarEventView[] {
  return events.filter((event) => sameDay(startOf(event), day)).sort((a, b) => startOf(a).getTime() - startOf(b).getTime())
}

// The running event first (in list order), else the earliest later one of the same day.
export function currentOrNextEvent(events: CalendarEventView[], now: Date): CalendarEventView | null {
  const timed = events.filter((event) => !event.allDay)
  const running = timed.find((event) => startOf(event) <= now && now < endOf(event))
  if (running) return running
  let next: CalendarEventView | null = null
  for (const event of timed) {
    const start = startOf(event)
    if (start > now && sameDay(start, now) && (!next || start < startOf(next))) next = event
  }
  return next
}

export function initialsOf(name: string | null | undefined): string {
  const parts = (name ?? '').trim().split(/\s+/).filter(Boolean)
  if (parts.length === 0) return '?'
  if (parts.length === 1) return Array.from(parts[0]).slice(0, 2).join('').toUpperCase()
  return (Array.from(parts[0])[0] + Array.from(parts[parts.length - 1])[0]).toUpperCase()
}

// Meetings recorded for an event by its key first; the rest by the creation time nearest an event's
// start, from 10 minutes before it to its end.
export function linkMeetingsToEvents<M extends RecordedMeeting>(
  events: CalendarEventView[],
  meetings: M[],
): { links: Map<string, M>; unlinked: M[] } {
  const links = new Map<string, M>()
  const linked = new Set<M>()
  const keys = new Set(events.map((event) => event.eventKey))
  for (const meeting of meetings) {
    const key = meeting.calendar_event_key
    if (key && keys.has(key) && !links.has(key)) {
      links.set(key, meeting)
      linked.add(meeting)
    }
  }
  const candidates = meetings.filter((meeting) => !linked.has(meeting) && meeting.created_at)
  for (const event of events) {
    if (links.has(event.eventKey) || event.allDay) continue
    const start = startOf(event).getTime()
    const end = endOf(event).getTime()
    let best: M | null = null
    let bestDistance = Infinity
    for (const meeting of candidates) {
      if (linked.has(meeting)) continue
      const created = new Date(meeting.created_at as string).getTime()
      if (Number.isNaN(created) || created < start - 10 * MINUTE_MS || created > end) continue
      const distance = Math.abs(Math.trunc((created - start) / MINUTE_MS))
      if (distance < bestDistance) {
        best = meeting
        bestDistance = distance
      }
    }
    if (best) {
      links.set(event.eventKey, best)
      linked.add(best)
    }
  }
  return { links, unlinked: meetings.filter((meeting) => !linked.has(meeting)) }
}

// Overlapping events share a cluster and sit side by side in its columns.
export function layoutDayEvents(events: CalendarEventView[], firstHour: number): LaidOutEvent[] {
  const laid = events
    .filter((event) => !event.allDay)
    .map((event) => {
      const start = startOf(event)
      const top = Math.max(0, (start.getHours() - firstHour) * 60 + start.getMinutes())
      const height = Math.max(20, Math.trunc((endOf(event).getTime() - start.getTime()) / MINUTE_MS))
      return { event, top, height, column: 0, columns: 1 }
    })
    .sort((a, b) => a.top - b.top || b.height - a.height)
  let cluster: LaidOutEvent[] = []
  let bottom = -Infinity
  const close = () => {
    const columns = 1 + Math.max(...cluster.map((member) => member.column))
    for (const member of cluster) member.columns = columns
    cluster = []
  }
  for (const item of laid) {
    if (cluster.length > 0 && item.top >= bottom) {
      close()
      bottom = -Infinity
    }
    const taken = new Set(cluster.filter((member) => member.top + member.height > item.top).map((member) => member.column))
    let column = 0
    while (taken.has(column)) column += 1
    item.column = column
    cluster.push(item)
    bottom = Math.max(bottom, item.top + item.height)
  }
  if (cluster.length > 0) close()
  return laid
}

// The calendar asks for the recording and moves on; the auto-start does the rest.
export function startCalendarRecording(event: CalendarEventView, join: boolean): void {
  if (join && event.meetingLink) {
    windowService.openExternalUrl(event.meetingLink).catch((error) => console.warn('Could not open the meeting link:', error))
  }
  const request: CalendarStartRequest = {
    eventKey: event.eventKey,
    appointmentId: event.appointmentId,
    title: event.title,
    startTime: event.start,
    endTime: event.end,
    attendeeNames: event.attendees.map((attendee) => attendee.name).filter((name) => !!name && name.trim() !== ''),
    origin: event.origin,
    eventType: 'calendar-start',
    meetingLink: event.meetingLink,
  }
  sendWindowEvent(WindowEvents.recordCalendarEvent, request)
}

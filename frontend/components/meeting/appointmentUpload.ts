import { callSpanFromStart, transcriptMarkdownOrNull, type CallSpan, type SpeakerNames } from '@/lib/transcriptText'
import type { TranscriptRow } from '@/services/meetingService'
import type { UpcomingMeeting } from '@/services/parvolenService'

import { fetchAllRows } from './allRows'

export interface UploadTexts {
  transcription: string | null
  summary: string | null
  times: CallSpan | undefined
}

export interface UploadSource {
  meetingId: string
  loadedRows: TranscriptRow[]
  title: string
  createdAt?: string
  durationSeconds?: number | null
  participants?: string[]
  speakerNames?: SpeakerNames
  summary: string
}

// What an appointment receives: every row of the meeting, not only the page's loaded ones (the loaded
// ones when the full list cannot be read).
export async function uploadTexts(source: UploadSource): Promise<UploadTexts> {
  let rows = source.loadedRows
  try {
    const all = await fetchAllRows(source.meetingId)
    if (all.length > 0) rows = all
  } catch (reason) {
    console.warn('Failed to fetch all transcripts for the upload, using loaded subset:', reason)
  }
  return {
    transcription: transcriptMarkdownOrNull(rows, {
      title: source.title,
      createdAt: source.createdAt,
      participants: source.participants,
      speakerNames: source.speakerNames,
    }),
    summary: source.summary.trim() ? source.summary : null,
    times: callSpanFromStart(source.createdAt, rows, source.durationSeconds),
  }
}

export interface AppointmentGroup {
  key: string
  date: Date
  appointments: UpcomingMeeting[]
}

const DAY_MS = 86_400_000

function localDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate())
}

function dayKey(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

export function matchesSearch(appointment: UpcomingMeeting, search: string): boolean {
  const needle = search.trim().toLowerCase()
  if (!needle) return true
  return (
    appointment.title.toLowerCase().includes(needle) ||
    appointment.attendeeNames.some((name) => name.toLowerCase().includes(needle))
  )
}

// Days nearest the meeting's own first; at equal distance the earlier day. An unreadable start has no day.
export function groupAppointments(appointments: UpcomingMeeting[], meetingDate: Date): AppointmentGroup[] {
  const anchor = localDay(meetingDate).getTime()
  const groups = new Map<string, AppointmentGroup>()
  for (const appointment of appointments) {
    const start = new Date(appointment.startTime)
    if (Number.isNaN(start.getTime())) continue
    const date = localDay(start)
    const key = dayKey(date)
    const group = groups.get(key) ?? { key, date, appointments: [] }
    group.appointments.push(appointment)
    groups.set(key, group)
  }
  // Days apart by the calendar, whatever daylight saving did to the hours between them.
  const distance = (date: Date) => Math.abs(Math.round((date.getTime() - anchor) / DAY_MS))
  const ordered = Array.from(groups.values()).sort(
    (a, b) => distance(a.date) - distance(b.date) || a.date.getTime() - b.date.getTime(),
  )
  for (const group of ordered)
    group.appointments.sort((a, b) => (a.startTime < b.startTime ? -1 : a.startTime > b.startTime ? 1 : 0))
  return ordered
}

// Two names as they are; more as the first and how many others.
export function attendeeSummary(names: string[]): string {
  if (names.length <= 2) return names.join(', ')
  return `${names[0]} +${names.length - 1}`
}

export function clockOf(text: string): string {
  const date = new Date(text)
  if (Number.isNaN(date.getTime())) return '--:--'
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`
}

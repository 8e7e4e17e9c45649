import { sendWindowEvent, WindowEvents } from '@/lib/events'
import { parvolenService, webAppOrigin, type ConversationHit } from '@/services/parvolenService'

// Opening what the palette found in the workspace: a conversation in the inbox, an event in the calendar.

export const CALENDAR_FOCUS_KEY = 'calendar.focus'

export interface CalendarFocus {
  start: string
  eventKey?: string | null
}

interface Router {
  push: (href: string) => void
}

const SOURCE_LABELS: Record<string, string> = {
  whatsapp: 'WhatsApp',
  instagram: 'Instagram',
  website: 'Website',
  space: 'Space',
  email: 'E-Mail',
  phone: 'Telefon',
  linkedin: 'LinkedIn',
  telegram: 'Telegram',
  messenger: 'Messenger',
}

// A channel the table does not know is shown as the service names it.
export function conversationSourceLabel(source: string): string {
  return Object.hasOwn(SOURCE_LABELS, source) ? SOURCE_LABELS[source] : source
}

export function contactPageUrl(contactId: string): string {
  return `${webAppOrigin}/contacts/${encodeURIComponent(contactId)}`
}

export function conversationPath(hit: Pick<ConversationHit, 'source' | 'id'>): string {
  return `/conversations?conversation=${encodeURIComponent(`${hit.source}:${hit.id}`)}`
}

// Null when the start cannot be read: the calendar then only focuses the event locally.
export function calendarPath(focus: CalendarFocus): string | null {
  const start = new Date(focus.start)
  if (Number.isNaN(start.getTime())) return null
  const pad = (n: number) => String(n).padStart(2, '0')
  const query = new URLSearchParams({ date: `${start.getFullYear()}-${pad(start.getMonth() + 1)}-${pad(start.getDate())}` })
  if (focus.eventKey) query.append('focus', focus.eventKey)
  return `/calendar?${query.toString()}`
}

export async function openConversation(router: Router, hit: ConversationHit): Promise<void> {
  try {
    await parvolenService.moduleOpenPath('inbox', conversationPath(hit))
  } catch (error) {
    console.warn('[Search] Could not open conversation:', error)
  }
  router.push('/inbox')
}

export async function openCalendarEvent(router: Router, event: CalendarFocus): Promise<void> {
  const focus: CalendarFocus = { start: event.start, eventKey: event.eventKey }
  try {
    sessionStorage.setItem(CALENDAR_FOCUS_KEY, JSON.stringify(focus))
  } catch {
    // the window event still reaches a calendar that is open
  }
  sendWindowEvent(WindowEvents.calendarFocus, focus)
  const path = calendarPath(focus)
  if (path) await parvolenService.moduleOpenPath('calendar', path).catch(() => {})
  router.push('/calendar')
}

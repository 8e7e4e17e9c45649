import { invoke } from '@/lib/bridge'

import { invokeIfOffered } from './coreCalls'
import { onPayload, type UnlistenFn } from './coreEvents'

export interface ConnectionStatus {
  connected: boolean
  userEmail?: string | null
  userName?: string | null
  error?: string | null
}

export interface UpcomingMeeting {
  eventKey: string
  appointmentId: string | null
  title: string
  startTime: string
  endTime: string
  attendeeNames: string[]
  origin: string
  minutesUntilStart: number
  isCurrent: boolean
  coveredByNotetaker: boolean
}

export interface SyncOutcome {
  ok: boolean
  refused: boolean
  message: string | null
}

export interface SyncTranscriptionArgs {
  appointmentId: string
  transcription: string | null
  summary: string | null
  actualStartAt: string | null
  actualEndAt: string | null
}

export interface ModuleBadges {
  inbox: number
  chat: number
  inboxAvailable: boolean | null
  chatAvailable: boolean | null
  timeAvailable: boolean | null
  calendarAvailable: boolean | null
  needsWebLogin: boolean
}

export type WorkspaceModule = 'calendar' | 'inbox' | 'chat' | 'time'

// The placeholder's rectangle in CSS pixels of the page, and the page's own inner height.
export interface ModuleBounds {
  x: number
  y: number
  width: number
  height: number
  viewportHeight: number
}

export interface StartNotesPayload {
  title: string
  eventKey?: string
  appointmentId?: string | null
  startTime?: string
  endTime?: string
  attendeeNames?: string[]
  meetingLink?: string
}

export interface CalendarAttendeeView {
  name: string
  email: string | null
}

export interface CalendarEventView {
  eventKey: string
  appointmentId: string | null
  title: string
  start: string
  end: string
  attendees: CalendarAttendeeView[]
  origin: string
  allDay: boolean
  meetingLink: string | null
  ownerUserId: string | null
  ownerName: string | null
}

export interface CalendarPerson {
  id: string
  name: string
  email: string | null
  photoUrl: string | null
}

export interface CalendarScopes {
  meId: string
  people: CalendarPerson[]
}

// What the scheduler's meeting events carry.
export type SchedulerMeeting = Pick<
  UpcomingMeeting,
  'eventKey' | 'appointmentId' | 'title' | 'startTime' | 'endTime' | 'attendeeNames' | 'origin'
> & { eventType?: string }

export interface ContactHit {
  id: string
  name: string
  email?: string | null
  phone?: string | null
  company?: string | null
  nextAppointment?: string | null
}

export interface ConversationHit {
  source: string
  id: string
  contactName?: string | null
  lastMessagePreview?: string | null
  lastMessageAt?: string | null
  unreadCount?: number | null
  lastMessageDirection?: string | null
}

// The account's web application: where API keys are made and contacts have their pages.
export const webAppOrigin = 'https://app.parvolen.com'
export const developerSettingsUrl = `${webAppOrigin}/settings/developer`

export const parvolenService = {
  // A build without the account service is a build where nobody is signed in.
  getStatus: () => invokeIfOffered<ConnectionStatus, ConnectionStatus>('parvolen_get_status', {}, { connected: false }),
  getAutoStart: () => invoke<boolean>('parvolen_get_auto_start'),
  setAutoStart: (enabled: boolean) => invoke<null>('parvolen_set_auto_start', { enabled }),
  modulesPrewarm: () => invoke<null>('parvolen_modules_prewarm'),
  refreshAppointments: () => invoke<UpcomingMeeting[]>('parvolen_refresh_appointments'),
  appointmentsInRange: (daysBack: number, daysAhead: number) =>
    invoke<UpcomingMeeting[]>('parvolen_get_appointments_in_range', { daysBack, daysAhead }),
  connect: (apiKey: string) => invoke<ConnectionStatus>('parvolen_connect', { apiKey }),
  signIn: () => invoke<ConnectionStatus>('parvolen_sign_in'),
  // Ends a sign-in that waits for the user; the sign-in then fails with "Sign-in was cancelled".
  cancelSignIn: () => invoke<null>('parvolen_cancel_sign_in'),
  // The address of the sign-in page the browser was asked to open, for a user whose browser did not come up.
  onSignInWaiting: (handler: (payload: { url?: string } | null) => void): UnlistenFn =>
    onPayload('parvolen-sign-in-waiting', handler),
  disconnect: () => invoke<null>('parvolen_disconnect'),
  syncTranscription: (args: SyncTranscriptionArgs) =>
    invoke<SyncOutcome>('parvolen_sync_transcription', { ...args }),
  startScheduler: () => invoke<null>('parvolen_start_scheduler'),
  calendarEvents: (start: string, end: string, userIds: string[], people: CalendarPerson[] | null) =>
    invoke<CalendarEventView[]>('parvolen_get_calendar_events', { start, end, userIds, people }),
  calendarScopes: () => invoke<CalendarScopes>('parvolen_get_calendar_scopes'),
  searchContacts: (query: string) => invoke<ContactHit[]>('parvolen_search_contacts', { query }),
  searchConversations: (query: string) => invoke<ConversationHit[]>('parvolen_search_conversations', { query }),
  moduleOpenPath: (module: WorkspaceModule, path: string) => invoke<null>('parvolen_module_open_path', { module, path }),
  onSchedulerEvent: (
    event: 'parvolen-meeting-approaching' | 'parvolen-calendar-meeting-prompt' | 'parvolen-meeting-starting' | 'parvolen-meeting-ending',
    handler: (meeting: SchedulerMeeting | null) => void,
  ): UnlistenFn => onPayload(event, handler),
  setModuleTheme: (dark: boolean) => invoke<null>('parvolen_module_set_theme', { dark }),
  moduleShow: (module: WorkspaceModule, bounds: ModuleBounds) => invoke<null>('parvolen_module_show', { module, bounds }),
  moduleSetBounds: (module: WorkspaceModule, bounds: ModuleBounds) =>
    invoke<null>('parvolen_module_set_bounds', { module, bounds }),
  moduleHideAll: () => invoke<null>('parvolen_module_hide_all'),
  webSignIn: () => invoke<null>('parvolen_web_sign_in'),
  // Null (nothing known) in a build without the workspace modules.
  moduleBadges: () => invokeIfOffered<ModuleBadges, null>('parvolen_module_badges', {}, null),
  onModuleBadges: (handler: (badges: ModuleBadges | null) => void): UnlistenFn =>
    onPayload('parvolen-module-badges', handler),
  // A note-taking request from the tray or the workspace calendar.
  onStartNotes: (handler: (payload: StartNotesPayload | null) => void): UnlistenFn =>
    onPayload('parvolen-start-notes', handler),
}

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

// Where the account's API keys are made (the account's web application).
export const developerSettingsUrl = 'https://app.parvolen.com/settings/developer'

export const parvolenService = {
  // A build without the account service is a build where nobody is signed in.
  getStatus: () => invokeIfOffered<ConnectionStatus, ConnectionStatus>('parvolen_get_status', {}, { connected: false }),
  getAutoStart: () => invoke<boolean>('parvolen_get_auto_start'),
  setAutoStart: (enabled: boolean) => invoke<null>('parvolen_set_auto_start', { enabled }),
  modulesPrewarm: () => invoke<null>('parvolen_modules_prewarm'),
  refreshAppointments: () => invoke<UpcomingMeeting[]>('parvolen_refresh_appointments'),
  connect: (apiKey: string) => invoke<ConnectionStatus>('parvolen_connect', { apiKey }),
  signIn: () => invoke<ConnectionStatus>('parvolen_sign_in'),
  disconnect: () => invoke<null>('parvolen_disconnect'),
  syncTranscription: (args: SyncTranscriptionArgs) =>
    invoke<SyncOutcome>('parvolen_sync_transcription', { ...args }),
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

import { invoke } from '@/lib/bridge'

import { onPayload, type UnlistenFn } from './coreEvents'
import { shellService } from './shellService'

export type DictationStyle = 'natural' | 'casual' | 'formal'

// The core's record, keyed as it stores it; the interface sends it back whole with one change.
export interface DictationSettings {
  enabled: boolean
  shortcut: string
  autoInsert: boolean
  sound: boolean
  mode: 'hold' | 'toggle'
  engine: 'automatic' | 'apple'
  language: string
  saveHistory: boolean
  learnCorrections: boolean
  keepClipboard: boolean
  voiceCommands: boolean
  cleanup: 'none' | 'light' | 'medium'
  styles: Record<string, DictationStyle>
  audioVocabularyBoost: boolean
  onboardingComplete: boolean
  streaming: boolean
  keepMicReady: boolean
  pasteLastShortcut: string
  editShortcut: string
}

export interface DictationCapabilities {
  appleSpeech?: boolean | null
  correctionWatcher?: boolean
  clipboardRestore?: boolean
  safePaste?: boolean
}

export interface DictationStatus {
  state: string
  startedAt?: number
  editing?: boolean
  mode?: string
  text?: string
  message?: string
  notice?: string
  delivery?: string
}

export interface DictationEntry {
  id: string
  createdAt: string
  text: string
  rawText: string
  appName?: string | null
  durationSeconds?: number
  transcribeMs?: number
  language?: string
}

export interface DictationReplacement {
  id: string
  heard: string
  corrected: string
  learned: boolean
}

export interface DictationHistory {
  entries: DictationEntry[]
  replacements: DictationReplacement[]
}

export const isDictating = (status: DictationStatus) => ['starting', 'listening', 'working'].includes(status.state)

// Everything of a system-wide dictation the two windows ask and hear.
export const dictationService = {
  getSettings: () => invoke<DictationSettings>('dictation_get_settings'),
  saveSettings: (settingsInput: DictationSettings) => invoke<DictationSettings>('dictation_save_settings', { settingsInput }),
  capabilities: () => invoke<DictationCapabilities | null>('dictation_capabilities'),
  hasPermission: () => invoke<boolean>('dictation_has_permission'),
  requestPermission: () => invoke<null>('dictation_request_permission'),
  speechSettings: () => invoke<null>('dictation_speech_settings'),
  status: () => invoke<DictationStatus>('dictation_status'),
  toggle: () => invoke<null>('dictation_toggle'),
  cancel: () => invoke<null>('dictation_cancel'),
  copy: (text: string) => invoke<null>('dictation_copy', { text }),
  dismiss: () => invoke<null>('dictation_dismiss'),
  suspendShortcut: () => invoke<null>('dictation_suspend_shortcut'),
  resumeShortcut: () => invoke<null>('dictation_resume_shortcut'),

  history: () => invoke<DictationHistory>('dictation_history'),
  editHistory: (id: string, text: string | null, restore: boolean) => invoke<null>('dictation_edit_history', { id, text, restore }),
  // null removes every entry; the saved words stay.
  deleteHistory: (id: string | null) => invoke<null>('dictation_delete_history', { id }),
  restoreHistory: (entry: DictationEntry) => invoke<null>('dictation_restore_history', { entry }),
  saveReplacement: (heard: string, corrected: string) => invoke<null>('dictation_save_replacement', { heard, corrected }),
  deleteReplacement: (id: string) => invoke<null>('dictation_delete_replacement', { id }),
  // The system's OK/Cancel box; true for OK.
  confirm: (title: string, message: string) => shellService.confirm(message, title, 'OK', 'Cancel'),

  onStatus: (handler: (status: DictationStatus) => void): UnlistenFn => onPayload('dictation-status', handler),
  onHistoryChanged: (handler: () => void): UnlistenFn => onPayload('dictation-history-changed', handler),
  // Heard only by the dictation window.
  onLevel: (handler: (level: number) => void): UnlistenFn => onPayload('dictation-level', handler),
  onPartial: (handler: (text: string) => void): UnlistenFn => onPayload('dictation-partial', handler),
  onResult: (handler: (payload: { text?: string; notice?: string } | null) => void): UnlistenFn =>
    onPayload('dictation-result', handler),
  onLearned: (handler: () => void): UnlistenFn => onPayload('dictation-learned', handler),
  onCancelled: (handler: () => void): UnlistenFn => onPayload('dictation-cancelled', handler),
  onEmpty: (handler: () => void): UnlistenFn => onPayload('dictation-empty', handler),
  onError: (handler: (payload: string | null) => void): UnlistenFn => onPayload('dictation-error', handler),
  onNeedsPermission: (handler: () => void): UnlistenFn => onPayload('dictation-needs-permission', handler),
}

import { invoke } from '@/lib/bridge'

import { onPayload, type UnlistenFn } from './coreEvents'

// What the main window hears of a system-wide dictation.
export const dictationService = {
  requestPermission: () => invoke<null>('dictation_request_permission'),
  capabilities: () => invoke<{ appleSpeech?: boolean } | null>('dictation_capabilities'),
  getSettings: () => invoke<Record<string, unknown>>('dictation_get_settings'),
  saveSettings: (settingsInput: Record<string, unknown>) => invoke<null>('dictation_save_settings', { settingsInput }),
  onResult: (handler: (payload: { notice?: string } | null) => void): UnlistenFn => onPayload('dictation-result', handler),
  onLearned: (handler: () => void): UnlistenFn => onPayload('dictation-learned', handler),
  onCancelled: (handler: () => void): UnlistenFn => onPayload('dictation-cancelled', handler),
  onEmpty: (handler: () => void): UnlistenFn => onPayload('dictation-empty', handler),
  onError: (handler: (payload: string | null) => void): UnlistenFn => onPayload('dictation-error', handler),
  onNeedsPermission: (handler: () => void): UnlistenFn => onPayload('dictation-needs-permission', handler),
}

import type { Platform } from '@/hooks/usePlatform'
import type { DictationCapabilities, DictationSettings } from '@/services/dictationService'

// What the dictation studio hands its panels: the settings, what the core can do, and the studio's actions.
export interface StudioControls {
  settings: DictationSettings
  capabilities: DictationCapabilities
  saving: boolean
  busy: boolean
  dictating: boolean
  save: (changes: Partial<DictationSettings>) => Promise<boolean>
  run: (action: () => Promise<unknown>) => Promise<void>
  fail: (reason: unknown) => void
  // The core runs on macOS: its texts name the Mac's facilities; elsewhere those of this platform.
  mac: boolean
  // The core's platform, whose names its hotkey's keys are shown by.
  platform: Platform
}

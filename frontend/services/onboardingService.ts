import { invoke, listen, type UnlistenFn } from '@/lib/bridge'

export type ModelState = 'downloaded' | 'not_needed' | 'not_downloaded'

export interface OnboardingStatus {
  version: string
  completed: boolean
  current_step: number
  model_status: { parakeet: ModelState | string; summary: ModelState | string }
  last_updated: string
  hosted: boolean
}

// What the core says while it opens the meeting database at start: a stage and how far it is (0 to 1); the
// stage "ready" ends it.
export interface StartupProgress {
  stage: string
  fraction: number
}

// The first run: the meeting database (imported or fresh) and the saved onboarding progress.
export const onboardingService = {
  getStatus: () => invoke<OnboardingStatus | null>('get_onboarding_status'),
  saveStatus: (status: OnboardingStatus) => invoke<null>('save_onboarding_status_cmd', { status }),
  complete: (dictationOnly: boolean, model: string, hosted: boolean) =>
    invoke<null>('complete_onboarding', { dictationOnly, model, hosted }),
  checkFirstLaunch: () => invoke<boolean>('check_first_launch'),
  checkHomebrewDatabase: (path: string) =>
    invoke<{ exists: boolean; size: number } | null>('check_homebrew_database', { path }),
  checkDefaultLegacyDatabase: () => invoke<string | null>('check_default_legacy_database'),
  importAndInitializeDatabase: (legacyDbPath: string) => invoke<null>('import_and_initialize_database', { legacyDbPath }),
  initializeFreshDatabase: () => invoke<null>('initialize_fresh_database'),
  onStartupProgress: (handler: (progress: StartupProgress) => void): UnlistenFn =>
    listen<StartupProgress>('startup-progress', (event) => handler(event.payload)),
}

import { invoke } from '@/lib/bridge'

export interface OnboardingStatus {
  version: string
  completed: boolean
  current_step: number
  model_status: { parakeet: string; summary: string }
  last_updated: string
  hosted: boolean
}

export const onboardingService = {
  getStatus: () => invoke<OnboardingStatus | null>('get_onboarding_status'),
}

'use client'

import { createContext, useContext, type ReactNode } from 'react'

// The first-run setup's shared state; the flow itself comes with the onboarding pages.
export type OnboardingValue = Record<string, never>

const OnboardingContext = createContext<OnboardingValue | null>(null)

export function OnboardingProvider({ children }: { children: ReactNode }) {
  return <OnboardingContext.Provider value={{}}>{children}</OnboardingContext.Provider>
}

export function useOnboarding(): OnboardingValue {
  const value = useContext(OnboardingContext)
  if (!value) throw new Error('useOnboarding must be used within an OnboardingProvider')
  return value
}

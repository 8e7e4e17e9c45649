'use client'

import { useContext, type ReactNode } from 'react'

import { ModelConfigContext, ModelConfigProvider, type ModelConfigValue } from './ModelConfigContext'
import { PreferencesContext, PreferencesProvider, type PreferencesValue } from './PreferencesContext'
import { ThemeContext, ThemeProvider, type ThemeValue } from './ThemeContext'

export type ConfigValue = ModelConfigValue & PreferencesValue & ThemeValue

// The configuration's place in the window's nesting: model choices, preferences and theme, each its own
// context so that a change of one re-renders only its readers.
export function ConfigProvider({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <ModelConfigProvider>
        <PreferencesProvider>{children}</PreferencesProvider>
      </ModelConfigProvider>
    </ThemeProvider>
  )
}

// All three at once, for a settings page that shows them together.
export function useConfig(): ConfigValue {
  const model = useContext(ModelConfigContext)
  const preferences = useContext(PreferencesContext)
  const theme = useContext(ThemeContext)
  if (!model || !preferences || !theme) throw new Error('useConfig must be used within a ConfigProvider')
  return { ...model, ...preferences, ...theme }
}

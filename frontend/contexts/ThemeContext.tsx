'use client'

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react'

import { readStorage, writeStorage } from '@/lib/storage'
import { windowService } from '@/services/windowService'

export type ThemeMode = 'system' | 'light' | 'dark'
export type ResolvedTheme = 'dark' | 'light'

export interface ThemeValue {
  themeMode: ThemeMode
  setThemeMode: (mode: ThemeMode) => void
  resolvedTheme: ResolvedTheme
}

export const ThemeContext = createContext<ThemeValue | null>(null)

function storedThemeMode(): ThemeMode {
  const stored = readStorage('local', 'themeMode')
  return stored === 'light' || stored === 'dark' || stored === 'system' ? stored : 'system'
}

function mediaQueryTheme(): ResolvedTheme {
  if (typeof window === 'undefined' || !window.matchMedia) return 'light'
  return window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'
}

function insideShell(): boolean {
  return typeof window !== 'undefined' && !!window.__PARVOLEN__
}

async function systemTheme(): Promise<ResolvedTheme> {
  if (insideShell()) {
    try {
      return (await windowService.theme()) === 'dark' ? 'dark' : 'light'
    } catch (error) {
      console.warn('Failed to read the window theme:', error)
    }
  }
  return mediaQueryTheme()
}

// The user's theme mode, stored in the web view, and the theme it resolves to.
export function ThemeProvider({ children }: { children: ReactNode }) {
  const [themeMode, setThemeModeState] = useState<ThemeMode>(storedThemeMode)
  const [resolvedTheme, setResolvedTheme] = useState<ResolvedTheme>(mediaQueryTheme)

  // Resolve at mount and on every mode change; follow the system only in "system" mode.
  useEffect(() => {
    let alive = true
    const apply = async () => {
      const system = await systemTheme()
      if (!alive) return
      const resolved: ResolvedTheme = themeMode === 'dark' || (themeMode === 'system' && system === 'dark') ? 'dark' : 'light'
      setResolvedTheme(resolved)
      document.documentElement.classList.toggle('dark', resolved === 'dark')
    }
    void apply()
    if (themeMode !== 'system') {
      return () => {
        alive = false
      }
    }
    const media = window.matchMedia?.('(prefers-color-scheme: dark)')
    const onChange = () => void apply()
    media?.addEventListener?.('change', onChange)
    const unlisten = insideShell() ? windowService.onThemeChanged(onChange) : undefined
    return () => {
      alive = false
      media?.removeEventListener?.('change', onChange)
      unlisten?.()
    }
  }, [themeMode])

  const setThemeMode = useCallback((mode: ThemeMode) => {
    setThemeModeState(mode)
    writeStorage('local', 'themeMode', mode)
  }, [])

  const value = useMemo<ThemeValue>(() => ({ themeMode, setThemeMode, resolvedTheme }), [themeMode, setThemeMode, resolvedTheme])
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext)
  if (!value) throw new Error('useTheme must be used within a ThemeProvider')
  return value
}

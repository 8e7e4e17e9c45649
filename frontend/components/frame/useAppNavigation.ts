'use client'

import { useRouter } from 'next/navigation'
import { useEffect, useRef } from 'react'

import { isNavigationTarget, navigationTargets, type NavigationTarget } from '@/lib/navigation'
import { isMacUserAgent } from '@/lib/platform'
import { windowService } from '@/services/windowService'

export const REPEAT_WINDOW_MS = 500
const DIGIT_TARGETS: Record<string, NavigationTarget> = {
  Digit1: 'calendar',
  Digit2: 'notes',
  Digit3: 'tasks',
  Digit4: 'chat',
  Digit5: 'inbox',
  Digit6: 'time',
}

function targetOfKey(event: KeyboardEvent, mac: boolean): NavigationTarget | null {
  const modifier = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey
  if (!modifier || event.altKey || event.shiftKey || event.repeat) return null
  if (DIGIT_TARGETS[event.code]) return DIGIT_TARGETS[event.code]
  if (event.key === ',') return 'settings'
  if (event.key.toLowerCase() === 'n') return 'new-note'
  return null
}

// Keyboard shortcuts and the application menu's "app-navigate"; both share one repeat guard. Every target reaches
// its page, the workspace modules too: where one is not available to the user, its page says why and how to get it.
export function useAppNavigation(isRecording: boolean, onNewNote: () => void): void {
  const router = useRouter()
  const latest = useRef({ isRecording, onNewNote, router })
  latest.current = { isRecording, onNewNote, router }
  const last = useRef<{ target: NavigationTarget; at: number } | null>(null)

  useEffect(() => {
    const navigate = (target: NavigationTarget) => {
      const now = Date.now()
      if (last.current && last.current.target === target && now - last.current.at < REPEAT_WINDOW_MS) return
      last.current = { target, at: now }
      const { isRecording, onNewNote, router } = latest.current
      if (target === 'new-note') {
        if (!isRecording) onNewNote()
        return
      }
      router.push(navigationTargets[target].route as string)
    }

    const mac = isMacUserAgent()
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return
      const target = targetOfKey(event, mac)
      if (!target) return
      event.preventDefault()
      navigate(target)
    }
    window.addEventListener('keydown', onKeyDown)
    const unlisten = windowService.onAppNavigate((payload) => {
      if (isNavigationTarget(payload?.target)) navigate(payload.target)
    })
    return () => {
      window.removeEventListener('keydown', onKeyDown)
      unlisten()
    }
  }, [])
}

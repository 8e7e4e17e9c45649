'use client'

import { useEffect, useState } from 'react'

import { parvolenService, type ModuleBadges } from '@/services/parvolenService'

export type { ModuleBadges }

export const UNKNOWN_BADGES: ModuleBadges = {
  inbox: 0,
  chat: 0,
  inboxAvailable: null,
  chatAvailable: null,
  timeAvailable: null,
  calendarAvailable: null,
  needsWebLogin: false,
}

export function useModuleBadges(): ModuleBadges {
  const [badges, setBadges] = useState<ModuleBadges>(UNKNOWN_BADGES)
  useEffect(() => {
    let alive = true
    parvolenService
      .moduleBadges()
      .then((answer) => alive && answer && setBadges(answer))
      .catch((error) => console.error('[ModuleBadges] Failed to load badges:', error))
    const unlisten = parvolenService.onModuleBadges((payload) => payload && setBadges(payload))
    return () => {
      alive = false
      unlisten()
    }
  }, [])
  return badges
}

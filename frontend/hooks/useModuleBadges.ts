'use client'

import { useEffect, useState } from 'react'

import { invoke, listen } from '@/lib/bridge'

export interface ModuleBadges {
  inbox: number
  chat: number
  inboxAvailable: boolean | null
  chatAvailable: boolean | null
  timeAvailable: boolean | null
  calendarAvailable: boolean | null
  needsWebLogin: boolean
}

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
    invoke<ModuleBadges>('parvolen_module_badges')
      .then((answer) => alive && answer && setBadges(answer))
      .catch((error) => console.error('[ModuleBadges] Failed to load badges:', error))
    const unlisten = listen<ModuleBadges>('parvolen-module-badges', ({ payload }) => payload && setBadges(payload))
    return () => {
      alive = false
      unlisten()
    }
  }, [])
  return badges
}

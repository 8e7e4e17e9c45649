'use client'

import { useEffect, useState } from 'react'

import { useParvolen } from '@/contexts/ParvolenContext'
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
  const { isConnected } = useParvolen()
  const [badges, setBadges] = useState<ModuleBadges>(UNKNOWN_BADGES)
  useEffect(() => {
    // Signed out, nothing is asked: the record is the starting one.
    if (!isConnected) {
      setBadges(UNKNOWN_BADGES)
      return
    }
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
  }, [isConnected])
  return isConnected ? badges : UNKNOWN_BADGES
}

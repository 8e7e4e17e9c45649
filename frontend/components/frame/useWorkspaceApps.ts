'use client'

import { useEffect, useState } from 'react'

import type { ModuleBadges } from '@/hooks/useModuleBadges'
import { readJson, writeStorage } from '@/lib/storage'

export interface WorkspaceApps {
  chat: boolean
  inbox: boolean
  time: boolean
}

export const WEB_APPS_KEY = 'parvolen.webApps'
const NONE: WorkspaceApps = { chat: false, inbox: false, time: false }

export function useWorkspaceApps(badges: ModuleBadges, signedIn: boolean): WorkspaceApps {
  const [stored, setStored] = useState<WorkspaceApps>(NONE)

  useEffect(() => {
    const saved = readJson<Partial<WorkspaceApps>>('local', WEB_APPS_KEY)
    if (saved && typeof saved === 'object' && !Array.isArray(saved)) setStored((old) => ({ ...old, ...saved }))
  }, [])

  const { chatAvailable: chat, inboxAvailable: inbox, timeAvailable: time } = badges

  useEffect(() => {
    if (!signedIn || chat === null || inbox === null || time === null) return
    const known = { chat, inbox, time }
    writeStorage('local', WEB_APPS_KEY, JSON.stringify(known))
    setStored(known)
  }, [signedIn, chat, inbox, time])

  if (!signedIn) return NONE
  return { chat: chat ?? stored.chat, inbox: inbox ?? stored.inbox, time: time ?? stored.time }
}

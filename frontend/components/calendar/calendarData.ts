'use client'

import { useCallback, useEffect, useRef, useState } from 'react'

import { useParvolen } from '@/contexts/ParvolenContext'
import { parvolenService, type CalendarEventView, type CalendarPerson, type CalendarScopes } from '@/services/parvolenService'

export const CALENDAR_POLL_MS = 300_000
export const SCOPE_KEY = 'calendar.scope.userIds'

// The events of a range, again every 5 minutes and on focus; a failure keeps what was shown.
export function useCalendarEvents(start: Date, end: Date, userIds: string[], people: CalendarPerson[] | null, enabled: boolean) {
  const { isConnected } = useParvolen()
  const [events, setEvents] = useState<CalendarEventView[]>([])
  const [loading, setLoading] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const startText = start.toISOString()
  const endText = end.toISOString()
  const ids = JSON.stringify(userIds)
  const latest = useRef({ startText, endText, ids, people })
  latest.current = { startText, endText, ids, people }

  const reload = useCallback(async () => {
    const { startText, endText, ids, people } = latest.current
    setLoading(true)
    try {
      const list = await parvolenService.calendarEvents(startText, endText, JSON.parse(ids) as string[], people)
      setEvents(list ?? [])
      setError(null)
    } catch (reason) {
      setError(typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason))
    } finally {
      setLoading(false)
    }
  }, [])

  useEffect(() => {
    if (!isConnected) {
      setEvents([])
      return
    }
    if (!enabled) return
    void reload()
    const timer = setInterval(() => void reload(), CALENDAR_POLL_MS)
    const onFocus = () => void reload()
    window.addEventListener('focus', onFocus)
    return () => {
      clearInterval(timer)
      window.removeEventListener('focus', onFocus)
    }
  }, [isConnected, enabled, startText, endText, ids, people, reload])

  return { events, loading, error, reload }
}

export function useCalendarScopes(): CalendarScopes | null {
  const { isConnected } = useParvolen()
  const [scopes, setScopes] = useState<CalendarScopes | null>(null)
  useEffect(() => {
    if (!isConnected) return setScopes(null)
    let current = true
    parvolenService
      .calendarScopes()
      .then((answer) => current && setScopes(answer))
      .catch((reason) => console.warn('[Calendar] Scopes unavailable:', reason))
    return () => {
      current = false
    }
  }, [isConnected])
  return scopes
}

// The stored selection, without people the scopes no longer offer; the user alone is the empty list.
export function storedSelection(scopes: CalendarScopes): string[] {
  let ids: string[] = []
  try {
    const value = JSON.parse(localStorage.getItem(SCOPE_KEY) ?? '[]') as unknown
    if (Array.isArray(value)) ids = value.filter((id): id is string => typeof id === 'string')
  } catch {
    ids = []
  }
  const known = new Set([scopes.meId, ...scopes.people.map((person) => person.id)])
  const kept = ids.filter((id) => known.has(id))
  return kept.length === 1 && kept[0] === scopes.meId ? [] : kept
}

export function toggledSelection(selected: string[], id: string, meId: string): string[] {
  const current = selected.length > 0 ? selected : [meId]
  let next = current.includes(id) ? current.filter((other) => other !== id) : [...current, id]
  if (next.length === 0) next = [meId]
  try {
    localStorage.setItem(SCOPE_KEY, JSON.stringify(next))
  } catch {
    // the selection still holds for this visit
  }
  return next.length === 1 && next[0] === meId ? [] : next
}

// The first line of a summary long enough to say something, for the event's detail panel.
export function summaryTeaser(answer: { data?: unknown } | null | undefined): string | null {
  let value: unknown = answer?.data
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value)
    } catch {
      // a plain text summary
    }
  }
  const texts: string[] = []
  const walk = (node: unknown, collect: boolean) => {
    if (typeof node === 'string') {
      if (collect) texts.push(node)
    } else if (Array.isArray(node)) {
      for (const item of node) walk(item, true)
    } else if (node && typeof node === 'object') {
      for (const [key, item] of Object.entries(node)) walk(item, key === 'markdown' || key === 'text' || key === 'content')
    }
  }
  walk(value, true)
  for (const line of texts.join('\n').split('\n')) {
    const clean = line.replace(/^[#>*\-\s]+/, '').trim()
    if (clean.length > 40) return clean.length > 280 ? `${clean.slice(0, 277)}…` : clean
  }
  return null
}

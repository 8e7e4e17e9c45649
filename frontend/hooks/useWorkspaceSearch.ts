'use client'

import { useEffect, useMemo, useRef, useState } from 'react'

import { useParvolen } from '@/contexts/ParvolenContext'
import { parvolenService, type CalendarEventView, type ContactHit, type ConversationHit } from '@/services/parvolenService'

export const SEARCH_DELAY_MS = 250
const EVENT_WINDOW_MS = 30 * 86_400_000

// Events whose title, attendee name or e-mail holds the query; at most five, in the core's order.
export function matchingEvents(events: CalendarEventView[], query: string): CalendarEventView[] {
  const q = query.trim().toLowerCase()
  if (q.length < 2) return []
  return events
    .filter(
      (event) =>
        event.title.toLowerCase().includes(q) ||
        event.attendees.some((a) => (a.name ?? '').toLowerCase().includes(q) || (a.email ?? '').toLowerCase().includes(q)),
    )
    .slice(0, 5)
}

// The workspace part of the palette: contacts and conversations from the service after a pause in typing,
// events from the 60 days around now, matched here.
export function useWorkspaceSearch(query: string, enabled: boolean) {
  const { isConnected } = useParvolen()
  const [contacts, setContacts] = useState<ContactHit[]>([])
  const [conversations, setConversations] = useState<ConversationHit[]>([])
  const [events, setEvents] = useState<CalendarEventView[]>([])
  const [loading, setLoading] = useState(false)
  const generation = useRef(0)

  useEffect(() => {
    if (!enabled || !isConnected) return
    let current = true
    const now = Date.now()
    parvolenService
      .calendarEvents(new Date(now - EVENT_WINDOW_MS).toISOString(), new Date(now + EVENT_WINDOW_MS).toISOString(), [], null)
      .then((list) => current && setEvents(list ?? []))
      .catch(() => current && setEvents([]))
    return () => {
      current = false
    }
  }, [enabled, isConnected])

  useEffect(() => {
    const trimmed = query.trim()
    const mine = ++generation.current
    if (!enabled || !isConnected || trimmed.length < 2) {
      setContacts([])
      setConversations([])
      setLoading(false)
      return
    }
    setLoading(true)
    const timer = setTimeout(() => {
      void Promise.all([
        parvolenService.searchContacts(trimmed).catch((): ContactHit[] => []),
        parvolenService.searchConversations(trimmed).catch((): ConversationHit[] => []),
      ]).then(([foundContacts, foundConversations]) => {
        if (generation.current !== mine) return
        setContacts(foundContacts ?? [])
        setConversations(foundConversations ?? [])
        setLoading(false)
      })
    }, SEARCH_DELAY_MS)
    return () => clearTimeout(timer)
  }, [query, enabled, isConnected])

  const found = useMemo(() => matchingEvents(events, query), [events, query])
  return { contacts, conversations, events: found, loading }
}

'use client'

import { useRouter } from 'next/navigation'
import { useEffect } from 'react'

import type { CalendarStartRequest } from '@/lib/calendarHelpers'
import { sendWindowEvent, WindowEvents } from '@/lib/events'
import { parvolenService, type StartNotesPayload } from '@/services/parvolenService'

export type { StartNotesPayload }

export type { CalendarStartRequest }

export function calendarStartRequest(payload: StartNotesPayload, now: Date = new Date()): CalendarStartRequest {
  const start = payload.startTime || now.toISOString()
  const request: CalendarStartRequest = {
    eventKey: payload.eventKey || `web:${payload.appointmentId || payload.title}:${start}`,
    appointmentId: payload.appointmentId ?? null,
    title: payload.title,
    startTime: start,
    endTime: payload.endTime || start,
    attendeeNames: payload.attendeeNames ?? [],
    origin: 'parvolen',
    eventType: 'calendar-start',
  }
  if (payload.meetingLink) request.meetingLink = payload.meetingLink
  return request
}

// A note-taking request from the tray or the workspace calendar becomes a calendar recording.
export function useStartNotesHandoff(): void {
  const router = useRouter()
  useEffect(
    () =>
      parvolenService.onStartNotes((payload) => {
        if (!payload) return
        sendWindowEvent(WindowEvents.recordCalendarEvent, calendarStartRequest(payload))
        router.push('/')
      }),
    [router],
  )
}

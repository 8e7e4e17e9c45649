'use client'

import { Building2, FileText, Mail, MessageSquare, Mic, Phone, SquareArrowOutUpRight } from 'lucide-react'
import { useRouter } from 'next/navigation'
import { useEffect, useMemo, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'

import { appointmentDate } from '@/components/calendar/calendarFormat'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogTitle } from '@/components/ui/dialog'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useSidebar, type MeetingEntry } from '@/contexts/SidebarContext'
import { initialsOf, type CalendarStartRequest } from '@/lib/calendarHelpers'
import { sendWindowEvent, WindowEvents } from '@/lib/events'
import { contactPageUrl, conversationSourceLabel, openConversation } from '@/lib/workspaceLinks'
import { parvolenService, type ContactHit, type ConversationHit } from '@/services/parvolenService'
import { windowService } from '@/services/windowService'

const CALL_MS = 30 * 60_000

// A name too short or an e-mail address would match half the meeting titles.
export function contactRecordings<M extends Pick<MeetingEntry, 'title'>>(name: string, meetings: M[]): M[] {
  const n = name.toLowerCase()
  if (n.length < 3 || n.includes('@')) return []
  return meetings.filter((meeting) => meeting.title.toLowerCase().includes(n)).slice(0, 3)
}

export function callRequest(contact: ContactHit, title: string, now: number): CalendarStartRequest {
  return {
    eventKey: `contact:${contact.id}:${now}`,
    appointmentId: null,
    title,
    startTime: new Date(now).toISOString(),
    endTime: new Date(now + CALL_MS).toISOString(),
    attendeeNames: [contact.name],
    origin: 'contact',
    eventType: 'calendar-start',
  }
}

export function ContactCard({ contact, onClose }: { contact: ContactHit | null; onClose: () => void }) {
  const { t, i18n } = useTranslation()
  const router = useRouter()
  const { meetings, setCurrentMeeting } = useSidebar()
  const { isRecording } = useRecordingState()
  const [conversations, setConversations] = useState<ConversationHit[]>([])

  useEffect(() => {
    setConversations([])
    if (!contact) return
    let current = true
    parvolenService
      .searchConversations(contact.email || contact.phone || contact.name)
      .then((found) => current && setConversations((found ?? []).slice(0, 3)))
      .catch(() => current && setConversations([]))
    return () => {
      current = false
    }
  }, [contact])

  const recordings = useMemo(() => (contact ? contactRecordings(contact.name, meetings) : []), [contact, meetings])
  if (!contact) return null

  const next = contact.nextAppointment ? new Date(contact.nextAppointment) : null
  const openChat = (hit: ConversationHit) => {
    onClose()
    void openConversation(router, hit)
  }
  const record = () => {
    sendWindowEvent(WindowEvents.recordCalendarEvent, callRequest(contact, t('search.callWith', 'Call with {{name}}', { name: contact.name }), Date.now()))
    onClose()
  }
  const detail = (icon: ReactNode, text: string) => (
    <p className="flex items-center gap-2 text-sm text-muted-foreground">
      {icon}
      {text}
    </p>
  )

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-md" data-testid="contact-card">
        <div className="flex items-start gap-3">
          <span className="flex h-12 w-12 shrink-0 items-center justify-center rounded-full bg-primary/10 font-medium text-primary">
            {initialsOf(contact.name)}
          </span>
          <div className="min-w-0 space-y-1">
            <DialogTitle>{contact.name}</DialogTitle>
            {contact.company && detail(<Building2 className="h-4 w-4" />, contact.company)}
            {contact.email && detail(<Mail className="h-4 w-4" />, contact.email)}
            {contact.phone && detail(<Phone className="h-4 w-4" />, contact.phone)}
          </div>
        </div>
        <div className="grid grid-cols-3 gap-2">
          <Button variant="outline" size="sm" disabled={conversations.length === 0} onClick={() => openChat(conversations[0])}>
            <MessageSquare className="h-4 w-4" />
            {t('search.message', 'Message')}
          </Button>
          <Button
            variant="outline"
            size="sm"
            onClick={() => void windowService.openExternalUrl(contactPageUrl(contact.id)).catch(() => {})}
          >
            <SquareArrowOutUpRight className="h-4 w-4" />
            {t('search.openInParvolen', 'parvolen')}
          </Button>
          <Button size="sm" disabled={isRecording} onClick={record}>
            <Mic className="h-4 w-4" />
            {t('search.record', 'Record')}
          </Button>
        </div>
        <section className="space-y-1">
          <h3 className="text-xs font-medium uppercase text-muted-foreground">{t('search.nextMeeting', 'Next meeting')}</h3>
          <p className="text-sm">
            {next && !Number.isNaN(next.getTime())
              ? appointmentDate(next, i18n.language ?? 'en')
              : t('search.noNextMeeting', 'Nothing scheduled')}
          </p>
        </section>
        <section className="space-y-1">
          <h3 className="text-xs font-medium uppercase text-muted-foreground">{t('search.conversations', 'Conversations')}</h3>
          {conversations.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t('search.noConversations', 'No conversations found')}</p>
          ) : (
            conversations.map((hit) => (
              <button
                key={`${hit.source}:${hit.id}`}
                type="button"
                className="flex w-full flex-col rounded-md px-2 py-1 text-left hover:bg-muted"
                onClick={() => openChat(hit)}
              >
                <span className="text-xs font-medium">{conversationSourceLabel(hit.source)}</span>
                <span className="truncate text-sm text-muted-foreground">{hit.lastMessagePreview || '…'}</span>
              </button>
            ))
          )}
        </section>
        {recordings.length > 0 && (
          <section className="space-y-1">
            <h3 className="text-xs font-medium uppercase text-muted-foreground">{t('search.recordings', 'Recordings')}</h3>
            {recordings.map((meeting) => (
              <button
                key={meeting.id}
                type="button"
                className="flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm hover:bg-muted"
                onClick={() => {
                  onClose()
                  setCurrentMeeting({ id: meeting.id, title: meeting.title })
                  router.push(`/meeting-details?id=${meeting.id}`)
                }}
              >
                <FileText className="h-4 w-4" />
                {meeting.title}
              </button>
            ))}
          </section>
        )}
      </DialogContent>
    </Dialog>
  )
}

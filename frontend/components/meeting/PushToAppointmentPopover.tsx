'use client'

import { Check, ChevronDown, Clock, Cloud, Loader2, Search, Users } from 'lucide-react'
import { useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover'
import { useParvolen } from '@/contexts/ParvolenContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { cn, messageOf } from '@/lib/utils'
import type { TranscriptRow } from '@/services/meetingService'
import { parvolenService, type UpcomingMeeting } from '@/services/parvolenService'

import { attendeeSummary, clockOf, groupAppointments, matchesSearch, uploadTexts } from './appointmentUpload'

export const PUSH_DAYS_BACK = 30
export const PUSH_DAYS_AHEAD = 7

export interface PushToAppointmentPopoverProps {
  meetingId: string
  loadedRows: TranscriptRow[]
  // Read when the upload starts, so that unsaved edits go with it.
  summary: () => string
  createdAt?: string
}

export function PushToAppointmentPopover(props: PushToAppointmentPopoverProps) {
  const { t, i18n } = useTranslation()
  const { isConnected, syncStatus, syncTranscription } = useParvolen()
  const { speakerNames } = usePreferences()
  const [open, setOpen] = useState(false)
  const [pushing, setPushing] = useState(false)
  const [pushed, setPushed] = useState<string | null>(null)
  const [appointments, setAppointments] = useState<UpcomingMeeting[]>([])
  const [loading, setLoading] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [search, setSearch] = useState('')

  const meetingDate = useMemo(() => {
    const created = props.createdAt ? new Date(props.createdAt) : null
    return created && !Number.isNaN(created.getTime()) ? created : new Date()
  }, [props.createdAt])
  const groups = useMemo(
    () => groupAppointments(appointments.filter((appointment) => matchesSearch(appointment, search)), meetingDate),
    [appointments, search, meetingDate],
  )

  if (!isConnected) return null

  const load = async () => {
    setLoading(true)
    setError(null)
    try {
      const list = await parvolenService.appointmentsInRange(PUSH_DAYS_BACK, PUSH_DAYS_AHEAD)
      setAppointments((list ?? []).filter((appointment) => appointment.appointmentId !== null))
    } catch (reason) {
      setAppointments([])
      setError(messageOf(reason))
    } finally {
      setLoading(false)
    }
  }

  const openChange = (next: boolean) => {
    setOpen(next)
    if (!next) return
    setSearch('')
    void load()
  }

  const push = async (appointment: UpcomingMeeting) => {
    if (!appointment.appointmentId) return
    setPushing(true)
    try {
      const texts = await uploadTexts({
        meetingId: props.meetingId,
        loadedRows: props.loadedRows,
        title: appointment.title,
        createdAt: props.createdAt,
        participants: appointment.attendeeNames,
        speakerNames,
        summary: props.summary(),
      })
      const outcome = await syncTranscription(appointment.appointmentId, texts.transcription, texts.summary, texts.times)
      // A refusal is no upload, whatever the call's own success says.
      if (outcome?.refused) {
        toast.error(t('meetingActions.pushFailed', 'Failed to push to parvolen'), { description: outcome.message ?? undefined })
        return
      }
      setPushed(appointment.appointmentId)
      setOpen(false)
      toast.success(t('meetingActions.pushSuccess', 'Pushed to parvolen'), {
        description: t('meetingActions.pushSuccessDesc', 'Transcript and summary added to "{{title}}".', { title: appointment.title }),
        duration: 5000,
      })
    } catch (reason) {
      toast.error(t('meetingActions.pushFailed', 'Failed to push to parvolen'), { description: messageOf(reason) })
    } finally {
      setPushing(false)
    }
  }

  const done = pushed !== null || syncStatus === 'success'
  const dayTitle = (date: Date) => date.toLocaleDateString(i18n.language, { weekday: 'short', day: 'numeric', month: 'short' })

  let body
  if (loading)
    body = (
      <p className="flex items-center justify-center gap-2 py-6 text-sm text-muted-foreground">
        <Loader2 className="h-4 w-4 animate-spin" />
        {t('meetingActions.loadingAppointments', 'Loading appointments...')}
      </p>
    )
  else if (error) body = <p className="py-6 text-center text-sm text-destructive">{error}</p>
  else if (appointments.length === 0)
    body = (
      <p className="py-6 text-center text-sm text-muted-foreground">
        {t('meetingActions.noAppointments', 'No appointments found in the last {{days}} days.', { days: PUSH_DAYS_BACK })}
      </p>
    )
  else if (groups.length === 0)
    body = <p className="py-6 text-center text-sm text-muted-foreground">{t('meetingActions.noMatchingAppointments', 'No appointments match your search.')}</p>
  else
    body = groups.map((group) => (
      <section key={group.key} role="group" aria-label={dayTitle(group.date)}>
        <h4 className="sticky top-0 bg-popover px-2 py-1 text-[10px] font-semibold uppercase tracking-wide text-muted-foreground">
          {dayTitle(new Date(group.appointments[0].startTime))}
        </h4>
        {group.appointments.map((appointment) => (
          <button
            key={appointment.eventKey}
            type="button"
            disabled={pushing}
            data-testid="appointment-row"
            className="flex w-full items-start gap-2 rounded px-2 py-1.5 text-left hover:bg-muted disabled:opacity-50"
            onClick={() => void push(appointment)}
          >
            <span className="min-w-0 flex-1">
              <span className="block truncate text-sm font-medium">{appointment.title}</span>
              <span className="flex items-center gap-1 text-xs text-muted-foreground">
                <Clock className="h-3 w-3" />
                {clockOf(appointment.startTime)} — {clockOf(appointment.endTime)}
              </span>
              {appointment.attendeeNames.length > 0 && (
                <span className="flex items-center gap-1 text-xs text-muted-foreground">
                  <Users className="h-3 w-3" />
                  {attendeeSummary(appointment.attendeeNames)}
                </span>
              )}
            </span>
            {pushed === appointment.appointmentId ? (
              <span className="text-xs text-success">{t('meetingActions.pushed', 'Pushed')}</span>
            ) : appointment.isCurrent ? (
              <span className="text-xs text-primary">{t('meetingActions.now', 'Now')}</span>
            ) : appointment.minutesUntilStart < 0 ? (
              <span className="text-xs text-muted-foreground">{t('meetingActions.ended', 'Ended')}</span>
            ) : null}
          </button>
        ))}
      </section>
    ))

  return (
    <Popover open={open} onOpenChange={openChange}>
      <PopoverTrigger asChild>
        <button
          type="button"
          disabled={props.loadedRows.length === 0 || pushing}
          className="inline-flex h-8 items-center gap-1.5 rounded-md border px-3 text-sm hover:bg-muted disabled:opacity-50"
        >
          {pushing ? (
            <Loader2 className="h-4 w-4 animate-spin" />
          ) : done ? (
            <Check className="h-4 w-4 text-success" />
          ) : (
            <Cloud className="h-4 w-4" />
          )}
          <span className="hidden sm:inline">
            {pushing ? t('meetingActions.pushing', 'Pushing...') : t('meetingActions.pushToParvolen', 'Push to parvolen')}
          </span>
          <ChevronDown className="h-3 w-3" />
        </button>
      </PopoverTrigger>
      <PopoverContent align="end" className="w-80 p-0" data-testid="push-popover">
        <div className="space-y-1 border-b p-3">
          <p className="text-sm font-medium">{t('meetingActions.pushTitle', 'Push to parvolen appointment')}</p>
          <p className="text-xs text-muted-foreground">
            {t('meetingActions.pushDescription', 'Select which appointment to add the transcript & summary to.')}
          </p>
        </div>
        {appointments.length > 0 && (
          <label className="flex items-center gap-2 border-b px-3 py-2">
            <Search className="h-4 w-4 text-muted-foreground" />
            <input
              autoFocus
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              placeholder={t('meetingActions.searchAppointments', 'Search by title or attendee')}
              className="w-full bg-transparent text-sm outline-none"
            />
          </label>
        )}
        <div className={cn('max-h-72 overflow-y-auto p-1')}>{body}</div>
      </PopoverContent>
    </Popover>
  )
}

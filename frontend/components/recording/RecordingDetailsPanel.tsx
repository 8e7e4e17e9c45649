'use client'

import { useTranslation } from 'react-i18next'

import { usePreferences } from '@/contexts/PreferencesContext'
import { useParvolen } from '@/contexts/ParvolenContext'
import { useLevelMonitoring } from '@/hooks/useLevelMonitoring'
import type { UpcomingMeeting } from '@/services/parvolenService'

import { AudioLevelBars } from './AudioLevelBars'

export function timeOfDay(date: Date, language: string): string {
  return date.toLocaleTimeString(language, { hour: '2-digit', minute: '2-digit' })
}

function validDate(text: string | null | undefined): Date | null {
  if (!text) return null
  const date = new Date(text)
  return Number.isNaN(date.getTime()) ? null : date
}

// The start time, or "start – end" when both are valid; nothing without a valid start.
export function appointmentTime(meeting: Pick<UpcomingMeeting, 'startTime' | 'endTime'>, language: string): string | null {
  const start = validDate(meeting.startTime)
  if (!start) return null
  const end = validDate(meeting.endTime)
  return end ? `${timeOfDay(start, language)} – ${timeOfDay(end, language)}` : timeOfDay(start, language)
}

export function initials(name: string): string {
  const letters = name
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => word[0]!.toUpperCase())
    .join('')
  return letters || '?'
}

export function recordingAppointment(
  upcoming: UpcomingMeeting[],
  currentId: string | null | undefined,
): UpcomingMeeting | undefined {
  return (
    (currentId ? upcoming.find((meeting) => meeting.appointmentId === currentId) : undefined) ??
    upcoming.find((meeting) => meeting.isCurrent && !!meeting.appointmentId)
  )
}

function Heading({ children }: { children: string }) {
  return <h3 className="mb-2 text-[11px] font-semibold uppercase tracking-wide text-muted-foreground">{children}</h3>
}

export function RecordingDetailsPanel({
  recording,
  paused,
  startTime,
  lineCount,
}: {
  recording: boolean
  paused: boolean
  startTime: Date | null
  lineCount: number
}) {
  const { t, i18n } = useTranslation()
  const { selectedDevices } = usePreferences()
  useLevelMonitoring(recording && !paused, selectedDevices.micDevice)
  const { upcomingMeetings, currentRecordingAppointmentId } = useParvolen()
  const appointment = recordingAppointment(upcomingMeetings, currentRecordingAppointmentId)
  const eventTime = appointment ? appointmentTime(appointment, i18n.language) : null
  return (
    <aside className="hidden w-80 shrink-0 flex-col gap-6 overflow-y-auto border-l p-5 text-sm lg:flex" data-testid="recording-details">
      <section>
        <Heading>{t('meeting.details', 'Details')}</Heading>
        <ul className="space-y-1">
          {startTime && <li>{t('liveRecording.startedAt', 'Started at {{time}}', { time: timeOfDay(startTime, i18n.language) })}</li>}
          <li>{selectedDevices.micDevice || t('devices.defaultMicrophone', 'Default Microphone')}</li>
          <li>{selectedDevices.systemDevice || t('devices.defaultSystemAudio', 'Default System Audio')}</li>
          {lineCount > 0 && <li>{t('meeting.transcriptLines', '{{count}} transcript lines', { count: lineCount })}</li>}
        </ul>
      </section>
      {recording && (
        <section>
          <Heading>{t('liveRecording.audioLevel', 'Audio level')}</Heading>
          {(
            [
              ['input', t('devices.microphone', 'Microphone')],
              ['output', t('devices.systemAudio', 'System audio')],
            ] as const
          ).map(([side, label]) => (
            <div key={side} className="mb-2">
              <p className="mb-1 text-xs text-muted-foreground">{label}</p>
              <AudioLevelBars recording={recording} paused={paused} side={side} barCount={44} style={{ justifyContent: 'space-between' }} />
            </div>
          ))}
        </section>
      )}
      {appointment && (
        <section>
          <Heading>{t('liveRecording.event', 'Event')}</Heading>
          <p className="font-medium">{appointment.title}</p>
          {eventTime && <p className="text-muted-foreground">{eventTime}</p>}
        </section>
      )}
      {appointment && appointment.attendeeNames.length > 0 && (
        <section>
          <Heading>{t('calendar.attendees', 'Attendees')}</Heading>
          <ul className="space-y-2">
            {appointment.attendeeNames.map((name, i) => (
              <li key={`${name}-${i}`} className="flex items-center gap-2">
                <span className="flex h-6 w-6 items-center justify-center rounded-full bg-muted text-[10px] font-semibold">
                  {initials(name)}
                </span>
                {name}
              </li>
            ))}
          </ul>
        </section>
      )}
      <section>
        <Heading>{t('meeting.notes', 'Notes')}</Heading>
        <p className="text-muted-foreground">
          {t('liveRecording.notesAfterSave', 'You can add notes to this meeting as soon as the recording is saved.')}
        </p>
      </section>
    </aside>
  )
}

'use client'

import { Video } from 'lucide-react'
import { useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { isGenericSpeakerLabel, participantInitials, speakerInitials, speakerLabels } from '@/lib/meetingFormat'
import { providerForLink } from '@/lib/meetingProvider'
import { windowService } from '@/services/windowService'

import { ProviderIcon } from './ProviderIcon'
import { SpeakerRenameDialog } from './SpeakerRenameDialog'

export interface MeetingSidePanelProps {
  meetingId: string
  date: string
  time: string
  duration: string
  lineCount: number
  meetingLink: string | null
  rows: Array<{ speaker?: string | null }>
  participants: string[]
  signedIn: boolean
  linkedToBooking: boolean
  onRenamed: () => void | Promise<void>
}

const sectionTitle = 'text-[11px] font-semibold uppercase tracking-wide text-muted-foreground'

export function MeetingSidePanel(props: MeetingSidePanelProps) {
  const { t } = useTranslation()
  const [renaming, setRenaming] = useState<string | null>(null)
  const labels = useMemo(() => speakerLabels(props.rows), [props.rows])
  const provider = providerForLink(props.meetingLink)
  const hasParticipants = props.participants.length > 0

  return (
    <aside className="hidden w-80 shrink-0 space-y-6 border-l px-5 py-6 text-sm lg:block" data-testid="meeting-side-panel">
      <section className="space-y-1">
        <h2 className={sectionTitle}>{t('meeting.details', 'Details')}</h2>
        <p>{props.date || '—'}</p>
        {props.time && <p className="text-muted-foreground">{[props.time, props.duration].filter(Boolean).join(' · ')}</p>}
        {props.lineCount > 0 && (
          <p className="text-muted-foreground">{t('meeting.transcriptLines', '{{count}} transcript lines', { count: props.lineCount })}</p>
        )}
        {props.meetingLink && (
          <div className="flex items-center gap-2 pt-1">
            {provider ? <ProviderIcon provider={provider} /> : <Video className="h-4 w-4 text-muted-foreground" />}
            <span>{provider?.name ?? t('meeting.videoCall', 'Video call')}</span>
            <button
              type="button"
              className="truncate text-xs text-primary underline-offset-2 hover:underline"
              title={props.meetingLink}
              onClick={() =>
                windowService.openExternalUrl(props.meetingLink ?? '').catch((reason) => console.error('[MeetingDetails] Failed to open link:', reason))
              }
            >
              {props.meetingLink.replace(/^https?:\/\//, '')}
            </button>
          </div>
        )}
      </section>
      {labels.length > 0 && (
        <section className="space-y-1">
          <h2 className={sectionTitle}>{t('meeting.speakers', 'Speakers')}</h2>
          {labels.map((label) => {
            const ask = hasParticipants && isGenericSpeakerLabel(label)
            const hint = ask ? t('speakerRename.whoIsThis', 'Who is this?') : t('speakerRename.title', 'Rename speaker')
            return (
              <button
                key={label}
                type="button"
                title={`${hint}: ${label}`}
                className="group flex w-full items-center gap-2 rounded px-1 py-1 text-left hover:bg-muted"
                onClick={() => setRenaming(label)}
              >
                <span className="flex h-6 w-6 items-center justify-center rounded-full bg-muted text-[10px] font-semibold uppercase">
                  {speakerInitials(label)}
                </span>
                <span className="flex-1 truncate">{label}</span>
                {ask ? (
                  <span className="text-xs text-primary">{t('speakerRename.whoIsThis', 'Who is this?')}</span>
                ) : (
                  <span className="text-xs text-muted-foreground opacity-0 group-hover:opacity-100">{t('speakerRename.rename', 'Rename')}</span>
                )}
              </button>
            )
          })}
        </section>
      )}
      {hasParticipants && (
        <section className="space-y-1">
          <h2 className={sectionTitle}>{t('meeting.invited', 'Invited')}</h2>
          {props.participants.map((person) => (
            <div key={person} className="flex items-center gap-2 px-1 py-1">
              <span className="flex h-6 w-6 items-center justify-center rounded-full border text-[10px] font-semibold">
                {participantInitials(person)}
              </span>
              <span className="truncate">{person}</span>
            </div>
          ))}
        </section>
      )}
      {props.signedIn && (
        <section className="space-y-1">
          <h2 className={sectionTitle}>parvolen</h2>
          <p className="text-muted-foreground">
            {props.linkedToBooking
              ? t('meeting.linkedToBooking', 'Linked to a parvolen booking. The summary and transcript go there when they are ready.')
              : t('meeting.notLinked', 'Not linked to a parvolen booking. Use "Push to parvolen" in the summary to attach it to one.')}
          </p>
        </section>
      )}
      <SpeakerRenameDialog
        meetingId={props.meetingId}
        oldLabel={renaming}
        participants={props.participants}
        speakerLabels={labels}
        onClose={() => setRenaming(null)}
        onRenamed={props.onRenamed}
      />
    </aside>
  )
}

'use client'

import { Calendar, CheckCircle2, ExternalLink, Link2, Loader2, LogOut, RefreshCw, Users } from 'lucide-react'
import { useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { ParvolenSignInButton } from '@/components/account/ParvolenSignInButton'
import { Button } from '@/components/ui/button'
import { Switch } from '@/components/ui/switch'
import { useParvolen } from '@/contexts/ParvolenContext'
import { developerSettingsUrl, type UpcomingMeeting } from '@/services/parvolenService'
import { windowService } from '@/services/windowService'

import { SettingPlainRow, SettingRow, SettingsSection, settingsFieldClass } from './layout'

const asText = (reason: unknown) => (typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason))

// Two letters for the account's round badge: from the name, else the e-mail's local part.
export function initialsOf(name: string | null | undefined, email: string | null | undefined): string {
  const source = (name || email || '').split('@')[0].trim()
  if (!source) return '?'
  const parts = source.split(/[\s._-]+/).filter(Boolean)
  const letters = parts.length >= 2 ? Array.from(parts[0])[0] + Array.from(parts[1])[0] : Array.from(source).slice(0, 2).join('')
  return letters.toUpperCase()
}

const clock = (text: string) => new Date(text).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })

function MeetingRow({ meeting }: { meeting: UpcomingMeeting }) {
  const { t } = useTranslation()
  let badge: ReactNode = null
  if (meeting.coveredByNotetaker) {
    badge = (
      <span className="rounded-full bg-muted px-2 py-0.5 text-xs text-muted-foreground">
        {t('parvolen.notetakerRecords', 'The parvolen assistant records this')}
      </span>
    )
  } else if (meeting.isCurrent) {
    badge = (
      <span className="rounded-full bg-emerald-500/15 px-2 py-0.5 text-xs text-emerald-700 dark:text-emerald-400">
        {t('parvolen.happeningNow', 'Happening now')}
      </span>
    )
  } else if (meeting.minutesUntilStart > 0) {
    badge = (
      <span className="text-xs text-muted-foreground">
        {t('parvolen.minutesAway', 'in {{minutes}} min', { minutes: meeting.minutesUntilStart })}
      </span>
    )
  }
  return (
    <li className="flex items-start justify-between gap-3 py-2">
      <div className="min-w-0">
        <div className="flex flex-wrap items-center gap-2">
          <span className="break-words text-sm font-medium">{meeting.title}</span>
          <span className="rounded border px-1.5 text-[10px] uppercase text-muted-foreground">
            {meeting.appointmentId === null ? t('parvolen.calendarSource', 'Calendar') : t('parvolen.parvolenSource', 'parvolen')}
          </span>
        </div>
        <div className="flex items-center gap-2 text-xs text-muted-foreground">
          <span>
            {clock(meeting.startTime)} – {clock(meeting.endTime)}
          </span>
          {meeting.attendeeNames.length > 0 && (
            <span className="inline-flex items-center gap-1">
              <Users className="h-3 w-3" aria-hidden />
              {meeting.attendeeNames.length}
            </span>
          )}
        </div>
      </div>
      {badge && <div className="shrink-0">{badge}</div>}
    </li>
  )
}

function ConnectCard() {
  const { t } = useTranslation()
  const { connect, error } = useParvolen()
  const [apiKeyInput, setApiKeyInput] = useState('')
  const [connecting, setConnecting] = useState(false)
  const [showApiKeyForm, setShowApiKeyForm] = useState(false)
  const trimmed = apiKeyInput.trim()

  const connectWithKey = async () => {
    if (!trimmed) {
      toast.error(t('parvolen.enterApiKey', 'Please enter your API key'))
      return
    }
    setConnecting(true)
    try {
      await connect(trimmed)
      toast.success(t('parvolen.connected', 'Connected to parvolen!'))
      setApiKeyInput('')
    } catch (failure) {
      toast.error(t('parvolen.connectionFailed', 'Connection failed'), { description: asText(failure) })
    } finally {
      setConnecting(false)
    }
  }

  const footer = showApiKeyForm ? (
    <div className="flex gap-2">
      <Button variant="outline" onClick={() => void windowService.openExternalUrl(developerSettingsUrl).catch(() => {})}>
        <ExternalLink aria-hidden />
        {t('parvolen.getApiKey', 'Get API Key')}
      </Button>
      <Button disabled={connecting || !trimmed} onClick={() => void connectWithKey()}>
        {connecting ? <Loader2 className="animate-spin" aria-hidden /> : <Link2 aria-hidden />}
        {connecting ? t('parvolen.connecting', 'Connecting...') : t('parvolen.connect', 'Connect')}
      </Button>
    </div>
  ) : undefined

  return (
    <SettingsSection title={t('parvolen.connectAccount', 'Connect your parvolen account')} footer={footer}>
      <SettingPlainRow>
        <div className="flex flex-wrap items-center gap-3">
          <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-muted">
            <Calendar className="h-4 w-4 text-muted-foreground" aria-hidden />
          </span>
          <p className="flex-1 text-sm">
            {t('parvolen.signInInstructions', 'Sign in once and the app connects your calendar, inbox and team chat.')}
          </p>
          <ParvolenSignInButton size="sm" />
        </div>
        {!showApiKeyForm && (
          <button type="button" className="mt-3 text-xs text-muted-foreground underline" onClick={() => setShowApiKeyForm(true)}>
            {t('parvolen.useApiKeyInstead', 'Use an API key instead')}
          </button>
        )}
      </SettingPlainRow>
      {showApiKeyForm && (
        <SettingRow
          label={t('parvolen.apiKey', 'API Key')}
          htmlFor="parvolen-api-key"
          description={t(
            'parvolen.connectInstructions',
            'Enter your parvolen API key to connect. Your account will be detected automatically.',
          )}
        >
          <input
            id="parvolen-api-key"
            type="password"
            autoComplete="off"
            className={`${settingsFieldClass} w-full font-mono`}
            placeholder="pvl:3f2a9c1e-..."
            value={apiKeyInput}
            onChange={(event) => setApiKeyInput(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && trimmed) void connectWithKey()
            }}
          />
          {error && <div className="mt-2 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive">{error}</div>}
        </SettingRow>
      )}
    </SettingsSection>
  )
}

function ConnectedCards() {
  const { t } = useTranslation()
  const { userName, userEmail, autoStartEnabled, upcomingMeetings, disconnect, setAutoStartEnabled, refreshMeetings } =
    useParvolen()
  const [refreshing, setRefreshing] = useState(false)

  const leave = async () => {
    try {
      await disconnect()
      toast.success(t('parvolen.disconnected', 'Disconnected from parvolen'))
    } catch (failure) {
      toast.error(t('parvolen.disconnectFailed', 'Could not disconnect from parvolen'), { description: asText(failure) })
    }
  }

  const switchAutoStart = async (enabled: boolean) => {
    try {
      await setAutoStartEnabled(enabled)
      toast.success(enabled ? t('parvolen.autoStartOn', 'Auto-start enabled') : t('parvolen.autoStartOff', 'Auto-start disabled'))
    } catch {
      toast.error(t('parvolen.autoStartError', 'Failed to update auto-start setting'))
    }
  }

  const refresh = async () => {
    setRefreshing(true)
    try {
      await refreshMeetings()
    } finally {
      setRefreshing(false)
    }
  }

  return (
    <>
      <SettingsSection
        title={t('parvolen.accountSection', 'Account')}
        footer={
          <Button variant="outline" className="border-destructive/50 text-destructive" onClick={() => void leave()}>
            <LogOut aria-hidden />
            {t('parvolen.disconnect', 'Disconnect')}
          </Button>
        }
      >
        <SettingPlainRow>
          <div className="flex items-center gap-3">
            <span
              className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-primary/15 text-sm font-semibold text-primary"
              aria-label={t('parvolen.initials', 'Initials')}
            >
              {initialsOf(userName, userEmail)}
            </span>
            <div className="min-w-0">
              <div className="truncate text-sm font-medium">
                {userName || userEmail || t('parvolen.accountConnected', 'Account connected')}
              </div>
              <div className="truncate text-xs text-muted-foreground">
                {userName && userEmail ? userEmail : t('parvolen.connectedStatus', 'Connected to parvolen')}
              </div>
            </div>
          </div>
        </SettingPlainRow>
      </SettingsSection>
      <SettingsSection title={t('parvolen.sectionMeetings', 'Meetings')}>
        <SettingRow
          label={t('parvolen.autoStartToggle', 'Auto-start recording for scheduled meetings')}
          htmlFor="parvolen-auto-start"
          description={t(
            'parvolen.autoStartToggleDesc',
            'When enabled, scheduled parvolen meetings start recording automatically. Other timed calendar events show a one-click recording prompt.',
          )}
          control={<Switch id="parvolen-auto-start" checked={autoStartEnabled} onCheckedChange={(on) => void switchAutoStart(on)} />}
        />
        <SettingRow
          label={t('parvolen.benefit.linkedNotes', 'Linked Transcripts & Summaries')}
          description={t(
            'parvolen.benefit.linkedNotesDesc',
            'Transcription and summary are automatically added to your parvolen appointment',
          )}
        />
        <SettingRow
          label={t('parvolen.upcomingMeetings', 'Upcoming Meetings')}
          description={
            autoStartEnabled && upcomingMeetings.length > 0 ? (
              <span className="inline-flex items-center gap-1">
                <CheckCircle2 className="h-3.5 w-3.5 text-emerald-600" aria-hidden />
                {t('parvolen.calendarMonitoringEnabled', 'Calendar monitoring enabled')}
              </span>
            ) : undefined
          }
          control={
            <Button variant="ghost" size="icon" aria-label={t('common.refresh', 'Refresh')} disabled={refreshing} onClick={() => void refresh()}>
              <RefreshCw className={refreshing ? 'animate-spin' : undefined} aria-hidden />
            </Button>
          }
        >
          {upcomingMeetings.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t('parvolen.noUpcomingMeetings', 'No upcoming meetings today')}</p>
          ) : (
            <ul className="divide-y">
              {upcomingMeetings.map((meeting) => (
                <MeetingRow key={meeting.eventKey} meeting={meeting} />
              ))}
            </ul>
          )}
        </SettingRow>
      </SettingsSection>
    </>
  )
}

// The account part of the settings: connect (browser or API key), or the connected account and its meetings.
export function AccountSection() {
  const { isConnected } = useParvolen()
  return isConnected ? <ConnectedCards /> : <ConnectCard />
}

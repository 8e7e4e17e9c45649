'use client'

import { ChevronLeft, ChevronRight, FileText, Mic, RefreshCw, Users, Video, X } from 'lucide-react'
import { useRouter } from 'next/navigation'
import { useCallback, useEffect, useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { ParvolenSignInButton } from '@/components/account/ParvolenSignInButton'
import { ProviderIcon } from '@/components/meeting/ProviderIcon'
import { MeetingFeed } from '@/components/meetings/MeetingFeed'
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover'
import { accountPending, useParvolen } from '@/contexts/ParvolenContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useSidebar, type MeetingEntry } from '@/contexts/SidebarContext'
import {
  addDays,
  currentOrNextEvent,
  endOfDay,
  eventsOnDay,
  initialsOf,
  layoutDayEvents,
  linkMeetingsToEvents,
  rangeForView,
  sameDay,
  sourceLabel,
  startCalendarRecording,
  workWeekDays,
  type CalendarView,
} from '@/lib/calendarHelpers'
import { WindowEvents } from '@/lib/events'
import { providerForLink } from '@/lib/meetingProvider'
import { cn } from '@/lib/utils'
import { CALENDAR_FOCUS_KEY, type CalendarFocus } from '@/lib/workspaceLinks'
import type { CalendarEventView, CalendarScopes } from '@/services/parvolenService'
import { summaryService } from '@/services/summaryService'
import { windowService } from '@/services/windowService'

import { OpenTasksCard } from './OpenTasksCard'
import { clock, detailStart, fullDate, shortDate, shortWeekday, weekRange } from './calendarFormat'
import { storedSelection, summaryTeaser, toggledSelection, useCalendarEvents, useCalendarScopes } from './calendarData'

export const NOW_TICK_MS = 30_000
export const WEEK_FIRST_HOUR = 8
export const PX_PER_MINUTE = 0.8
const LOOK_AHEAD_DAYS = 14

// Pixels of a timed block in the week grid: 0.8 per minute, never less than 18 tall.
export function weekBlock(top: number, height: number) {
  return { top: PX_PER_MINUTE * top, height: Math.max(18, PX_PER_MINUTE * height - 2) }
}

const attendeeLine = (event: CalendarEventView, most: number) => {
  const names = event.attendees.map((a) => a.name).filter(Boolean)
  if (names.length <= most) return names.join(', ')
  return `${names.slice(0, most).join(', ')} +${names.length - most}`
}

export function LocalCalendar() {
  const { t } = useTranslation()
  const account = useParvolen()
  if (!account.isConnected && !accountPending(account))
    return (
      <div className="flex h-full flex-col">
        <div className="flex flex-wrap items-center gap-3 border-b bg-muted/40 px-4 py-2 text-sm" data-testid="calendar-connect-banner">
          <h1 className="font-semibold">{t('calendar.title', 'Kalender')}</h1>
          <span className="flex-1">{t('calendar.connectBanner', 'Melde dich bei parvolen an, um deinen Kalender hier zu sehen.')}</span>
          <ParvolenSignInButton size="sm" />
        </div>
        <div className="min-h-0 flex-1">
          <MeetingFeed />
        </div>
      </div>
    )
  return <SignedInCalendar />
}

function SignedInCalendar() {
  const { t, i18n } = useTranslation()
  const language = i18n.language ?? 'en'
  const { meetings } = useSidebar()
  const scopes = useCalendarScopes()
  const [view, setView] = useState<CalendarView>('day')
  const [anchor, setAnchor] = useState(() => new Date())
  const [selectedKey, setSelectedKey] = useState<string | null>(null)
  const [people, setPeople] = useState<string[]>([])
  const [now, setNow] = useState(() => new Date())

  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), NOW_TICK_MS)
    return () => clearInterval(timer)
  }, [])
  useEffect(() => {
    if (scopes) setPeople(storedSelection(scopes))
  }, [scopes])

  // A focus request from the search: written before this page opened, or sent while it is open.
  useEffect(() => {
    const focus = (request: CalendarFocus | null) => {
      if (!request) return
      try {
        sessionStorage.removeItem(CALENDAR_FOCUS_KEY)
      } catch {
        // nothing stored to remove
      }
      const start = new Date(request.start)
      setView('day')
      if (!Number.isNaN(start.getTime())) setAnchor(start)
      setSelectedKey(request.eventKey ?? null)
    }
    try {
      const stored = sessionStorage.getItem(CALENDAR_FOCUS_KEY)
      if (stored) focus(JSON.parse(stored) as CalendarFocus)
    } catch {
      // an unreadable request is no request
    }
    const onFocus = (event: Event) => focus((event as CustomEvent<CalendarFocus>).detail)
    window.addEventListener(WindowEvents.calendarFocus, onFocus)
    return () => window.removeEventListener(WindowEvents.calendarFocus, onFocus)
  }, [])

  const range = useMemo(() => rangeForView(view, anchor), [view, anchor])
  const peopleList = scopes?.people ?? null
  const main = useCalendarEvents(range.start, range.end, people, peopleList, true)
  const dayEvents = useMemo(() => eventsOnDay(main.events, anchor), [main.events, anchor])
  const free = view === 'day' && !main.loading && dayEvents.every((event) => event.allDay)
  const ahead = useMemo(() => ({ start: endOfDay(anchor), end: endOfDay(addDays(anchor, LOOK_AHEAD_DAYS)) }), [anchor])
  const lookAhead = useCalendarEvents(ahead.start, ahead.end, people, peopleList, free)
  const meId = scopes?.meId ?? null
  const own = useCallback((event: CalendarEventView) => !event.ownerUserId || event.ownerUserId === meId, [meId])
  const nextOwn = free ? (lookAhead.events.find((event) => !event.allDay && own(event)) ?? null) : null
  const selected =
    main.events.find((event) => event.eventKey === selectedKey) ?? lookAhead.events.find((event) => event.eventKey === selectedKey) ?? null
  const { links, unlinked } = useMemo(() => linkMeetingsToEvents(main.events, meetings), [main.events, meetings])

  const step = view === 'day' ? 1 : 7
  const isToday = sameDay(anchor, now)
  const week = workWeekDays(anchor)
  const title =
    view === 'day' ? (
      isToday ? (
        <>
          {t('calendar.today', 'Heute')} <span className="text-sm font-normal text-muted-foreground">{fullDate(anchor, language)}</span>
        </>
      ) : (
        fullDate(anchor, language)
      )
    ) : (
      weekRange(week[0], week[4], language)
    )
  const jumpTo = (event: CalendarEventView) => {
    setAnchor(new Date(event.start))
    setSelectedKey(event.eventKey)
  }

  return (
    <div className="flex h-full min-h-0" data-testid="local-calendar">
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex items-center gap-2 border-b px-4 py-2">
          <h1 className="flex-1 truncate text-lg font-semibold" data-testid="calendar-title">
            {title}
          </h1>
          {scopes && scopes.people.length > 0 && (
            <PeopleScopePicker scopes={scopes} selected={people} onToggle={(id) => setPeople((old) => toggledSelection(old, id, scopes.meId))} />
          )}
          <div className="inline-flex rounded-md border" role="group">
            {(['day', 'week'] as const).map((which) => (
              <button
                key={which}
                type="button"
                aria-pressed={view === which}
                className={cn('px-3 py-1 text-sm', view === which && 'bg-muted font-medium')}
                onClick={() => setView(which)}
              >
                {which === 'day' ? t('calendar.day', 'Tag') : t('calendar.week', 'Woche')}
              </button>
            ))}
          </div>
          <button type="button" aria-label={t('calendar.previous', 'Zurück')} className="rounded p-1.5 hover:bg-muted" onClick={() => setAnchor((a) => addDays(a, -step))}>
            <ChevronLeft className="h-4 w-4" />
          </button>
          <button type="button" className="rounded px-2 py-1 text-sm hover:bg-muted" onClick={() => setAnchor(new Date())}>
            {t('calendar.today', 'Heute')}
          </button>
          <button type="button" aria-label={t('calendar.next', 'Weiter')} className="rounded p-1.5 hover:bg-muted" onClick={() => setAnchor((a) => addDays(a, step))}>
            <ChevronRight className="h-4 w-4" />
          </button>
          <button type="button" aria-label={t('calendar.refresh', 'Aktualisieren')} className="rounded p-1.5 hover:bg-muted" onClick={() => void main.reload()}>
            <RefreshCw className={cn('h-4 w-4', main.loading && 'animate-spin')} />
          </button>
        </header>
        {main.error && (
          <div role="alert" className="border-b bg-destructive/10 px-4 py-2 text-sm text-destructive">
            {t('calendar.loadError', 'Der Kalender konnte nicht geladen werden.')} <span className="opacity-70">{main.error}</span>
          </div>
        )}
        <div className="min-h-0 flex-1 overflow-y-auto">
          {view === 'day' ? (
            <DayView
              anchor={anchor}
              now={now}
              events={dayEvents}
              own={own}
              links={links}
              unlinked={unlinked.filter((meeting) => sameDay(new Date(meeting.created_at), anchor))}
              free={free}
              nextOwn={nextOwn}
              selectedKey={selectedKey}
              onSelect={setSelectedKey}
              onJump={jumpTo}
              onShowWeek={() => setView('week')}
            />
          ) : (
            <WeekView days={week} now={now} events={main.events} links={links} selectedKey={selectedKey} onSelect={setSelectedKey} />
          )}
        </div>
      </div>
      {selected && (
        <EventDetailPanel event={selected} meeting={links.get(selected.eventKey) ?? null} own={own(selected)} now={now} onClose={() => setSelectedKey(null)} />
      )}
    </div>
  )
}

function PeopleScopePicker({ scopes, selected, onToggle }: { scopes: CalendarScopes; selected: string[]; onToggle: (id: string) => void }) {
  const { t } = useTranslation()
  const [search, setSearch] = useState('')
  const me = t('calendar.me', 'Ich')
  const options = [{ id: scopes.meId, name: me, email: null as string | null }, ...scopes.people]
  const q = search.trim().toLowerCase()
  const shown = options.filter((person) => `${person.name} ${person.email ?? ''}`.toLowerCase().includes(q))
  const ids = selected.length > 0 ? selected : [scopes.meId]
  const label =
    ids.length === 1
      ? ids[0] === scopes.meId
        ? me
        : (scopes.people.find((person) => person.id === ids[0])?.name ?? me)
      : t('calendar.peopleCount', '{{count}} Personen', { count: ids.length })
  return (
    <Popover>
      <PopoverTrigger className="inline-flex items-center gap-1 rounded-md border px-2 py-1 text-sm">
        <Users className="h-4 w-4" />
        {label}
      </PopoverTrigger>
      <PopoverContent align="end" className="w-64 space-y-2 p-2">
        <input className="w-full rounded border bg-background px-2 py-1 text-sm" value={search} onChange={(e) => setSearch(e.target.value)} />
        {shown.map((person) => (
          <label key={person.id} className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={ids.includes(person.id)} onChange={() => onToggle(person.id)} />
            {person.name}
          </label>
        ))}
      </PopoverContent>
    </Popover>
  )
}

interface DayViewProps {
  anchor: Date
  now: Date
  events: CalendarEventView[]
  own: (event: CalendarEventView) => boolean
  links: Map<string, MeetingEntry>
  unlinked: MeetingEntry[]
  free: boolean
  nextOwn: CalendarEventView | null
  selectedKey: string | null
  onSelect: (key: string) => void
  onJump: (event: CalendarEventView) => void
  onShowWeek: () => void
}

function DayView(props: DayViewProps) {
  const { t, i18n } = useTranslation()
  const openMeeting = useOpenMeeting()
  const isToday = sameDay(props.anchor, props.now)
  const timed = props.events.filter((event) => !event.allDay)
  const allDay = props.events.filter((event) => event.allDay)
  const nowNext = isToday ? currentOrNextEvent(props.events.filter(props.own), props.now) : null
  return (
    <div className="mx-auto max-w-3xl space-y-4 p-4">
      {nowNext && <NowNextCard event={nowNext} now={props.now} onSelect={() => props.onSelect(nowNext.eventKey)} />}
      {allDay.length > 0 && (
        <div className="flex flex-wrap gap-2">
          {allDay.map((event) => (
            <button key={event.eventKey} type="button" className="rounded-full bg-muted px-2 py-0.5 text-xs" onClick={() => props.onSelect(event.eventKey)}>
              {t('calendar.allDay', 'Ganztägig')} · {event.title}
            </button>
          ))}
        </div>
      )}
      {timed.length === 0 ? (
        <EmptyDay isToday={isToday} next={props.free ? props.nextOwn : null} onJump={props.onJump} onShowWeek={props.onShowWeek} language={i18n.language ?? 'en'} />
      ) : (
        <ul className="divide-y rounded-md border">
          {timed.map((event) => {
            const start = new Date(event.start)
            const end = new Date(event.end)
            const running = start <= props.now && props.now < end
            const meeting = props.links.get(event.eventKey)
            return (
              <li key={event.eventKey}>
                <button
                  type="button"
                  data-testid="day-event"
                  className={cn('flex w-full items-center gap-3 px-3 py-2 text-left hover:bg-muted/50', props.selectedKey === event.eventKey && 'bg-muted')}
                  onClick={() => props.onSelect(event.eventKey)}
                >
                  <span className={cn('w-24 shrink-0 text-sm tabular-nums', end <= props.now && 'text-muted-foreground')}>
                    {clock(start)}–{clock(end)}
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="flex flex-wrap items-center gap-1.5">
                      <span className="truncate font-medium">{event.title}</span>
                      {running && <span className="rounded-full bg-primary/15 px-1.5 text-xs text-primary">{t('calendar.now', 'Läuft gerade')}</span>}
                      <SourceBadge origin={event.origin} />
                      {event.ownerName && <span className="rounded-full bg-muted px-1.5 text-xs">{event.ownerName}</span>}
                    </span>
                    {event.attendees.length > 0 && <span className="block truncate text-xs text-muted-foreground">{attendeeLine(event, 3)}</span>}
                    {event.meetingLink && <MeetingLinkLabel link={event.meetingLink} />}
                  </span>
                  {meeting && (
                    <span className="inline-flex items-center gap-1 rounded-full bg-muted px-2 py-0.5 text-xs">
                      <FileText className="h-3 w-3" />
                      {meeting.has_summary ? t('calendar.notesReady', 'Notizen') : t('calendar.recorded', 'Aufgenommen')}
                    </span>
                  )}
                </button>
              </li>
            )
          })}
        </ul>
      )}
      {isToday && <OpenTasksCard />}
      {props.unlinked.length > 0 && (
        <section className="space-y-1">
          <h2 className="text-sm font-medium">{t('calendar.unlinked', 'Ohne Termin aufgenommen')}</h2>
          {props.unlinked.map((meeting) => (
            <button key={meeting.id} type="button" className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-muted" onClick={() => openMeeting(meeting)}>
              <span className="tabular-nums text-muted-foreground">{clock(new Date(meeting.created_at))}</span>
              <span className="flex-1 truncate">{meeting.title}</span>
              {meeting.has_summary && <FileText className="h-3 w-3" />}
            </button>
          ))}
        </section>
      )}
    </div>
  )
}

function RecordActions({ event, full = false }: { event: CalendarEventView; full?: boolean }) {
  const { t } = useTranslation()
  const { isRecording } = useRecordingState()
  const button = 'inline-flex items-center justify-center gap-1 rounded-md px-3 py-1.5 text-sm disabled:opacity-50'
  return (
    <div className={cn('flex gap-2', full && 'flex-col')}>
      {event.meetingLink ? (
        <>
          <button type="button" disabled={isRecording} className={cn(button, 'bg-primary text-primary-foreground')} onClick={() => startCalendarRecording(event, true)}>
            <Video className="h-4 w-4" />
            {t('calendar.joinAndRecord', 'Beitreten & aufnehmen')}
          </button>
          <button type="button" disabled={isRecording} className={cn(button, 'border')} onClick={() => startCalendarRecording(event, false)}>
            <Mic className="h-4 w-4" />
            {t('calendar.recordOnly', 'Nur aufnehmen')}
          </button>
        </>
      ) : (
        <button type="button" disabled={isRecording} className={cn(button, 'bg-primary text-primary-foreground')} onClick={() => startCalendarRecording(event, true)}>
          <Mic className="h-4 w-4" />
          {t('calendar.record', 'Aufnehmen')}
        </button>
      )}
    </div>
  )
}

function NowNextCard({ event, now, onSelect }: { event: CalendarEventView; now: Date; onSelect: () => void }) {
  const { t } = useTranslation()
  const start = new Date(event.start)
  const started = start <= now
  const minutes = Math.max(0, Math.trunc((start.getTime() - now.getTime()) / 60_000))
  const status = started
    ? t('calendar.now', 'Läuft gerade')
    : minutes < 60
      ? t('calendar.inMinutes', 'in {{count}} Min.', { count: minutes })
      : t('calendar.at', 'um {{time}}', { time: clock(start) })
  return (
    <section className="space-y-2 rounded-lg border bg-primary/5 p-4" data-testid="now-next">
      <p className="text-xs font-medium uppercase tracking-wide text-primary">{started ? status : `${t('calendar.nextUp', 'Als Nächstes')} · ${status}`}</p>
      <button type="button" className="text-left text-lg font-semibold" onClick={onSelect}>
        {event.title}
      </button>
      <p className="text-sm text-muted-foreground">
        {clock(start)} – {clock(new Date(event.end))}
        {event.attendees.length > 0 && ` · ${attendeeLine(event, 3)}`}
        {event.meetingLink && ' · '}
        {event.meetingLink && <MeetingLinkLabel link={event.meetingLink} inline />}
      </p>
      <RecordActions event={event} />
    </section>
  )
}

function EmptyDay(props: { isToday: boolean; next: CalendarEventView | null; onJump: (event: CalendarEventView) => void; onShowWeek: () => void; language: string }) {
  const { t } = useTranslation()
  const { meetings, handleRecordingToggle } = useSidebar()
  const { isRecording } = useRecordingState()
  const openMeeting = useOpenMeeting()
  const next = props.next
  return (
    <>
      <section className="space-y-3 rounded-lg border p-6 text-center" data-testid="empty-day">
        <p className="font-medium">{props.isToday ? t('calendar.freeToday', 'Dein Tag ist frei') : t('calendar.freeDay', 'Keine Termine an diesem Tag')}</p>
        <p className="text-sm text-muted-foreground">
          {props.isToday
            ? t('calendar.freeTodayBody', 'Keine Termine in deinem Kalender. Du kannst jederzeit ein spontanes Gespräch aufnehmen.')
            : t('calendar.freeDayBody', 'Für diesen Tag ist nichts in deinem Kalender eingetragen.')}
        </p>
        {next && (
          <button type="button" data-testid="next-event" className="mx-auto flex items-center gap-3 rounded-md border px-3 py-2 text-left text-sm hover:bg-muted" onClick={() => props.onJump(next)}>
            <span className="text-center">
              <span className="block text-xs uppercase text-muted-foreground">{shortWeekday(new Date(next.start), props.language)}</span>
              <span className="font-medium tabular-nums">{clock(new Date(next.start))}</span>
            </span>
            <span>
              <span className="block text-xs text-muted-foreground">{t('calendar.nextUp', 'Als Nächstes')}</span>
              <span className="block font-medium">{next.title}</span>
              <span className="block text-xs text-muted-foreground">
                {fullDate(new Date(next.start), props.language)}
                {next.attendees.length > 0 && ` · ${attendeeLine(next, 2)}`}
              </span>
            </span>
          </button>
        )}
        <div className="flex justify-center gap-2">
          <button type="button" disabled={isRecording} className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground disabled:opacity-50" onClick={handleRecordingToggle}>
            {t('calendar.recordNow', 'Jetzt aufnehmen')}
          </button>
          <button type="button" className="rounded-md border px-3 py-1.5 text-sm" onClick={props.onShowWeek}>
            {t('calendar.showWeek', 'Woche ansehen')}
          </button>
        </div>
      </section>
      {meetings.length > 0 && (
        <section className="space-y-1">
          <div className="flex items-center justify-between">
            <h2 className="text-sm font-medium">{t('calendar.recent', 'Zuletzt aufgenommen')}</h2>
            <a href="/meetings" className="text-xs text-primary">
              {t('calendar.allMeetings', 'Alle Meetings')}
            </a>
          </div>
          {meetings.slice(0, 3).map((meeting) => (
            <button key={meeting.id} type="button" className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-muted" onClick={() => openMeeting(meeting)}>
              <span className="w-14 text-muted-foreground">{shortDate(new Date(meeting.created_at), props.language)}</span>
              <span className="flex-1 truncate">{meeting.title}</span>
              {meeting.has_summary && <FileText className="h-3 w-3" />}
            </button>
          ))}
        </section>
      )}
    </>
  )
}

function WeekView(props: { days: Date[]; now: Date; events: CalendarEventView[]; links: Map<string, MeetingEntry>; selectedKey: string | null; onSelect: (key: string) => void }) {
  const { t, i18n } = useTranslation()
  const language = i18n.language ?? 'en'
  const perDay = props.days.map((day) => eventsOnDay(props.events, day))
  const allDayRows = Math.max(0, ...perDay.map((events) => events.filter((event) => event.allDay).length))
  const strip = 22 * allDayRows
  const hours = Array.from({ length: 11 }, (_, i) => WEEK_FIRST_HOUR + i)
  const grid = 11 * 60 * PX_PER_MINUTE
  const nowOffset = ((props.now.getHours() - WEEK_FIRST_HOUR) * 60 + props.now.getMinutes()) * PX_PER_MINUTE
  return (
    <div className="relative min-w-[640px] p-4" data-testid="week-view">
      {props.events.length === 0 && <p className="absolute left-1/2 top-24 z-10 -translate-x-1/2 rounded bg-muted px-3 py-1 text-sm">{t('calendar.freeWeek', 'Keine Termine in dieser Woche')}</p>}
      <div className="flex">
        <div className="w-12 shrink-0" style={{ paddingTop: 40 + strip }}>
          {hours.map((hour) => (
            <div key={hour} className="h-12 text-xs text-muted-foreground">
              {String(hour).padStart(2, '0')}:00
            </div>
          ))}
        </div>
        {props.days.map((day, index) => {
          const today = sameDay(day, props.now)
          const allDay = perDay[index].filter((event) => event.allDay)
          return (
            <div key={day.toISOString()} className="min-w-0 flex-1 border-l">
              <div className={cn('h-10 text-center text-xs', today && 'text-primary')}>
                <div className="uppercase">{shortWeekday(day, language)}</div>
                <div className="text-sm font-medium">{day.getDate()}</div>
              </div>
              {allDayRows > 0 && (
                <div style={{ height: strip }}>
                  {allDay.map((event) => (
                    <button key={event.eventKey} type="button" className="block h-[22px] w-full truncate px-1 text-left text-xs" onClick={() => props.onSelect(event.eventKey)}>
                      {event.title}
                    </button>
                  ))}
                </div>
              )}
              <div className="relative" style={{ height: grid }}>
                {layoutDayEvents(perDay[index], WEEK_FIRST_HOUR).map((item) => {
                  const block = weekBlock(item.top, item.height)
                  const past = new Date(item.event.end) <= props.now
                  const selected = props.selectedKey === item.event.eventKey
                  return (
                    <button
                      key={item.event.eventKey}
                      type="button"
                      data-testid="week-event"
                      className={cn(
                        'absolute overflow-hidden rounded border px-1 text-left text-xs',
                        selected ? 'border-primary bg-primary/20' : past ? 'bg-muted text-muted-foreground' : 'border-transparent bg-primary/10',
                      )}
                      style={{
                        top: block.top,
                        height: block.height,
                        left: `calc(${(item.column / item.columns) * 100}% + 2px)`,
                        width: `calc(${100 / item.columns}% - 4px)`,
                      }}
                      onClick={() => props.onSelect(item.event.eventKey)}
                    >
                      {props.links.has(item.event.eventKey) && <Mic aria-label="Recorded" className="inline h-3 w-3" />}
                      {item.event.meetingLink && <ProviderIcon link={item.event.meetingLink} className="inline h-3 w-3" />}
                      <span className="font-medium">{item.event.title}</span> <span>{clock(new Date(item.event.start))}</span>
                    </button>
                  )
                })}
                {today && nowOffset >= 0 && nowOffset <= grid && (
                  <div className="absolute left-0 right-0 h-px bg-red-500" style={{ top: nowOffset }} data-testid="now-line">
                    <span className="absolute -left-1 -top-1 h-2 w-2 rounded-full bg-red-500" />
                  </div>
                )}
              </div>
            </div>
          )
        })}
      </div>
    </div>
  )
}

function EventDetailPanel({ event, meeting, own, now, onClose }: { event: CalendarEventView; meeting: MeetingEntry | null; own: boolean; now: Date; onClose: () => void }) {
  const { t } = useTranslation()
  const router = useRouter()
  const openMeeting = useOpenMeeting()
  const { isRecording } = useRecordingState()
  const [teaser, setTeaser] = useState<string | null>(null)
  const [loadingSummary, setLoadingSummary] = useState(false)
  const start = new Date(event.start)
  const end = new Date(event.end)
  const ended = end <= now
  const running = start <= now && now < end
  const label = sourceLabel(event.origin)
  const provider = providerForLink(event.meetingLink)

  useEffect(() => {
    setTeaser(null)
    if (!meeting?.has_summary) return
    let current = true
    setLoadingSummary(true)
    summaryService
      .getSummary(meeting.id)
      .then((answer) => current && setTeaser(summaryTeaser(answer as { data?: unknown })))
      .catch(() => {})
      .finally(() => current && setLoadingSummary(false))
    return () => {
      current = false
    }
  }, [meeting?.id, meeting?.has_summary])

  return (
    <aside className="w-[340px] shrink-0 space-y-4 overflow-y-auto border-l p-4" data-testid="event-detail">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1 space-y-1">
          <div className="flex flex-wrap gap-1">
            <SourceBadge origin={event.origin} />
            {event.ownerName && <span className="rounded-full bg-muted px-1.5 text-xs">{event.ownerName}</span>}
          </div>
          <h2 className="text-lg font-semibold">{event.title}</h2>
          <p className="text-sm text-muted-foreground">{event.allDay ? t('calendar.allDay', 'Ganztägig') : `${detailStart(start)} – ${clock(end)}`}</p>
        </div>
        <button type="button" aria-label={t('common.close', 'Close')} className="rounded p-1 hover:bg-muted" onClick={onClose}>
          <X className="h-4 w-4" />
        </button>
      </div>
      {own && !ended && !event.allDay && (
        <div className="space-y-1">
          <RecordActions event={event} full />
          {running && isRecording && <p className="text-xs text-muted-foreground">{t('calendar.alreadyRecording', 'Es läuft bereits eine Aufnahme.')}</p>}
        </div>
      )}
      {event.meetingLink && (
        <button type="button" className="flex w-full items-center gap-2 rounded border px-2 py-1.5 text-left text-sm" onClick={() => void windowService.openExternalUrl(event.meetingLink as string).catch(() => {})}>
          {provider ? <ProviderIcon provider={provider} className="h-4 w-4" /> : <Video className="h-4 w-4" />}
          <span className="font-medium">{provider?.name ?? t('meeting.videoCall', 'Video call')}</span>
          <span className="truncate text-xs text-muted-foreground">{event.meetingLink.replace(/^https?:\/\//, '')}</span>
        </button>
      )}
      {event.attendees.length > 0 && (
        <section className="space-y-1">
          <h3 className="text-sm font-medium">{t('calendar.attendees', 'Teilnehmende')}</h3>
          {event.attendees.map((attendee, index) => (
            <div key={`${attendee.email ?? attendee.name}-${index}`} className="flex items-center gap-2 text-sm">
              <span className="flex h-6 w-6 items-center justify-center rounded-full bg-muted text-[10px] font-medium">{initialsOf(attendee.name)}</span>
              <span>{attendee.name}</span>
              {attendee.email && attendee.email !== attendee.name && <span className="text-xs text-muted-foreground">{attendee.email}</span>}
            </div>
          ))}
        </section>
      )}
      {label === 'parvolen' && event.attendees.length > 0 && (
        <button type="button" className="rounded-md border px-3 py-1.5 text-sm" onClick={() => router.push('/inbox')}>
          {t('calendar.openInbox', 'Im Posteingang öffnen')}
        </button>
      )}
      {meeting && (
        <section className="space-y-2 rounded-md border p-3">
          <h3 className="text-sm font-medium">{meeting.has_summary ? t('calendar.summary', 'Zusammenfassung') : t('calendar.recording', 'Aufnahme')}</h3>
          {meeting.has_summary ? (
            loadingSummary ? <p className="text-sm text-muted-foreground">{t('calendar.summaryLoading', 'Zusammenfassung wird geladen…')}</p> : teaser && <p className="text-sm">{teaser}</p>
          ) : (
            <p className="text-sm text-muted-foreground">{t('calendar.noSummary', 'Noch keine Zusammenfassung')}</p>
          )}
          <button type="button" className="text-sm text-primary" onClick={() => openMeeting(meeting)}>
            {t('calendar.openNotes', 'Notizen öffnen')}
          </button>
        </section>
      )}
      {ended && !meeting && <p className="text-sm text-muted-foreground">{t('calendar.notRecorded', 'Dieses Meeting wurde nicht aufgenommen.')}</p>}
    </aside>
  )
}

const SOURCE_TINT: Record<ReturnType<typeof sourceLabel>, string> = {
  parvolen: 'bg-primary/15 text-primary',
  Google: 'bg-success/15 text-success',
  Outlook: 'bg-warning/15 text-warning',
  Kalender: 'bg-muted text-muted-foreground',
}

function SourceBadge({ origin }: { origin: string }) {
  const label = sourceLabel(origin)
  return <span className={cn('rounded-full px-1.5 text-xs', SOURCE_TINT[label])}>{label}</span>
}

function MeetingLinkLabel({ link, inline = false }: { link: string; inline?: boolean }) {
  const { t } = useTranslation()
  const provider = providerForLink(link)
  return (
    <span className={cn('items-center gap-1 text-xs text-muted-foreground', inline ? 'inline-flex' : 'flex')}>
      {provider ? <ProviderIcon provider={provider} className="h-3 w-3" /> : <Video className="h-3 w-3" />}
      {provider?.name ?? t('meeting.videoCall', 'Video call')}
    </span>
  )
}

function useOpenMeeting() {
  const router = useRouter()
  const { setCurrentMeeting } = useSidebar()
  return (meeting: { id: string; title: string }) => {
    setCurrentMeeting({ id: meeting.id, title: meeting.title })
    router.push(`/meeting-details?id=${meeting.id}`)
  }
}

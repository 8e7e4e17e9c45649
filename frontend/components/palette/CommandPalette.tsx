'use client'

import { Calendar, CalendarDays, FileText, Inbox, ListTodo, MessageSquare, MessagesSquare, Mic, Settings, Timer, Upload, UserRound } from 'lucide-react'
import { useRouter } from 'next/navigation'
import { Fragment, useEffect, useMemo, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'

import { detailStart } from '@/components/calendar/calendarFormat'
import { ContactCard } from '@/components/palette/ContactCard'
import { CommandDialog, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList, CommandSeparator } from '@/components/ui/command'
import { useImportDialog } from '@/contexts/ImportDialogContext'
import { useParvolen } from '@/contexts/ParvolenContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useSidebar } from '@/contexts/SidebarContext'
import { useModuleBadges } from '@/hooks/useModuleBadges'
import { useWorkspaceSearch } from '@/hooks/useWorkspaceSearch'
import { WindowEvents } from '@/lib/events'
import { conversationSourceLabel, openCalendarEvent, openConversation } from '@/lib/workspaceLinks'
import type { ContactHit } from '@/services/parvolenService'

export interface PaletteAction {
  key: string
  label: string
  icon: ReactNode
  run: () => void
  shown: boolean
}

// What the palette lists for a query: title matches, transcript matches not already listed, actions.
export function paletteEntries<M extends { id: string; title: string }, H extends { id: string }>(
  query: string,
  meetings: M[],
  hits: H[],
  actions: PaletteAction[],
) {
  const q = query.trim().toLowerCase()
  const titleMatches = (q ? meetings.filter((m) => m.title.toLowerCase().includes(q)) : meetings.slice(0, 8)).slice(0, 10)
  const listed = new Set(titleMatches.map((m) => m.id))
  const transcriptMatches = q.length >= 3 ? hits.filter((hit) => !listed.has(hit.id)).slice(0, 8) : []
  const shownActions = actions.filter((a) => a.shown && (!q || a.label.toLowerCase().includes(q)))
  return { q, titleMatches, transcriptMatches, actions: shownActions }
}

export function CommandPalette() {
  const { t } = useTranslation()
  const router = useRouter()
  const [open, setOpen] = useState(false)
  const [query, setQuery] = useState('')
  const [contact, setContact] = useState<ContactHit | null>(null)
  const { meetings, setCurrentMeeting, handleRecordingToggle, searchTranscripts, searchResults, isSearching } = useSidebar()
  const { openImportDialog } = useImportDialog()
  const { betaFeatures } = usePreferences()
  const { isRecording } = useRecordingState()
  const { isConnected } = useParvolen()
  const badges = useModuleBadges()
  const workspace = useWorkspaceSearch(query, open)

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() === 'k' && (event.metaKey || event.ctrlKey)) {
        event.preventDefault()
        setOpen((o) => !o)
      }
    }
    const onOpen = () => setOpen(true)
    document.addEventListener('keydown', onKey)
    window.addEventListener(WindowEvents.openCommandPalette, onOpen)
    return () => {
      document.removeEventListener('keydown', onKey)
      window.removeEventListener(WindowEvents.openCommandPalette, onOpen)
    }
  }, [])

  useEffect(() => {
    if (!open || query.trim().length < 3) return
    const timer = setTimeout(() => void searchTranscripts(query), 250)
    return () => clearTimeout(timer)
  }, [open, query, searchTranscripts])

  const actions = useMemo<PaletteAction[]>(
    () => [
      { key: 'record', label: t('recording.start', 'Start Recording'), icon: <Mic />, run: handleRecordingToggle, shown: !isRecording },
      { key: 'import', label: t('beta.importAudio', 'Import Audio'), icon: <Upload />, run: () => openImportDialog(), shown: betaFeatures.importAndRetranscribe === true },
      { key: 'calendar', label: t('sidebar.calendar', 'Calendar'), icon: <Calendar />, run: () => router.push('/calendar'), shown: true },
      { key: 'chat', label: t('sidebar.teamChat', 'Team chat'), icon: <MessagesSquare />, run: () => router.push('/chat'), shown: isConnected && badges.chatAvailable !== false },
      { key: 'inbox', label: t('modules.inbox', 'Inbox'), icon: <Inbox />, run: () => router.push('/inbox'), shown: isConnected && badges.inboxAvailable !== false },
      { key: 'time', label: t('sidebar.time', 'Time'), icon: <Timer />, run: () => router.push('/time'), shown: isConnected && badges.timeAvailable === true },
      { key: 'notes', label: t('notes.title', 'Notes'), icon: <FileText />, run: () => router.push('/meetings'), shown: true },
      { key: 'tasks', label: t('notes.tasks', 'Tasks'), icon: <ListTodo />, run: () => router.push('/meetings?tab=tasks'), shown: true },
      { key: 'settings', label: t('common.settings', 'Settings'), icon: <Settings />, run: () => router.push('/settings'), shown: true },
    ],
    [t, handleRecordingToggle, isRecording, openImportDialog, betaFeatures, isConnected, badges, router],
  )
  const { q, titleMatches, transcriptMatches, actions: shownActions } = paletteEntries(query, meetings, searchResults, actions)

  const close = (next: boolean) => {
    setOpen(next)
    if (!next) setQuery('')
  }
  const choose = (run: () => void) => {
    close(false)
    run()
  }
  const openMeeting = (id: string, title: string) =>
    choose(() => {
      setCurrentMeeting({ id, title })
      router.push(`/meeting-details?id=${id}`)
    })

  const actionGroup = shownActions.length > 0 && (
    <CommandGroup heading={t('palette.actions', 'Actions')}>
      {shownActions.map((action) => (
        <CommandItem key={action.key} value={`action-${action.key}`} onSelect={() => choose(action.run)}>
          {action.icon}
          {action.label}
        </CommandItem>
      ))}
    </CommandGroup>
  )
  // Keyed by name: a group that appears must not remount the ones after it.
  const groups: Array<[string, ReactNode]> = []
  if (!q && actionGroup) groups.push(['actions-first', actionGroup])
  if (workspace.contacts.length > 0)
    groups.push([
      'contacts',
      <CommandGroup heading={t('search.contacts', 'Contacts')}>
        {workspace.contacts.map((hit) => (
          <CommandItem key={hit.id} value={`contact-${hit.id}`} onSelect={() => choose(() => setContact(hit))}>
            <UserRound />
            <span className="flex min-w-0 flex-col">
              <span>{hit.name}</span>
              {(hit.company || hit.email) && (
                <span className="truncate text-xs text-muted-foreground">{[hit.company, hit.email].filter(Boolean).join(' · ')}</span>
              )}
            </span>
          </CommandItem>
        ))}
      </CommandGroup>,
    ])
  if (titleMatches.length > 0)
    groups.push([
      'meetings',
      <CommandGroup heading={t('palette.meetings', 'Meetings')}>
        {titleMatches.map((m) => (
          <CommandItem key={m.id} value={`meeting-${m.id}`} onSelect={() => openMeeting(m.id, m.title)}>
            <FileText />
            {m.title}
          </CommandItem>
        ))}
      </CommandGroup>,
    ])
  if (transcriptMatches.length > 0)
    groups.push([
      'transcripts',
      <CommandGroup heading={t('palette.transcriptMatches', 'In transcripts')}>
        {transcriptMatches.map((hit, index) => (
          <CommandItem key={`${hit.id}-${index}`} value={`hit-${hit.id}-${index}`} onSelect={() => openMeeting(hit.id, hit.title)}>
            <span className="flex flex-col">
              <span>{hit.title}</span>
              <span className="text-xs text-muted-foreground">{hit.matchContext}</span>
            </span>
          </CommandItem>
        ))}
      </CommandGroup>,
    ])
  if (workspace.conversations.length > 0)
    groups.push([
      'conversations',
      <CommandGroup heading={t('modules.inbox', 'Inbox')}>
        {workspace.conversations.map((hit) => {
          const source = conversationSourceLabel(hit.source)
          return (
            <CommandItem
              key={`${hit.source}:${hit.id}`}
              value={`conversation-${hit.source}:${hit.id}`}
              onSelect={() => choose(() => void openConversation(router, hit))}
            >
              <MessageSquare />
              <span className="flex min-w-0 flex-col">
                <span className="flex items-center gap-2">
                  <span>{hit.contactName || source}</span>
                  <span className="text-xs text-muted-foreground">{source}</span>
                </span>
                {hit.lastMessagePreview && <span className="truncate text-xs text-muted-foreground">{hit.lastMessagePreview}</span>}
              </span>
            </CommandItem>
          )
        })}
      </CommandGroup>,
    ])
  if (workspace.events.length > 0)
    groups.push([
      'events',
      <CommandGroup heading={t('search.events', 'Events')}>
        {workspace.events.map((event) => (
          <CommandItem
            key={event.eventKey}
            value={`event-${event.eventKey}`}
            onSelect={() => choose(() => void openCalendarEvent(router, event))}
          >
            <CalendarDays />
            <span className="flex min-w-0 flex-col">
              <span>{event.title}</span>
              <span className="text-xs text-muted-foreground">{detailStart(new Date(event.start))}</span>
            </span>
          </CommandItem>
        ))}
      </CommandGroup>,
    ])
  if (q && actionGroup) groups.push(['actions-last', actionGroup])
  const searching = isSearching || workspace.loading
  return (
    <>
      <CommandDialog open={open} onOpenChange={close} shouldFilter={false} title="Search">
        <CommandInput placeholder={t('palette.placeholderAll', 'Search contacts, meetings, inbox, events…')} value={query} onValueChange={setQuery} />
        <CommandList className="max-h-[460px]">
          {groups.length === 0 && (
            <CommandEmpty>{searching ? t('palette.searchingAll', 'Searching…') : t('palette.noResults', 'No results found.')}</CommandEmpty>
          )}
          {groups.map(([key, group], index) => (
            <Fragment key={key}>
              {index > 0 && <CommandSeparator />}
              {group}
            </Fragment>
          ))}
        </CommandList>
      </CommandDialog>
      <ContactCard contact={contact} onClose={() => setContact(null)} />
    </>
  )
}

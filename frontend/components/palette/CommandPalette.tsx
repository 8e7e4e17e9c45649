'use client'

import { Calendar, FileText, Inbox, ListTodo, MessagesSquare, Mic, Settings, Timer, Upload } from 'lucide-react'
import { useRouter } from 'next/navigation'
import { useEffect, useMemo, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'

import { CommandDialog, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList, CommandSeparator } from '@/components/ui/command'
import { useImportDialog } from '@/contexts/ImportDialogContext'
import { useParvolen } from '@/contexts/ParvolenContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useSidebar } from '@/contexts/SidebarContext'
import { useModuleBadges } from '@/hooks/useModuleBadges'
import { WindowEvents } from '@/lib/events'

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
  const { meetings, setCurrentMeeting, handleRecordingToggle, searchTranscripts, searchResults, isSearching } = useSidebar()
  const { openImportDialog } = useImportDialog()
  const { betaFeatures } = usePreferences()
  const { isRecording } = useRecordingState()
  const { isConnected } = useParvolen()
  const badges = useModuleBadges()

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
  const nothing = titleMatches.length + transcriptMatches.length + shownActions.length === 0
  return (
    <CommandDialog open={open} onOpenChange={close} shouldFilter={false} title="Search">
      <CommandInput placeholder={t('palette.placeholderAll', 'Search contacts, meetings, inbox, events…')} value={query} onValueChange={setQuery} />
      <CommandList className="max-h-[460px]">
        {nothing && <CommandEmpty>{isSearching ? t('palette.searchingAll', 'Searching…') : t('palette.noResults', 'No results found.')}</CommandEmpty>}
        {!q && actionGroup}
        {titleMatches.length > 0 && (
          <CommandGroup heading={t('palette.meetings', 'Meetings')}>
            {titleMatches.map((m) => (
              <CommandItem key={m.id} value={`meeting-${m.id}`} onSelect={() => openMeeting(m.id, m.title)}>
                <FileText />
                {m.title}
              </CommandItem>
            ))}
          </CommandGroup>
        )}
        {transcriptMatches.length > 0 && (
          <>
            <CommandSeparator />
            <CommandGroup heading={t('palette.transcriptMatches', 'In transcripts')}>
              {transcriptMatches.map((hit, index) => (
                <CommandItem key={`${hit.id}-${index}`} value={`hit-${hit.id}-${index}`} onSelect={() => openMeeting(hit.id, hit.title)}>
                  <span className="flex flex-col">
                    <span>{hit.title}</span>
                    <span className="text-xs text-muted-foreground">{hit.matchContext}</span>
                  </span>
                </CommandItem>
              ))}
            </CommandGroup>
          </>
        )}
        {q && shownActions.length > 0 && <CommandSeparator />}
        {q && actionGroup}
      </CommandList>
    </CommandDialog>
  )
}

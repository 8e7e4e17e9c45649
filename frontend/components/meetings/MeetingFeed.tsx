'use client'

import { ArrowUpDown, FileText, Mic, Pencil, Search, Trash2, X } from 'lucide-react'
import { useRouter } from 'next/navigation'
import { useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { ProviderIcon } from '@/components/meeting/ProviderIcon'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { DropdownMenu, DropdownMenuContent, DropdownMenuRadioGroup, DropdownMenuRadioItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { useImportDialog } from '@/contexts/ImportDialogContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { NEW_CALL, useSidebar, type MeetingEntry } from '@/contexts/SidebarContext'
import { formatDuration } from '@/lib/dueDates'
import { providerForLink } from '@/lib/meetingProvider'
import { readStorage, writeStorage } from '@/lib/storage'
import { messageOf } from '@/lib/utils'
import { meetingService } from '@/services/meetingService'

export type FeedSort = 'newest' | 'oldest' | 'title'
const SORTS: FeedSort[] = ['newest', 'oldest', 'title']

const timeOf = (meeting: MeetingEntry) => {
  const time = meeting.created_at ? new Date(meeting.created_at).getTime() : Number.NaN
  return Number.isNaN(time) ? null : time
}

// Title words all present (case ignored); then the chosen order, undated meetings last in both date orders.
export function filterAndSort(meetings: MeetingEntry[], search: string, sort: FeedSort, language: string): MeetingEntry[] {
  const words = search.toLocaleLowerCase(language).split(/\s+/).filter(Boolean)
  const kept = meetings.filter((meeting) => {
    const title = meeting.title.toLocaleLowerCase(language)
    return words.every((word) => title.includes(word))
  })
  if (sort === 'title') {
    const collator = new Intl.Collator(language, { numeric: true, sensitivity: 'base' })
    return [...kept].sort((a, b) => collator.compare(a.title.trim(), b.title.trim()))
  }
  const dated = kept.filter((meeting) => timeOf(meeting) !== null)
  const undated = kept.filter((meeting) => timeOf(meeting) === null)
  dated.sort((a, b) => (sort === 'newest' ? timeOf(b)! - timeOf(a)! : timeOf(a)! - timeOf(b)!))
  return [...dated, ...undated]
}

const dayKey = (date: Date) =>
  `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`

export interface FeedGroup {
  key: string
  heading: string | null
  meetings: MeetingEntry[]
}

export function groupByDay(sorted: MeetingEntry[], sort: FeedSort, now: Date, t: (key: string, fallback: string) => string): FeedGroup[] {
  if (sort === 'title') return sorted.length > 0 ? [{ key: 'all', heading: null, meetings: sorted }] : []
  const today = dayKey(now)
  const yesterday = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1))
  const groups = new Map<string, FeedGroup>()
  for (const meeting of sorted) {
    const time = timeOf(meeting)
    const date = time === null ? null : new Date(time)
    const key = date ? dayKey(date) : 'earlier'
    if (!groups.has(key)) {
      const heading = !date
        ? t('feed.earlier', 'Earlier')
        : key === today
          ? t('feed.today', 'Today')
          : key === yesterday
            ? t('feed.yesterday', 'Yesterday')
            : date.toLocaleDateString('en-US', { weekday: 'long', month: 'short', day: 'numeric' })
      groups.set(key, { key, heading, meetings: [] })
    }
    groups.get(key)!.meetings.push(meeting)
  }
  return Array.from(groups.values())
}

const storedSort = (): FeedSort => {
  const value = readStorage('local', 'meetingFeedSort')
  return SORTS.includes(value as FeedSort) ? (value as FeedSort) : 'newest'
}

export function MeetingFeed() {
  const { t, i18n } = useTranslation()
  const router = useRouter()
  const { meetings, setMeetings, currentMeeting, setCurrentMeeting, handleRecordingToggle } = useSidebar()
  const { isRecording } = useRecordingState()
  const { betaFeatures } = usePreferences()
  const { openImportDialog } = useImportDialog()
  const [search, setSearch] = useState('')
  const [sort, setSortState] = useState<FeedSort>(storedSort)
  const [deleting, setDeleting] = useState<string | null>(null)
  const [renaming, setRenaming] = useState<string | null>(null)
  const [renameText, setRenameText] = useState('')

  const setSort = (next: FeedSort) => {
    setSortState(next)
    writeStorage('local', 'meetingFeedSort', next)
  }
  const sorted = useMemo(() => filterAndSort(meetings, search, sort, i18n.language), [meetings, search, sort, i18n.language])
  const groups = groupByDay(sorted, sort, new Date(), t)
  const sortLabels: Record<FeedSort, string> = {
    newest: t('feed.sortNewest', 'Newest first'),
    oldest: t('feed.sortOldest', 'Oldest first'),
    title: t('feed.sortTitle', 'Title A-Z'),
  }

  const open = (meeting: MeetingEntry) => {
    setCurrentMeeting({ id: meeting.id, title: meeting.title })
    router.push(`/meeting-details?id=${meeting.id}`)
  }

  const confirmDelete = async () => {
    const id = deleting
    setDeleting(null)
    if (!id) return
    try {
      await meetingService.deleteMeeting(id)
      setMeetings(meetings.filter((meeting) => meeting.id !== id))
      toast.success(t('meeting.deleteSuccess', 'Meeting deleted successfully'), {
        description: t('meeting.deleteDescription', 'All associated data has been removed'),
      })
      if (currentMeeting.id === id) setCurrentMeeting(NEW_CALL)
    } catch (reason) {
      toast.error(t('errors.saveFailed', 'Failed to delete meeting'), { description: messageOf(reason) })
    }
  }

  const saveTitle = async () => {
    const id = renaming
    const title = renameText.trim()
    if (!id) return
    if (!title) return void toast.error(t('meeting.titleEmpty', 'Meeting title cannot be empty'))
    try {
      await meetingService.saveTitle(id, title)
      setMeetings(meetings.map((meeting) => (meeting.id === id ? { ...meeting, title } : meeting)))
      if (currentMeeting.id === id) setCurrentMeeting({ id, title })
      toast.success(t('meeting.titleUpdated', 'Meeting title updated successfully'))
      setRenaming(null)
      setRenameText('')
    } catch (reason) {
      toast.error(t('errors.saveFailed', 'Failed to update meeting title'), { description: messageOf(reason) })
    }
  }

  const timeLabel = (meeting: MeetingEntry) => {
    const time = timeOf(meeting)
    if (time === null) return <FileText className="h-4 w-4" />
    const date = new Date(time)
    return sort === 'title'
      ? date.toLocaleDateString(i18n.language, { day: '2-digit', month: '2-digit' })
      : `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`
  }

  return (
    <div className="h-full w-full min-w-0 flex-1 overflow-y-auto">
      <div className="mx-auto max-w-[56rem] space-y-6 px-8 py-8">
        <header className="flex flex-wrap items-end gap-4">
          <div className="flex-1">
            <h1 className="text-2xl font-semibold tracking-tight">{t('sidebar.notes', 'Notes')}</h1>
            <p className="text-sm text-muted-foreground">
              {t('feed.description', 'Your recorded meetings with transcript and summary, newest first.')}
            </p>
          </div>
          {meetings.length > 0 && (
            <label className="relative flex items-center">
              <Search className="absolute left-2 h-4 w-4 text-muted-foreground" />
              <input
                value={search}
                aria-label={t('feed.searchPlaceholder', 'Search notes')}
                placeholder={t('feed.searchPlaceholder', 'Search notes')}
                className="h-9 w-56 rounded-md border bg-background pl-8 pr-8 text-sm outline-none"
                onChange={(event) => setSearch(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Escape' && search) {
                    event.preventDefault()
                    event.stopPropagation()
                    setSearch('')
                  }
                }}
              />
              {search && (
                <button type="button" className="absolute right-2" aria-label={t('feed.clearSearch', 'Clear search')} onClick={() => setSearch('')}>
                  <X className="h-4 w-4" />
                </button>
              )}
            </label>
          )}
          {meetings.length > 1 && (
            <DropdownMenu>
              <DropdownMenuTrigger
                aria-label={`${t('feed.sortLabel', 'Sort meetings')}: ${sortLabels[sort]}`}
                className="flex h-9 items-center gap-1 rounded-md border px-3 text-sm"
              >
                <ArrowUpDown className="h-4 w-4" />
                {sortLabels[sort]}
              </DropdownMenuTrigger>
              <DropdownMenuContent align="end">
                <DropdownMenuRadioGroup value={sort} onValueChange={(value) => setSort(value as FeedSort)}>
                  {SORTS.map((value) => (
                    <DropdownMenuRadioItem key={value} value={value}>
                      {sortLabels[value]}
                    </DropdownMenuRadioItem>
                  ))}
                </DropdownMenuRadioGroup>
              </DropdownMenuContent>
            </DropdownMenu>
          )}
        </header>
        {meetings.length === 0 ? (
          <div className="flex flex-col items-center gap-3 py-16 text-center">
            <Mic className="h-8 w-8 text-muted-foreground" />
            <p className="font-medium">{t('feed.emptyTitle', 'No meetings yet')}</p>
            <p className="max-w-md text-sm text-muted-foreground">
              {t('feed.emptyDescription', 'Start your first recording and it will show up here — transcribed and summarized.')}
            </p>
            <Button disabled={isRecording} onClick={handleRecordingToggle}>
              {t('recording.start', 'Start Recording')}
            </Button>
            {betaFeatures.importAndRetranscribe && (
              <button type="button" className="text-sm underline" onClick={() => openImportDialog()}>
                {t('feed.emptyImport', 'Or import an existing recording')}
              </button>
            )}
          </div>
        ) : sorted.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-16 text-sm text-muted-foreground">
            <Search className="h-6 w-6" />
            {t('feed.noMatches', 'No notes match “{{query}}”', { query: search.trim() })}
          </div>
        ) : (
          groups.map((group) => (
            <section key={group.key} className="space-y-1" aria-label={group.heading ?? undefined}>
              {group.heading && <h2 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{group.heading}</h2>}
              <ul className="divide-y rounded-md border">
                {group.meetings.map((meeting) => {
                  const provider = providerForLink(meeting.meeting_link)
                  return (
                    <li
                      key={meeting.id}
                      data-testid="feed-row"
                      className="group flex cursor-pointer items-center gap-3 px-3 py-2.5 hover:bg-muted/50"
                      onClick={() => open(meeting)}
                    >
                      <span className="w-12 shrink-0 text-xs tabular-nums text-muted-foreground">{timeLabel(meeting)}</span>
                      <span className="min-w-0 flex-1 truncate text-sm font-medium" title={meeting.title}>
                        {meeting.title}
                      </span>
                      <span className="flex items-center gap-2 text-xs text-muted-foreground group-focus-within:hidden group-hover:hidden">
                        {provider && (
                          <span className="flex items-center gap-1">
                            <ProviderIcon provider={provider} />
                            {provider.name}
                          </span>
                        )}
                        {meeting.has_summary && <span className="rounded-full bg-success/10 px-2 py-0.5">{t('feed.summaryReady', 'Summary ready')}</span>}
                        {(meeting.speaker_count ?? 0) > 1 && (
                          <span className="rounded-full bg-muted px-2 py-0.5">{t('feed.speakers', '{{count}} speakers', { count: meeting.speaker_count ?? 0 })}</span>
                        )}
                        {(meeting.duration_seconds ?? 0) > 0 && <span>{formatDuration(meeting.duration_seconds!)}</span>}
                      </span>
                      <span className="hidden items-center gap-1 group-focus-within:flex group-hover:flex">
                        <button
                          type="button"
                          className="rounded p-1 hover:bg-muted"
                          aria-label={t('meeting.editTitle', 'Edit meeting title')}
                          onClick={(event) => {
                            event.stopPropagation()
                            setRenaming(meeting.id)
                            setRenameText(meeting.title)
                          }}
                        >
                          <Pencil className="h-4 w-4" />
                        </button>
                        <button
                          type="button"
                          className="rounded p-1 hover:bg-muted hover:text-destructive"
                          aria-label={t('meeting.delete', 'Delete meeting')}
                          onClick={(event) => {
                            event.stopPropagation()
                            setDeleting(meeting.id)
                          }}
                        >
                          <Trash2 className="h-4 w-4" />
                        </button>
                      </span>
                    </li>
                  )
                })}
              </ul>
            </section>
          ))
        )}
      </div>
      <Dialog open={deleting !== null} onOpenChange={(next) => !next && setDeleting(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t('common.confirm', 'Confirm Delete')}</DialogTitle>
            <DialogDescription>{t('meeting.deleteConfirm', 'Are you sure you want to delete this meeting? This action cannot be undone.')}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setDeleting(null)}>
              {t('common.cancel', 'Cancel')}
            </Button>
            <Button variant="destructive" onClick={() => void confirmDelete()}>
              {t('common.delete', 'Delete')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <Dialog
        open={renaming !== null}
        onOpenChange={(next) => {
          if (next) return
          setRenaming(null)
          setRenameText('')
        }}
      >
        <DialogContent className="max-w-[425px]">
          <DialogHeader>
            <DialogTitle>{t('meeting.editTitle', 'Edit Meeting Title')}</DialogTitle>
          </DialogHeader>
          <input
            autoFocus
            value={renameText}
            aria-label={t('meeting.title', 'Meeting Title')}
            placeholder={t('meeting.title', 'Meeting Title')}
            className="h-9 w-full rounded-md border bg-background px-3 text-sm outline-none"
            onChange={(event) => setRenameText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault()
                void saveTitle()
              }
            }}
          />
          <DialogFooter>
            <Button
              variant="outline"
              onClick={() => {
                setRenaming(null)
                setRenameText('')
              }}
            >
              {t('common.cancel', 'Cancel')}
            </Button>
            <Button onClick={() => void saveTitle()}>{t('common.save', 'Save')}</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  )
}

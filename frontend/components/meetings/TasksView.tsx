'use client'

import { CheckCircle2, Circle, FileText, ListTodo, Loader2 } from 'lucide-react'
import { useRouter } from 'next/navigation'
import { useCallback, useEffect, useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { useParvolen } from '@/contexts/ParvolenContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { BUCKET_ORDER, dueBucket, isOwnTask, parseDueDate, type DueBucket } from '@/lib/dueDates'
import { readStorage, writeStorage } from '@/lib/storage'
import { cn } from '@/lib/utils'
import { actionItemService, type ActionItemWithMeeting } from '@/services/actionItemService'

type StatusFilter = 'open' | 'done' | 'all'
type OwnerFilter = 'mine' | 'everyone'

interface TaskRowData {
  item: ActionItemWithMeeting
  date: Date | null
  label: string
  bucket: DueBucket
}

// Rows of the kept items grouped by when they are due, each group ordered by date (undated keep their order).
export function groupTasks(items: ActionItemWithMeeting[], now: Date, language: string): Array<[DueBucket, TaskRowData[]]> {
  const rows = items.map((item) => {
    const { date, label } = parseDueDate(item.dueDate, item.createdAt, now, language)
    return { item, date, label, bucket: dueBucket(date, now) }
  })
  return BUCKET_ORDER.map((bucket) => {
    const inBucket = rows.filter((row) => row.bucket === bucket)
    return [bucket, inBucket.sort((a, b) => (a.date && b.date ? a.date.getTime() - b.date.getTime() : 0))] as [DueBucket, TaskRowData[]]
  }).filter(([, rows]) => rows.length > 0)
}

const ownerInitials = (owner: string) => {
  const words = owner.trim().split(/\s+/).filter(Boolean)
  if (words.length === 0) return '?'
  const first = Array.from(words[0])[0]
  const last = words.length > 1 ? Array.from(words[words.length - 1])[0] : ''
  return (first + last).toUpperCase()
}

function FilterSwitch<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: Array<[T, string]>; onChange: (value: T) => void }) {
  return (
    <div role="radiogroup" aria-label={label} className="flex items-center gap-1 text-xs">
      <span className="mr-1 text-muted-foreground">{label}</span>
      {options.map(([option, text]) => (
        <button
          key={option}
          type="button"
          role="radio"
          aria-checked={value === option}
          className={cn('rounded px-2 py-1', value === option ? 'bg-primary text-primary-foreground' : 'hover:bg-muted')}
          onClick={() => onChange(option)}
        >
          {text}
        </button>
      ))}
    </div>
  )
}

export function TasksView() {
  const { t, i18n } = useTranslation()
  const router = useRouter()
  const { speakerNames } = usePreferences()
  const { userName } = useParvolen()
  const [items, setItems] = useState<ActionItemWithMeeting[]>([])
  const [status, setStatusState] = useState<StatusFilter>('open')
  const [owner, setOwnerState] = useState<OwnerFilter>('everyone')
  const [ready, setReady] = useState(false)
  const [firstLoad, setFirstLoad] = useState(true)
  const [toggled, setToggled] = useState<Set<string>>(() => new Set())
  const includeDone = status !== 'open'

  useEffect(() => {
    const storedStatus = readStorage('local', 'tasks.statusFilter')
    if (storedStatus === 'open' || storedStatus === 'done' || storedStatus === 'all') setStatusState(storedStatus)
    const storedOwner = readStorage('local', 'tasks.ownerFilter')
    if (storedOwner === 'mine' || storedOwner === 'everyone') setOwnerState(storedOwner)
    setReady(true)
  }, [])

  const load = useCallback(async () => {
    try {
      setItems(await actionItemService.listAll(includeDone))
      setToggled(new Set())
    } catch (reason) {
      console.error('Failed to load tasks:', reason)
    } finally {
      setFirstLoad(false)
    }
  }, [includeDone])

  useEffect(() => {
    if (!ready) return
    void load()
    return actionItemService.onUpdated(() => void load())
  }, [ready, load])

  const setStatus = (value: StatusFilter) => {
    setStatusState(value)
    writeStorage('local', 'tasks.statusFilter', value)
  }
  const setOwner = (value: OwnerFilter) => {
    setOwnerState(value)
    writeStorage('local', 'tasks.ownerFilter', value)
  }

  const tick = async (item: ActionItemWithMeeting) => {
    const next = item.status === 'done' ? 'open' : 'done'
    try {
      await actionItemService.update({ id: item.id, text: item.text, owner: item.owner, dueDate: item.dueDate, status: next })
      setItems((old) => old.map((entry) => (entry.id === item.id ? { ...entry, status: next } : entry)))
      setToggled((old) => new Set(old).add(item.id))
    } catch (reason) {
      console.error('Failed to update task:', reason)
      toast.error(t('actionItems.saveFailed', 'Could not save the action item'))
    }
  }

  const now = new Date()
  const kept = items
    .filter((item) => toggled.has(item.id) || status === 'all' || item.status === status)
    .filter((item) => owner === 'everyone' || isOwnTask(item.owner, [speakerNames.you, userName]))
  const groups = useMemo(() => groupTasks(kept, now, i18n.language), [kept, i18n.language]) // eslint-disable-line react-hooks/exhaustive-deps

  const groupNames: Record<DueBucket, string> = {
    overdue: t('tasks.groupOverdue', 'Overdue'),
    today: t('tasks.groupToday', 'Today'),
    tomorrow: t('tasks.groupTomorrow', 'Tomorrow'),
    thisWeek: t('tasks.groupThisWeek', 'This week'),
    later: t('tasks.groupLater', 'Later'),
    none: t('tasks.groupNoDate', 'No date'),
  }
  const dueText = (row: TaskRowData) => {
    if (!row.date) return row.label
    if (row.bucket === 'today') return t('tasks.groupToday', 'Today')
    if (row.bucket === 'tomorrow') return t('tasks.groupTomorrow', 'Tomorrow')
    if (row.bucket === 'thisWeek') {
      try {
        return row.date.toLocaleDateString(i18n.language, { weekday: 'short' })
      } catch {
        return row.label
      }
    }
    return row.label
  }

  const empty =
    owner === 'mine' && items.length > 0
      ? [t('tasks.emptyMine', 'Nothing assigned to you'), t('tasks.emptyMineHint', 'A task is yours when its owner matches your name from Settings. Switch to Everyone to see all tasks.')]
      : status === 'done'
        ? [t('tasks.emptyDone', 'No completed tasks'), t('tasks.emptyDoneHint', 'Tasks you tick off show up here.')]
        : [
            status === 'all' ? t('tasks.emptyAll', 'No tasks yet') : t('actionItems.noTasks', 'No open tasks'),
            t('actionItems.noTasksHint', 'Action items from your meetings will show up here after each summary.'),
          ]

  return (
    <div className="h-full w-full min-w-0 flex-1 overflow-y-auto">
      <div className="mx-auto max-w-[56rem] space-y-6 px-8 py-8">
        <header className="flex flex-wrap items-end gap-4">
          <div className="flex-1">
            <h1 className="text-2xl font-semibold tracking-tight">{t('actionItems.tasksTitle', 'Tasks')}</h1>
            <p className="text-sm text-muted-foreground">{t('tasks.description', 'Action items from your meetings, sorted by when they are due.')}</p>
          </div>
          <FilterSwitch
            label={t('tasks.statusFilter', 'Status')}
            value={status}
            onChange={setStatus}
            options={[
              ['open', t('tasks.filterOpen', 'Open')],
              ['done', t('tasks.filterDone', 'Done')],
              ['all', t('tasks.filterAll', 'All')],
            ]}
          />
          <FilterSwitch
            label={t('tasks.ownerFilter', 'Owner')}
            value={owner}
            onChange={setOwner}
            options={[
              ['mine', t('tasks.filterMine', 'Mine')],
              ['everyone', t('tasks.filterEveryone', 'Everyone')],
            ]}
          />
        </header>
        {firstLoad ? (
          <div className="flex items-center justify-center gap-2 py-16 text-sm text-muted-foreground">
            <Loader2 className="h-4 w-4 animate-spin" />
            {t('tasks.loading', 'Loading tasks…')}
          </div>
        ) : groups.length === 0 ? (
          <div className="flex flex-col items-center gap-2 rounded-md border border-dashed py-12 text-center text-sm">
            <ListTodo className="h-6 w-6 text-muted-foreground" />
            <p className="font-medium">{empty[0]}</p>
            <p className="max-w-md text-muted-foreground">{empty[1]}</p>
          </div>
        ) : (
          groups.map(([bucket, rows]) => (
            <section key={bucket} className="space-y-1 animate-in fade-in-0 duration-200" aria-label={groupNames[bucket]} data-testid={`tasks-${bucket}`}>
              <h2
                className={cn(
                  'flex items-center gap-2 text-xs font-semibold uppercase tracking-wide text-muted-foreground',
                  bucket === 'overdue' && rows.some((row) => row.item.status === 'open') && 'text-destructive',
                )}
              >
                {groupNames[bucket]}
                <span>{rows.length}</span>
              </h2>
              <ul className="divide-y rounded-md border">
                {rows.map((row) => {
                  const done = row.item.status === 'done'
                  return (
                    <li key={row.item.id} className="flex items-center gap-3 px-3 py-2" data-testid="task-row">
                      <button
                        type="button"
                        role="checkbox"
                        aria-checked={done}
                        aria-label={done ? t('actionItems.markOpen', 'Mark as open') : t('actionItems.markDone', 'Mark as done')}
                        onClick={() => void tick(row.item)}
                      >
                        {done ? <CheckCircle2 className="h-4 w-4 text-success" /> : <Circle className="h-4 w-4 text-muted-foreground" />}
                      </button>
                      <span className={cn('min-w-0 flex-1 text-sm', done && 'text-muted-foreground line-through')}>{row.item.text}</span>
                      {row.item.owner && (
                        <span title={row.item.owner} className="flex h-6 w-6 items-center justify-center rounded-full border text-[10px] font-semibold">
                          {ownerInitials(row.item.owner)}
                        </span>
                      )}
                      <span
                        title={row.item.dueDate ?? undefined}
                        className={cn('text-xs text-muted-foreground', row.bucket === 'overdue' && !done && 'font-medium text-destructive')}
                      >
                        {dueText(row)}
                      </span>
                      <button
                        type="button"
                        title={t('actionItems.openMeeting', 'Open meeting')}
                        className="flex max-w-[12rem] items-center gap-1 truncate text-xs text-muted-foreground hover:text-foreground"
                        onClick={() => router.push(`/meeting-details?id=${row.item.meetingId}`)}
                      >
                        <FileText className="h-3.5 w-3.5 shrink-0" />
                        <span className="truncate">{row.item.meetingTitle}</span>
                      </button>
                    </li>
                  )
                })}
              </ul>
            </section>
          ))
        )}
      </div>
    </div>
  )
}

'use client'

import { useCallback, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { cn } from '@/lib/utils'
import { actionItemService, type ActionItemWithMeeting } from '@/services/actionItemService'

// Today's open tasks beside the day: ticked here, they count down without a reload.
export function OpenTasksCard() {
  const { t } = useTranslation()
  const [items, setItems] = useState<ActionItemWithMeeting[]>([])
  const [ticked, setTicked] = useState<Set<string>>(new Set())

  const load = useCallback(() => {
    actionItemService
      .listAll(false)
      .then((list) => {
        setItems(list ?? [])
        setTicked(new Set())
      })
      .catch((reason) => console.warn('[Calendar] Could not load tasks:', reason))
  }, [])
  useEffect(() => {
    load()
    return actionItemService.onUpdated(() => load())
  }, [load])

  if (items.length === 0) return null
  const toggle = async (item: ActionItemWithMeeting) => {
    const done = ticked.has(item.id)
    try {
      await actionItemService.update({ id: item.id, text: item.text, owner: item.owner, dueDate: item.dueDate, status: done ? 'open' : 'done' })
      setTicked((old) => {
        const next = new Set(old)
        if (done) next.delete(item.id)
        else next.add(item.id)
        return next
      })
    } catch (reason) {
      console.warn('[Calendar] Could not update task:', reason)
      toast.error(t('actionItems.saveFailed', 'Could not save the action item'))
    }
  }
  return (
    <section className="space-y-2 rounded-lg border p-4" data-testid="open-tasks">
      <div className="flex items-center justify-between">
        <h2 className="text-sm font-medium">
          {t('calendar.openTasks', 'Offene Aufgaben')} <span className="text-muted-foreground">{items.length - ticked.size}</span>
        </h2>
        <a href="/meetings?tab=tasks" className="text-xs text-primary">
          {t('calendar.allTasks', 'Alle Aufgaben')}
        </a>
      </div>
      {items.slice(0, 3).map((item) => (
        <label key={item.id} className="flex items-start gap-2 text-sm">
          <input type="checkbox" aria-label={item.text} checked={ticked.has(item.id)} onChange={() => void toggle(item)} />
          <span>
            <span className={cn(ticked.has(item.id) && 'line-through')}>{item.text}</span>
            <span className="block text-xs text-muted-foreground">
              {item.meetingTitle}
              {item.owner ? ` · ${item.owner}` : ''}
            </span>
          </span>
        </label>
      ))}
    </section>
  )
}

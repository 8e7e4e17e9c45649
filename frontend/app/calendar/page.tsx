'use client'

import { WorkspaceModuleHost } from '@/components/account/WorkspaceModuleHost'
import { LocalCalendar } from '@/components/calendar/LocalCalendar'
import { accountPending, useParvolen } from '@/contexts/ParvolenContext'
import { useModuleBadges } from '@/hooks/useModuleBadges'

// The workspace calendar while signed in (or still finding out) and offered; else the app's own page.
export default function CalendarPage() {
  const account = useParvolen()
  const badges = useModuleBadges()
  if ((account.isConnected || accountPending(account)) && badges.calendarAvailable !== false) return <WorkspaceModuleHost module="calendar" />
  return <LocalCalendar />
}

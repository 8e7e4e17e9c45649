'use client'

import { WorkspaceModuleHost } from '@/components/account/WorkspaceModuleHost'
import { LocalCalendar } from '@/components/calendar/LocalCalendar'
import { useParvolen } from '@/contexts/ParvolenContext'
import { useModuleBadges } from '@/hooks/useModuleBadges'

// The workspace calendar while signed in (or still finding out) and offered; else the app's own page.
export default function CalendarPage() {
  const { isConnected, isLoading } = useParvolen()
  const badges = useModuleBadges()
  if ((isConnected || isLoading) && badges.calendarAvailable !== false) return <WorkspaceModuleHost module="calendar" />
  return <LocalCalendar />
}

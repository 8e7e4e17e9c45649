'use client'

import { PageStub } from '@/components/frame/PageStub'

export default function CalendarPage() {
  return <PageStub titleKey="calendar.title" title="Calendar" />
}

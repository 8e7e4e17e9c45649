'use client'

import { PageStub } from '@/components/frame/PageStub'

export default function MeetingDetailsPage() {
  return <PageStub titleKey="sidebar.meetingNotes" title="Meeting Notes" />
}

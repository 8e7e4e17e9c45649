'use client'

import { PageStub } from '@/components/frame/PageStub'

export default function InboxPage() {
  return <PageStub titleKey="sidebar.inbox" title="Inbox" />
}

'use client'

import { PageStub } from '@/components/frame/PageStub'

export default function ChatPage() {
  return <PageStub titleKey="sidebar.teamChat" title="Team chat" />
}

'use client'

import { WorkspaceModuleHost } from '@/components/account/WorkspaceModuleHost'

export default function ChatPage() {
  return <WorkspaceModuleHost module="chat" />
}

'use client'

import { WorkspaceModuleHost } from '@/components/account/WorkspaceModuleHost'

export default function InboxPage() {
  return <WorkspaceModuleHost module="inbox" />
}

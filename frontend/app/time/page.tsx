'use client'

import { WorkspaceModuleHost } from '@/components/account/WorkspaceModuleHost'

export default function TimePage() {
  return <WorkspaceModuleHost module="time" />
}

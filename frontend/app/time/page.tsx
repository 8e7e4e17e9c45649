'use client'

import { PageStub } from '@/components/frame/PageStub'

export default function TimePage() {
  return <PageStub titleKey="sidebar.time" title="Time" />
}

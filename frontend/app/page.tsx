'use client'

import { PageStub } from '@/components/frame/PageStub'

export default function RecordPage() {
  return <PageStub titleKey="sidebar.newNote" title="New note" />
}

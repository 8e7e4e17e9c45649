'use client'

import { useSearchParams } from 'next/navigation'
import { Suspense } from 'react'

import { PageStub } from '@/components/frame/PageStub'

function MeetingsBody() {
  const tasks = useSearchParams().get('tab') === 'tasks'
  return tasks ? <PageStub titleKey="notes.tasks" title="Tasks" /> : <PageStub titleKey="notes.title" title="Notes" />
}

export default function MeetingsPage() {
  return (
    <Suspense fallback={null}>
      <MeetingsBody />
    </Suspense>
  )
}

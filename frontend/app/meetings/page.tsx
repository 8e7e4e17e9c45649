'use client'

import { useSearchParams } from 'next/navigation'
import { Suspense } from 'react'

import { MeetingFeed } from '@/components/meetings/MeetingFeed'
import { TasksView } from '@/components/meetings/TasksView'

function MeetingsBody() {
  return useSearchParams().get('tab') === 'tasks' ? <TasksView /> : <MeetingFeed />
}

export default function MeetingsPage() {
  return (
    <Suspense fallback={null}>
      <MeetingsBody />
    </Suspense>
  )
}

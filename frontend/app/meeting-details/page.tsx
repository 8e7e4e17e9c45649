'use client'

import { Suspense } from 'react'

import { MeetingDetails } from '@/components/meeting/MeetingDetails'
import { MeetingDetailsSkeleton } from '@/components/meeting/MeetingDetailsSkeleton'

export default function MeetingDetailsPage() {
  return (
    <Suspense fallback={<MeetingDetailsSkeleton />}>
      <MeetingDetails />
    </Suspense>
  )
}

'use client'

import { useRouter } from 'next/navigation'
import { useEffect } from 'react'

// The old tasks route lives on as the meetings page's tasks tab.
export default function TasksPage() {
  const router = useRouter()
  useEffect(() => router.replace('/meetings?tab=tasks'), [router])
  return null
}

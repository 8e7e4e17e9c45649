'use client'

import { useRouter, useSearchParams } from 'next/navigation'
import { Suspense, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { PageStub } from '@/components/frame/PageStub'
import { Button } from '@/components/ui/button'
import { meetingService } from '@/services/meetingService'

type Loaded = { title: string } | { error: string } | null

const textOf = (reason: unknown) => (typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : '')

function MeetingDetails() {
  const { t } = useTranslation()
  const router = useRouter()
  const id = useSearchParams().get('id')
  const [loaded, setLoaded] = useState<Loaded>(null)

  useEffect(() => {
    setLoaded(null)
    if (!id || id === 'intro-call') {
      setLoaded({ error: t('meeting.noneSelected', 'No meeting selected') })
      return
    }
    let alive = true
    meetingService
      .getMetadata(id)
      .then((meeting) => alive && setLoaded({ title: meeting.title }))
      .catch((reason) => {
        if (!alive) return
        console.warn('[MeetingDetails] Failed to load meeting details:', reason)
        setLoaded({
          error: textOf(reason).startsWith('Meeting not found')
            ? t('meeting.notFound', 'This meeting was not found. It may have been deleted.')
            : t('meeting.loadFailed', 'Failed to load meeting details'),
        })
      })
    return () => {
      alive = false
    }
  }, [id, t])

  if (loaded && 'error' in loaded) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3" role="alert">
        <p className="text-destructive">{loaded.error}</p>
        <Button variant="outline" onClick={() => router.push('/')}>
          {t('meeting.goBack', 'Go Back')}
        </Button>
      </div>
    )
  }
  if (!loaded) return <PageStub titleKey="sidebar.meetingNotes" title="Meeting Notes" />
  return (
    <div className="h-full overflow-y-auto">
      <div className="mx-auto max-w-3xl px-10 pt-10">
        <h1 className="text-2xl font-semibold tracking-tight" data-testid="meeting-title">
          {loaded.title}
        </h1>
      </div>
    </div>
  )
}

export default function MeetingDetailsPage() {
  return (
    <Suspense fallback={null}>
      <MeetingDetails />
    </Suspense>
  )
}

'use client'

import { useRouter } from 'next/navigation'
import { useEffect, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { useRecordingStop } from '@/hooks/useRecordingStop'
import { sendWindowEvent, WindowEvents } from '@/lib/events'
import { writeStorage } from '@/lib/storage'
import type { UnlistenFn } from '@/services/coreEvents'
import { notifyIfHidden } from '@/services/notificationService'
import { recordingService } from '@/services/recordingService'

const nothing = () => {}

export function silenceMinutes(seconds: number | undefined): number {
  return Math.max(1, Math.round((seconds ?? 0) / 60))
}

function useListener(subscribe: () => UnlistenFn, failure: string, deps: unknown[]) {
  useEffect(() => {
    let unlisten: UnlistenFn | null = null
    try {
      unlisten = subscribe()
    } catch (error) {
      console.error(failure, error)
    }
    return () => unlisten?.()
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps)
}

// Core events that may arrive on any page: a stop the core made itself, an automatic stop, a detected call.
export function RecordingPostProcessing({ children }: { children: ReactNode }) {
  const { t, i18n } = useTranslation()
  const router = useRouter()
  const { handleRecordingStop } = useRecordingStop(nothing, nothing)

  useListener(
    () => recordingService.onStopComplete((payload) => void handleRecordingStop(payload !== false)),
    '[RecordingPostProcessing] Failed to set up event listener:',
    [handleRecordingStop],
  )

  useListener(
    () =>
      recordingService.onAutoStopped((payload) => {
        const count = silenceMinutes(payload?.silence_seconds)
        const title = t('recording.autoStoppedTitle', 'Recording stopped automatically')
        const body =
          payload?.reason === 'meeting_app_closed'
            ? t('recording.autoStoppedCallEnded', 'The call has ended and it was quiet afterwards. The recording is being saved.')
            : payload?.reason === 'silence_after_scheduled_end'
              ? t('recording.autoStoppedAfterEnd', { count })
              : t('recording.autoStoppedSilence', { count })
        toast.info(title, { description: body, duration: 15_000 })
        void notifyIfHidden(title, body)
      }),
    '[RecordingPostProcessing] Failed to listen for auto-stop:',
    [i18n.language],
  )

  useListener(
    () =>
      recordingService.onCallDetected((payload) => {
        const app = payload?.app_name ?? ''
        const title = t('recording.callDetectedTitle', 'Call in {{app}}', { app })
        const body = payload?.browser
          ? t('recording.callDetectedBrowserBody', '{{app}} is using the microphone. If this is a call, do you want to record it?', { app })
          : t('recording.callDetectedBody', 'Do you want to record this call?')
        toast(title, {
          description: body,
          duration: 30_000,
          action: {
            label: t('recording.callDetectedRecord', 'Record'),
            onClick: () => {
              if (window.location.pathname === '/') {
                sendWindowEvent(WindowEvents.startRecordingFromSidebar)
              } else {
                writeStorage('session', 'autoStartRecording', 'true')
                router.push('/')
              }
            },
          },
        })
        void notifyIfHidden(title, body)
      }),
    '[RecordingPostProcessing] Failed to listen for call detection:',
    [i18n.language, router],
  )

  return <>{children}</>
}

'use client'

import { useCallback, useRef } from 'react'
import { toast } from 'sonner'

import { useParvolen } from '@/contexts/ParvolenContext'
import i18n from '@/i18n'
import { usePreferences } from '@/contexts/PreferencesContext'
import { messageOf } from '@/lib/utils'
import type { TranscriptRow } from '@/services/meetingService'

import { uploadTexts } from './appointmentUpload'
import type { PageMeeting } from './types'

interface Source {
  meeting: PageMeeting
  title: string
  loadedRows: TranscriptRow[]
  summary: () => string
}

const synced = () => i18n.t('meetingActions.syncedToParvolen', 'Synced to parvolen')
const syncedDesc = () =>
  i18n.t('meetingActions.syncedDesc', 'Transcription and summary have been added to your parvolen appointment.')
const failed = () => i18n.t('meetingActions.syncFailedTitle', 'Failed to sync to parvolen')

// The upload of a meeting recorded for an appointment: once its summary is done, and again from the
// badge's retry. The binding ends only with an upload the service took, so a failed one can be retried.
export function useAppointmentUpload(source: Source) {
  const { isConnected, appointmentForMeeting, releaseMeetingAppointment, syncTranscription } = useParvolen()
  const { speakerNames } = usePreferences()
  const latest = useRef({ source, isConnected, speakerNames })
  latest.current = { source, isConnected, speakerNames }

  // Resolves with the failure text, or null after an accepted upload.
  const upload = useCallback(async (): Promise<string | null | undefined> => {
    const { source, isConnected, speakerNames } = latest.current
    const appointmentId = appointmentForMeeting(source.meeting.id)
    if (!isConnected || !appointmentId) return undefined
    const texts = await uploadTexts({
      meetingId: source.meeting.id,
      loadedRows: source.loadedRows,
      title: source.title || source.meeting.title,
      createdAt: source.meeting.created_at,
      durationSeconds: source.meeting.duration_seconds,
      participants: source.meeting.participants,
      speakerNames,
      summary: source.summary(),
    })
    try {
      const outcome = await syncTranscription(appointmentId, texts.transcription, texts.summary, texts.times)
      // A refusal keeps the binding: it is no upload, and the badge already says why.
      if (outcome?.refused) return outcome.message ?? ''
    } catch (reason) {
      return messageOf(reason)
    }
    releaseMeetingAppointment(source.meeting.id)
    toast.success(synced(), { description: syncedDesc(), duration: 5000 })
    return null
  }, [appointmentForMeeting, releaseMeetingAppointment, syncTranscription])

  const autoUpload = useCallback(async () => {
    const failure = await upload()
    if (typeof failure === 'string') toast.error(failed(), { description: i18n.t('meetingActions.syncRetryHint', 'You can retry using the sync badge above.'), duration: 7000 })
  }, [upload])

  const retry = useCallback(async () => {
    const failure = await upload()
    if (typeof failure === 'string') toast.error(failed(), { description: failure || undefined })
  }, [upload])

  return { autoUpload, retry }
}

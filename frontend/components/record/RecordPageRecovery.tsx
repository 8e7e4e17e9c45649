'use client'

import { useRouter } from 'next/navigation'
import { useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'

import { RecoveryDialog } from '@/components/recovery/RecoveryDialog'
import type { RecordingStatusValue } from '@/contexts/RecordingStateContext'
import { useSidebar } from '@/contexts/SidebarContext'
import { useMeetingRecovery } from '@/hooks/useMeetingRecovery'
import { readStorage, removeStorage, writeStorage } from '@/lib/storage'
import { recoveryStore } from '@/services/recoveryStore'

export const RECOVERY_DIALOG_SHOWN_KEY = 'recovery_dialog_shown'
const OPEN_RECOVERED_DELAY_MS = 2_000

const messageOf = (error: unknown): string =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : ''

// The record page's part of the recovery: clean up, look for interrupted meetings while nothing records,
// offer them once per window, and open a recovered meeting.
export function RecordPageRecovery({ isRecording, status }: { isRecording: boolean; status: RecordingStatusValue }) {
  const router = useRouter()
  const { refetchMeetings } = useSidebar()
  const recovery = useMeetingRecovery()
  const [open, setOpen] = useState(false)
  const check = useRef(recovery.checkForRecoverableTranscripts)
  check.current = recovery.checkForRecoverableTranscripts

  useEffect(() => {
    if (isRecording || status === 'stopping' || status === 'processing' || status === 'saving') return
    // The clean-up is awaited first; a page left (or a recording begun) meanwhile has no list to show.
    let current = true
    void (async () => {
      await recoveryStore.deleteOldMeetings(7).catch((error) => console.warn('Failed to clean up old meetings:', error))
      await recoveryStore
        .deleteSavedMeetings(24)
        .catch((error) => console.warn('Failed to clean up saved meetings:', error))
      if (current) await check.current()
    })()
    return () => {
      current = false
    }
  }, [isRecording, status])

  const count = recovery.recoverableMeetings.length
  useEffect(() => {
    if (count > 0 && readStorage('session', RECOVERY_DIALOG_SHOWN_KEY) === null) {
      setOpen(true)
      writeStorage('session', RECOVERY_DIALOG_SHOWN_KEY, 'true')
    }
  }, [count])

  const recover = async (meetingId: string) => {
    try {
      const result = await recovery.recoverMeeting(meetingId)
      const newId = result.meetingId
      toast.success('Meeting recovered successfully!', {
        description:
          result.audioRecoveryStatus?.status === 'success'
            ? 'Transcripts and audio recovered'
            : 'Transcripts recovered (no audio available)',
        duration: 10_000,
        action: { label: 'View Meeting', onClick: () => router.push(`/meeting-details?id=${newId}`) },
      })
      await refetchMeetings()
      setTimeout(() => router.push(`/meeting-details?id=${newId}`), OPEN_RECOVERED_DELAY_MS)
    } catch (error) {
      toast.error('Failed to recover meeting', { description: messageOf(error) || 'Unknown error occurred' })
      throw error
    }
  }

  const close = () => {
    setOpen(false)
    if (recovery.recoverableMeetings.length === 0) removeStorage('session', RECOVERY_DIALOG_SHOWN_KEY)
  }

  return (
    <RecoveryDialog
      isOpen={open}
      onClose={close}
      meetings={recovery.recoverableMeetings}
      onRecover={recover}
      onDelete={recovery.deleteRecoverableMeeting}
      onLoadPreview={recovery.loadMeetingTranscripts}
    />
  )
}

'use client'

import { X } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { readPreference, SHOW_RECORDING_NOTIFICATION, writePreference } from '@/services/preferencesStore'

export function RecordingStartedToast({ toastId }: { toastId: string | number }) {
  const { t } = useTranslation()
  const [dontShowAgain, setDontShowAgain] = useState(false)
  const done = async () => {
    if (dontShowAgain) {
      try {
        await writePreference(SHOW_RECORDING_NOTIFICATION, false)
      } catch (error) {
        console.error('Failed to save the recording reminder preference:', error)
      }
    }
    toast.dismiss(toastId)
  }
  return (
    <div className="relative w-[22rem] rounded-xl border bg-popover p-4 text-popover-foreground shadow-2xl">
      <button
        type="button"
        aria-label={t('common.close', 'Close')}
        className="absolute right-2 top-2 rounded p-1 text-muted-foreground hover:text-foreground"
        onClick={() => toast.dismiss(toastId)}
      >
        <X className="h-3.5 w-3.5" />
      </button>
      <div className="flex items-center gap-2">
        <span className="h-2.5 w-2.5 animate-pulse rounded-full bg-red-500" />
        <p className="text-[13px] font-medium">{t('notification.recordingStarted', 'Recording started')}</p>
      </div>
      <p className="mt-1 text-xs text-muted-foreground">
        {t('notification.legalNotice', 'Let everyone know this meeting is being recorded.')}
      </p>
      <div className="mt-3 flex items-center justify-between">
        <label className="flex items-center gap-2 text-xs">
          <input type="checkbox" checked={dontShowAgain} onChange={(e) => setDontShowAgain(e.target.checked)} />
          {t('notification.dontShowAgain', "Don't show again")}
        </label>
        <Button size="sm" onClick={() => void done()}>
          {t('notification.notifiedParticipants', 'Done')}
        </Button>
      </div>
    </div>
  )
}

// Unless the user turned it off, remind them to announce the recording.
export async function showRecordingStartedReminder(): Promise<void> {
  let show: boolean | null
  try {
    show = await readPreference<boolean>(SHOW_RECORDING_NOTIFICATION)
  } catch (error) {
    console.error('Failed to read the recording reminder preference:', error)
    return
  }
  if (show === false) return
  toast.custom((id) => <RecordingStartedToast toastId={id} />, { duration: 10_000 })
}

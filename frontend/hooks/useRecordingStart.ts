'use client'

import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { showRecordingStartedReminder } from '@/components/record/RecordingStartedToast'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useSidebar } from '@/contexts/SidebarContext'
import { useTranscripts } from '@/contexts/TranscriptContext'
import { WindowEvents } from '@/lib/events'
import { defaultMeetingName } from '@/lib/recordingModel'
import { readStorage, removeStorage } from '@/lib/storage'
import { configService } from '@/services/configService'
import { recordingService } from '@/services/recordingService'
import { checkModelDownloading, checkTranscriptionModelReady } from '@/services/transcriptionModelService'

export const AUTO_START_KEY = 'autoStartRecording'

const messageOf = (error: unknown): string =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : ''

export function useRecordingStart(
  isRecording: boolean,
  setIsRecording: (recording: boolean) => void,
  showModal: (name: 'modelSelector', message?: string) => void,
) {
  const { t } = useTranslation()
  const { transcriptModelConfig } = useModelConfig()
  const { selectedDevices } = usePreferences()
  const config = { transcriptModelConfig, selectedDevices }
  const { setStatus } = useRecordingState()
  const transcript = useTranscripts()
  const { setIsMeetingActive } = useSidebar()
  const [isAutoStarting, setIsAutoStarting] = useState(false)
  // A ref, not the state: renders in between must already see a start running.
  const autoStarting = useRef(false)

  const latest = useRef({ config, setStatus, transcript, setIsMeetingActive, isRecording, setIsRecording, showModal, t })
  latest.current = { config, setStatus, transcript, setIsMeetingActive, isRecording, setIsRecording, showModal, t }

  // The unattended starts can come before the stored choice of engine has reached the context (the flag is
  // read on the page's first render, right after a load): they ask the core which engine is chosen.
  const storedProvider = async (): Promise<string> => {
    const fallback = latest.current.config.transcriptModelConfig.provider
    try {
      return (await configService.getTranscriptConfig())?.provider || fallback
    } catch {
      return fallback
    }
  }

  // False when no usable model exists; the user has then been told why.
  const modelReady = async (provider: string): Promise<boolean> => {
    const { setStatus: set, showModal: open, t: say } = latest.current
    if (await checkTranscriptionModelReady(provider)) return true
    if (await checkModelDownloading(provider)) {
      toast.info(say('recording.modelDownloading', 'Model download in progress'), {
        description: say(
          'recording.modelDownloadingHint',
          'Please wait for the transcription model to finish downloading before recording.',
        ),
        duration: 5_000,
      })
    } else {
      toast.error(say('recording.modelNotReady', 'Transcription model not ready'), {
        description: say('recording.modelNotReadyHint', 'Please download a transcription model before recording.'),
        duration: 5_000,
      })
      open('modelSelector', say('recording.modelSetupRequired', 'Transcription model setup required'))
    }
    set('idle')
    return false
  }

  const begin = async (name: string) => {
    const { config: cfg } = latest.current
    await recordingService.startRecordingWithDevices(
      cfg.selectedDevices.micDevice ?? null,
      cfg.selectedDevices.systemDevice ?? null,
      name,
    )
  }

  const afterStart = (name: string | null) => {
    const { transcript: live, setIsRecording: setFlag, setIsMeetingActive: setActive } = latest.current
    if (name !== null) live.setMeetingTitle(name)
    setFlag(true)
    live.clearTranscripts()
    setActive(true)
    void showRecordingStartedReminder()
  }

  const handleRecordingStart = useCallback(async () => {
    if (!(await modelReady(latest.current.config.transcriptModelConfig.provider))) return
    try {
      const name = defaultMeetingName()
      latest.current.transcript.setMeetingTitle(name)
      latest.current.setStatus('starting', 'Initializing recording...')
      await begin(name)
      afterStart(null)
    } catch (error) {
      latest.current.setStatus('error', messageOf(error) || 'Failed to start recording')
      latest.current.setIsRecording(false)
      throw error
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  // The flag and sidebar starts share one guard so two of them never overlap.
  const startUnattended = useCallback(async (fallback: string) => {
    autoStarting.current = true
    setIsAutoStarting(true)
    try {
      if (!(await modelReady(await storedProvider()))) return
      const name = defaultMeetingName()
      latest.current.setStatus('starting', 'Initializing recording...')
      await begin(name)
      afterStart(name)
    } catch (error) {
      console.error('Failed to start recording:', error)
      latest.current.setStatus('error', messageOf(error) || fallback)
      window.alert('Failed to start recording. Check console for details.')
    } finally {
      autoStarting.current = false
      setIsAutoStarting(false)
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  // Read when the page mounts only: the flag is left for the page that loads next (the tray sets it and then
  // loads '/'), and a page already on '/' that renders meanwhile must not take it and then be unloaded.
  useEffect(() => {
    if (readStorage('session', AUTO_START_KEY) !== 'true' || isRecording || autoStarting.current) return
    autoStarting.current = true
    removeStorage('session', AUTO_START_KEY)
    void startUnattended('Failed to auto-start recording')
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  useEffect(() => {
    const onSidebarStart = () => {
      if (latest.current.isRecording || autoStarting.current) return
      void startUnattended('Failed to start recording from sidebar')
    }
    window.addEventListener(WindowEvents.startRecordingFromSidebar, onSidebarStart)
    return () => window.removeEventListener(WindowEvents.startRecordingFromSidebar, onSidebarStart)
  }, [startUnattended])

  return { handleRecordingStart, isAutoStarting }
}

'use client'

import { Loader2, Mic, Pause, Play, Square, X } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert'
import { Button } from '@/components/ui/button'
import type { SelectedDevices } from '@/contexts/PreferencesContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { usePlatform } from '@/hooks/usePlatform'
import { stopSavePath } from '@/lib/recordingModel'
import { configService } from '@/services/configService'
import { ListenerSet } from '@/services/coreEvents'
import { recordingService } from '@/services/recordingService'
import { transcriptService } from '@/services/transcriptService'

export interface StartFailureNotice {
  titleKey: string
  title: string
  messageKey: string
  message: string
}

// Case-sensitive tests, in this order: the core's texts name the device that failed. The advice names the
// facilities of the platform the core runs on: the Mac's, or the sound server here.
export function classifyStartFailure(text: string, mac: boolean): StartFailureNotice {
  if (['microphone', 'mic', 'input'].some((word) => text.includes(word))) {
    return {
      titleKey: 'controls.microphoneNotAvailable',
      title: 'Microphone Not Available',
      messageKey: 'controls.microphoneNotAvailableDesc',
      message:
        'Unable to access your microphone. Please check that:\n• Your microphone is connected\n• The app has microphone permissions\n• No other app is using the microphone',
    }
  }
  if (['system audio', 'speaker', 'output'].some((word) => text.includes(word))) {
    return {
      titleKey: 'controls.systemAudioNotAvailable',
      title: 'System Audio Not Available',
      ...(mac
        ? {
            messageKey: 'controls.systemAudioNotAvailableDesc',
            message:
              'Unable to capture system audio. Please check that:\n• A virtual audio device (like BlackHole) is installed\n• The app has screen recording permissions (macOS)\n• System audio is properly configured',
          }
        : {
            messageKey: 'controls.systemAudioNotAvailableDescLinux',
            message:
              'Unable to capture system audio. Please check that:\n• PulseAudio (or PipeWire with its PulseAudio server) is running\n• The default output has a monitor source\n• System audio is properly configured',
          }),
    }
  }
  if (text.includes('permission')) {
    return {
      titleKey: 'controls.permissionRequired',
      title: 'Permission Required',
      ...(mac
        ? {
            messageKey: 'controls.permissionRequiredDesc',
            message:
              'Recording permissions are required. Please:\n• Grant microphone access in System Settings\n• Grant screen recording access for system audio (macOS)\n• Restart the app after granting permissions',
          }
        : {
            messageKey: 'controls.permissionRequiredDescLinux',
            message:
              'The sound server did not open the audio devices. Please:\n• Check that PulseAudio (or PipeWire with its PulseAudio server) is running\n• Check that no other app holds the microphone\n• Try again',
          }),
    }
  }
  return {
    titleKey: 'controls.recordingFailed',
    title: 'Recording Failed',
    messageKey: 'controls.recordingFailedDesc',
    message: 'Unable to start recording. Please check your audio device settings and try again.',
  }
}

const textOf = (error: unknown): string =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : String(error)

export interface RecordingControlsProps {
  isRecording: boolean
  onRecordingStop: (stopSucceeded?: boolean) => void
  onRecordingStart: () => Promise<void>
  onStopInitiated: () => void
  onTranscriptionError: (payload: unknown) => void
  isRecordingDisabled: boolean
  isParentProcessing: boolean
  selectedDevices: SelectedDevices
  meetingName: string
}

export function RecordingControls({
  isRecording,
  onRecordingStop,
  onRecordingStart,
  onStopInitiated,
  onTranscriptionError,
  isRecordingDisabled,
  isParentProcessing,
}: RecordingControlsProps) {
  const { t } = useTranslation()
  const { isPaused } = useRecordingState()
  const mac = usePlatform() === 'macos'
  const [processing, setProcessing] = useState(false)
  const [stopping, setStopping] = useState(false)
  const [pausing, setPausing] = useState(false)
  const [resuming, setResuming] = useState(false)
  const [notice, setNotice] = useState<{ title: string; message: string } | null>(null)
  const onError = useRef(onTranscriptionError)
  onError.current = onTranscriptionError

  useEffect(() => {
    recordingService.isRecording().catch((error) => {
      console.error('Failed to initialize recording:', error)
      window.alert('Failed to initialize recording. Please check the console for details.')
    })
    const listeners = new ListenerSet()
    void Promise.all([
      listeners.add(transcriptService.onTranscriptError((payload) => onError.current(payload))),
      listeners.add(transcriptService.onTranscriptionError(() => {})),
      listeners.add(recordingService.onSpeechDetected(() => {})),
    ]).catch((error) => console.error('Failed to listen for transcription events:', error))
    return () => listeners.dispose()
  }, [])

  const start = async () => {
    setNotice(null)
    try {
      await onRecordingStart()
    } catch (error) {
      const found = classifyStartFailure(textOf(error), mac)
      setNotice({ title: t(found.titleKey, found.title), message: t(found.messageKey, found.message) })
    }
  }

  const stop = async () => {
    if (!isRecording || stopping) return
    onStopInitiated()
    setStopping(true)
    setProcessing(true)
    try {
      const dataDir = await configService.getDatabaseDirectory()
      await recordingService.stopRecording(stopSavePath(dataDir))
      setProcessing(false)
      onRecordingStop(true)
    } catch (error) {
      console.error('Failed to stop recording:', error)
      setProcessing(false)
      // A stop that could not save everything has still ended the recording: its meeting is saved with what
      // was kept, and the page says what is missing.
      const stillRecording = await recordingService.isRecording().catch(() => true)
      onRecordingStop(!stillRecording)
    } finally {
      setStopping(false)
    }
  }

  const togglePause = async () => {
    if (isPaused) {
      if (!isRecording || resuming) return
      setResuming(true)
      try {
        await recordingService.resumeRecording()
      } catch (error) {
        console.error('Failed to resume recording:', error)
        window.alert('Failed to resume recording. Please check the console for details.')
      } finally {
        setResuming(false)
      }
      return
    }
    if (!isRecording || pausing) return
    setPausing(true)
    try {
      await recordingService.pauseRecording()
    } catch (error) {
      console.error('Failed to pause recording:', error)
      window.alert('Failed to pause recording. Please check the console for details.')
    } finally {
      setPausing(false)
    }
  }

  let body
  if (processing && !isParentProcessing) {
    body = (
      <div className="flex items-center gap-2 text-sm text-muted-foreground">
        <Loader2 className="h-4 w-4 animate-spin" />
        {t('controls.processingRecording', 'Processing recording...')}
      </div>
    )
  } else if (isRecording) {
    const pauseLabel = pausing
      ? t('controls.pausing', 'Pausing...')
      : resuming
        ? t('controls.resuming', 'Resuming...')
        : isPaused
          ? t('recording.resume', 'Resume')
          : t('recording.pause', 'Pause')
    body = (
      <div className="flex items-center gap-2">
        <Button
          variant="outline"
          size="sm"
          title={isPaused ? t('controls.resumeRecording', 'Resume recording') : t('controls.pauseRecording', 'Pause recording')}
          disabled={pausing || resuming || stopping}
          onClick={() => void togglePause()}
        >
          {pausing || resuming ? <Loader2 className="animate-spin" /> : isPaused ? <Play /> : <Pause />}
          {pauseLabel}
        </Button>
        <Button
          size="sm"
          className="bg-red-500 text-white hover:bg-red-600"
          disabled={stopping || pausing || resuming}
          onClick={() => void stop()}
        >
          {stopping ? <Loader2 className="animate-spin" /> : <Square className="fill-current" />}
          {stopping ? t('controls.stopping', 'Stopping...') : t('controls.stopRecording', 'Stop recording')}
        </Button>
      </div>
    )
  } else {
    body = (
      <Button
        size="sm"
        className="bg-red-500 text-white hover:bg-red-600"
        title={t('controls.startRecording', 'Start recording')}
        disabled={isRecordingDisabled || processing}
        onClick={() => void start()}
      >
        <Mic />
        {t('controls.startRecording', 'Start recording')}
      </Button>
    )
  }

  return (
    <div className="flex flex-col items-end gap-2">
      {body}
      {notice && (
        <Alert variant="destructive" className="relative max-w-sm pr-8">
          <button
            type="button"
            aria-label="Close alert"
            className="absolute right-2 top-2 rounded p-0.5"
            onClick={() => setNotice(null)}
          >
            <X className="h-3.5 w-3.5" />
          </button>
          <AlertTitle>{notice.title}</AlertTitle>
          <AlertDescription>
            {notice.message.split('\n').map((line, index) => (
              <span key={index} className={index === 0 ? 'block' : 'block pl-2'}>
                {line}
              </span>
            ))}
          </AlertDescription>
        </Alert>
      )}
    </div>
  )
}

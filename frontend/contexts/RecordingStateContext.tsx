'use client'

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { toast } from 'sonner'

import i18n from '@/i18n'
import type { UnlistenFn } from '@/services/coreEvents'
import { recordingService } from '@/services/recordingService'

export const RecordingStatus = {
  IDLE: 'idle',
  STARTING: 'starting',
  RECORDING: 'recording',
  STOPPING: 'stopping',
  PROCESSING_TRANSCRIPTS: 'processing',
  SAVING: 'saving',
  COMPLETED: 'completed',
  ERROR: 'error',
} as const
export type RecordingStatusValue = (typeof RecordingStatus)[keyof typeof RecordingStatus]

export const RECORDING_STATE_POLL_MS = 500

interface RecordingFlags {
  isRecording: boolean
  isPaused: boolean
  isActive: boolean
  recordingDuration: number | null
  activeDuration: number | null
}

export interface RecordingStateValue extends RecordingFlags {
  status: RecordingStatusValue
  statusMessage?: string
  setStatus: (status: RecordingStatusValue, message?: string) => void
  isStopping: boolean
  isProcessing: boolean
  isSaving: boolean
}

const STOPPED: RecordingFlags = {
  isRecording: false,
  isPaused: false,
  isActive: false,
  recordingDuration: null,
  activeDuration: null,
}
const KEEPS_PHASE_ON_STOP = new Set<RecordingStatusValue>(['processing', 'saving'])

const RecordingStateContext = createContext<RecordingStateValue | null>(null)

// The flags follow only the core (its events and the poll); the phase only the interface, except for the
// start and stop events.
export function RecordingStateProvider({ children }: { children: ReactNode }) {
  const [flags, setFlags] = useState<RecordingFlags>(STOPPED)
  const [phase, setPhase] = useState<{ status: RecordingStatusValue; statusMessage?: string }>({ status: 'idle' })
  const poll = useRef<ReturnType<typeof setInterval> | null>(null)

  const setStatus = useCallback((status: RecordingStatusValue, message?: string) => {
    setPhase({ status, statusMessage: message })
  }, [])

  useEffect(() => {
    let alive = true
    const unlisteners: UnlistenFn[] = []
    const keep = (unlisten: UnlistenFn) => {
      if (alive) unlisteners.push(unlisten)
      else unlisten()
    }

    const sync = async () => {
      try {
        const state = await recordingService.getRecordingState()
        if (!alive || !state) return
        setFlags({
          isRecording: state.is_recording,
          isPaused: state.is_paused,
          isActive: state.is_active,
          recordingDuration: state.recording_duration ?? null,
          activeDuration: state.active_duration ?? null,
        })
      } catch (error) {
        console.error('[RecordingStateContext] Failed to sync with backend:', error)
      }
    }
    const stopPoll = () => {
      if (poll.current !== null) clearInterval(poll.current)
      poll.current = null
    }
    const startPoll = () => {
      stopPoll()
      poll.current = setInterval(() => void sync(), RECORDING_STATE_POLL_MS)
    }

    keep(
      recordingService.onTranscriptionUnavailable(() => {
        toast.warning(
          i18n.t(
            'recording.transcriptionUnavailable',
            'Live transcription is unavailable. If audio saving is enabled, you can transcribe the saved audio later. Select or download a local model in Settings.',
          ),
          { duration: 10_000 },
        )
      }),
    )

    const register = async () => {
      try {
        keep(
          await recordingService.onRecordingStarted(() => {
            setFlags((old) => ({ ...old, isRecording: true, isPaused: false, isActive: true }))
            setPhase((old) => ({ ...old, status: 'recording' }))
            startPoll()
          }),
        )
        keep(
          await recordingService.onRecordingStopped(() => {
            setPhase((old) =>
              KEEPS_PHASE_ON_STOP.has(old.status) ? old : { status: 'stopping', statusMessage: 'Stopping recording...' },
            )
            setFlags(STOPPED)
            stopPoll()
          }),
        )
        keep(
          await recordingService.onRecordingPaused(() => setFlags((old) => ({ ...old, isPaused: true, isActive: false }))),
        )
        keep(
          await recordingService.onRecordingResumed(() => setFlags((old) => ({ ...old, isPaused: false, isActive: true }))),
        )
      } catch (error) {
        console.error('[RecordingStateContext] Failed to set up event listeners:', error)
      }
    }
    void register()
    void sync()

    return () => {
      alive = false
      stopPoll()
      unlisteners.splice(0).forEach((unlisten) => unlisten())
    }
  }, [])

  const value = useMemo<RecordingStateValue>(
    () => ({
      ...flags,
      status: phase.status,
      statusMessage: phase.statusMessage,
      setStatus,
      isStopping: phase.status === 'stopping',
      isProcessing: phase.status === 'processing',
      isSaving: phase.status === 'saving',
    }),
    [flags, phase, setStatus],
  )
  return <RecordingStateContext.Provider value={value}>{children}</RecordingStateContext.Provider>
}

export function useRecordingState(): RecordingStateValue {
  const value = useContext(RecordingStateContext)
  if (!value) throw new Error('useRecordingState must be used within a RecordingStateProvider')
  return value
}

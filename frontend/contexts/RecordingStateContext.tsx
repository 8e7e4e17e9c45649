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
// The running clock re-reads the time four times a second, so a new second shows within a quarter of one.
export const RECORDING_CLOCK_TICK_MS = 250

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

// The core's durations at one moment: the clock runs on from there until the next answer or event, so the
// elapsed time keeps counting after a reload, a route change or a hidden window without waiting for a poll.
interface ClockAnchor {
  recording: number
  active: number
  at: number
  paused: boolean
}

export function durationsAt(anchor: ClockAnchor, now: number): { recordingDuration: number; activeDuration: number } {
  const passed = Math.max(0, now - anchor.at) / 1000
  return { recordingDuration: anchor.recording + passed, activeDuration: anchor.paused ? anchor.active : anchor.active + passed }
}

const wholeSeconds = (value: number | null) => (value === null ? null : Math.floor(value))

const RecordingStateContext = createContext<RecordingStateValue | null>(null)

// The flags follow only the core (its events and the poll); the phase only the interface, except for the
// start and stop events.
export function RecordingStateProvider({ children }: { children: ReactNode }) {
  const [flags, setFlags] = useState<RecordingFlags>(STOPPED)
  const [phase, setPhase] = useState<{ status: RecordingStatusValue; statusMessage?: string }>({ status: 'idle' })
  const poll = useRef<ReturnType<typeof setInterval> | null>(null)
  const anchor = useRef<ClockAnchor | null>(null)
  // Every recording event starts a new generation; a state answer asked for in an older one is stale.
  const generation = useRef(0)
  const clock = useRef<ReturnType<typeof setInterval> | null>(null)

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

    let asked = 0
    let applied = 0
    const showClock = () => {
      if (!anchor.current) return
      const now = durationsAt(anchor.current, Date.now())
      setFlags((old) =>
        wholeSeconds(old.recordingDuration) === Math.floor(now.recordingDuration) &&
        wholeSeconds(old.activeDuration) === Math.floor(now.activeDuration)
          ? old
          : { ...old, ...now },
      )
    }
    const stopClock = () => {
      if (clock.current !== null) clearInterval(clock.current)
      clock.current = null
    }
    const runClock = (next: ClockAnchor | null) => {
      anchor.current = next
      if (!next) stopClock()
      else if (clock.current === null) clock.current = setInterval(showClock, RECORDING_CLOCK_TICK_MS)
    }
    const clockNow = () => (anchor.current ? durationsAt(anchor.current, Date.now()) : null)
    const nextGeneration = () => {
      generation.current += 1
    }

    const sync = async () => {
      const request = ++asked
      const during = generation.current
      try {
        const state = await recordingService.getRecordingState()
        // An answer from before the last recording event, or overtaken by a later answer, is out of date.
        if (!alive || !state || during !== generation.current || request < applied) return
        applied = request
        setFlags({
          isRecording: state.is_recording,
          isPaused: state.is_paused,
          isActive: state.is_active,
          recordingDuration: state.recording_duration ?? null,
          activeDuration: state.active_duration ?? null,
        })
        const known = typeof state.recording_duration === 'number' && typeof state.active_duration === 'number'
        runClock(
          state.is_recording && known
            ? { recording: state.recording_duration!, active: state.active_duration!, at: Date.now(), paused: state.is_paused }
            : null,
        )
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
            nextGeneration()
            runClock({ recording: 0, active: 0, at: Date.now(), paused: false })
            setFlags({ isRecording: true, isPaused: false, isActive: true, recordingDuration: 0, activeDuration: 0 })
            setPhase((old) => ({ ...old, status: 'recording' }))
            startPoll()
          }),
        )
        keep(
          await recordingService.onRecordingStopped(() => {
            nextGeneration()
            runClock(null)
            setPhase((old) =>
              KEEPS_PHASE_ON_STOP.has(old.status) ? old : { status: 'stopping', statusMessage: 'Stopping recording...' },
            )
            setFlags(STOPPED)
            stopPoll()
          }),
        )
        keep(
          await recordingService.onRecordingPaused(() => {
            nextGeneration()
            const now = clockNow()
            if (now) runClock({ recording: now.recordingDuration, active: now.activeDuration, at: Date.now(), paused: true })
            setFlags((old) => ({ ...old, isPaused: true, isActive: false }))
          }),
        )
        keep(
          await recordingService.onRecordingResumed(() => {
            nextGeneration()
            const now = clockNow()
            if (now) runClock({ recording: now.recordingDuration, active: now.activeDuration, at: Date.now(), paused: false })
            setFlags((old) => ({ ...old, isPaused: false, isActive: true }))
          }),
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
      stopClock()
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

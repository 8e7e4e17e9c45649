'use client'

import { useEffect, useRef, useState } from 'react'

import { ListenerSet } from '@/services/coreEvents'
import { recordingService } from '@/services/recordingService'

export const PAGE_FLAG_SYNC_MS = 30_000

// Keeps the record page's own recording flag in line with the core, also for recordings started elsewhere.
export function useRecordingStateSync(
  isRecording: boolean,
  setIsRecording: (recording: boolean) => void,
  setIsMeetingActive: (active: boolean) => void,
) {
  const [isBackendRecording, setIsBackendRecording] = useState(false)
  const [isRecordingDisabled, setIsRecordingDisabled] = useState(false)
  const latest = useRef({ isRecording, setIsRecording, setIsMeetingActive })
  latest.current = { isRecording, setIsRecording, setIsMeetingActive }

  useEffect(() => {
    let alive = true
    let lastCheck = 0
    const check = async () => {
      const mine = ++lastCheck
      try {
        const recording = (await recordingService.isRecording()) === true
        // A check overtaken by a later one (each recording event asks again) answers for an older state.
        if (!alive || mine !== lastCheck) return
        setIsBackendRecording(recording)
        const { isRecording: pageFlag, setIsRecording: setFlag, setIsMeetingActive: setActive } = latest.current
        if (recording && !pageFlag) {
          setFlag(true)
          setActive(true)
        } else if (!recording && pageFlag) {
          setFlag(false)
        }
      } catch (error) {
        console.error('[useRecordingStateSync] Failed to check the recording state:', error)
      }
    }
    const listeners = new ListenerSet()
    void Promise.all([
      listeners.add(recordingService.onRecordingStarted(() => void check())),
      listeners.add(recordingService.onRecordingStopped(() => void check())),
    ]).catch((error) => console.error('[useRecordingStateSync] Failed to listen for recording events:', error))
    void check()
    const timer = setInterval(() => void check(), PAGE_FLAG_SYNC_MS)
    return () => {
      alive = false
      clearInterval(timer)
      listeners.dispose()
    }
  }, [])

  return { isBackendRecording, isRecordingDisabled, setIsRecordingDisabled }
}

'use client'

import { createContext, useContext, useMemo, useState, type ReactNode } from 'react'

// The shared recording state. The core's poll and events arrive with the recording service; until then
// it reports no recording.
export interface RecordingStateValue {
  isRecording: boolean
  isPaused: boolean
  activeDuration: number | null
  setRecordingState: (state: { isRecording: boolean; isPaused?: boolean; activeDuration?: number | null }) => void
}

const RecordingStateContext = createContext<RecordingStateValue | null>(null)

export function RecordingStateProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState({ isRecording: false, isPaused: false, activeDuration: null as number | null })
  const value = useMemo<RecordingStateValue>(
    () => ({
      ...state,
      setRecordingState: (next) =>
        setState({ isRecording: next.isRecording, isPaused: !!next.isPaused, activeDuration: next.activeDuration ?? null }),
    }),
    [state],
  )
  return <RecordingStateContext.Provider value={value}>{children}</RecordingStateContext.Provider>
}

export function useRecordingState(): RecordingStateValue {
  const value = useContext(RecordingStateContext)
  if (!value) throw new Error('useRecordingState must be used within a RecordingStateProvider')
  return value
}

'use client'

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react'

import { diarizationService } from '@/services/diarizationService'

export interface ProcessingEntry {
  kind: string
  stage: string
  startedAt: number
}

interface ProcessingStatusValue {
  setStatus: (meetingId: string, kind: string, stage: string | null) => void
  getStatus: (meetingId: string | null | undefined, kind: string) => ProcessingEntry | undefined
  isBusy: (meetingId: string | null | undefined, kind: string) => boolean
}

const ProcessingStatusContext = createContext<ProcessingStatusValue | null>(null)

export function ProcessingStatusProvider({ children }: { children: ReactNode }) {
  const [entries, setEntries] = useState<Record<string, ProcessingEntry>>({})

  const setStatus = useCallback((meetingId: string, kind: string, stage: string | null) => {
    const key = `${kind}:${meetingId}`
    setEntries((old) => {
      if (stage === null) {
        if (!(key in old)) return old
        const next = { ...old }
        delete next[key]
        return next
      }
      return { ...old, [key]: { kind, stage, startedAt: old[key]?.startedAt ?? Date.now() } }
    })
  }, [])

  useEffect(() => {
    const unlisteners = [
      diarizationService.onProgress((payload) => {
        if (payload?.meetingId && payload.stage) setStatus(payload.meetingId, 'diarization', payload.stage)
      }),
      diarizationService.onComplete((payload) => {
        if (payload?.meetingId) setStatus(payload.meetingId, 'diarization', null)
      }),
      diarizationService.onFailed((payload) => {
        if (payload?.meetingId) setStatus(payload.meetingId, 'diarization', null)
      }),
    ]
    return () => unlisteners.forEach((unlisten) => unlisten())
  }, [setStatus])

  const value = useMemo<ProcessingStatusValue>(
    () => ({
      setStatus,
      getStatus: (meetingId, kind) => (meetingId ? entries[`${kind}:${meetingId}`] : undefined),
      isBusy: (meetingId, kind) => !!meetingId && `${kind}:${meetingId}` in entries,
    }),
    [entries, setStatus],
  )
  return <ProcessingStatusContext.Provider value={value}>{children}</ProcessingStatusContext.Provider>
}

export function useProcessingStatus(): ProcessingStatusValue {
  const value = useContext(ProcessingStatusContext)
  if (!value) throw new Error('useProcessingStatus must be used within a ProcessingStatusProvider')
  return value
}

'use client'

import { useEffect, useState } from 'react'

import { transcriptService } from '@/services/transcriptService'

export interface TranscriptionBacklog {
  behindSeconds: number
  waiting: number
  completed: number
  queued: number
}

const EMPTY: TranscriptionBacklog = { behindSeconds: 0, waiting: 0, completed: 0, queued: 0 }

// What the core says of the engine's backlog: how far the transcript trails the speech, and how many of the
// recording's segments are done. A new recording starts from nothing.
export function useTranscriptionBacklog(isRecording: boolean): TranscriptionBacklog {
  const [backlog, setBacklog] = useState<TranscriptionBacklog>(EMPTY)

  useEffect(() => {
    if (isRecording) setBacklog(EMPTY)
  }, [isRecording])

  useEffect(() => {
    let alive = true
    const offs: Array<() => void> = []
    const keep = (off: () => void) => (alive ? offs.push(off) : off())
    transcriptService
      .onTranscriptionLag((lag) =>
        setBacklog((now) => ({
          ...now,
          behindSeconds: Math.max(0, lag?.behind_seconds ?? 0),
          waiting: Math.max(0, lag?.segments_waiting ?? 0),
        })),
      )
      .then(keep)
      .catch((error) => console.error('[useTranscriptionBacklog] Failed to listen for transcription-lag:', error))
    transcriptService
      .onTranscriptionProgress((progress) =>
        setBacklog((now) => ({
          ...now,
          completed: progress?.chunks_completed ?? now.completed,
          queued: progress?.chunks_queued ?? now.queued,
        })),
      )
      .then(keep)
      .catch((error) => console.error('[useTranscriptionBacklog] Failed to listen for transcription-progress:', error))
    return () => {
      alive = false
      offs.forEach((off) => off())
    }
  }, [])

  return backlog
}

'use client'

import { useEffect, useState } from 'react'

import { transcriptionModelService, type ModelLoadingStatus } from '@/services/transcriptionModelService'

export type { ModelLoadingStatus }

const READY_CLEAR_MS = 1_500

// The last loading report of the transcription model; "ready" is shown briefly, then cleared.
export function useModelLoadingStatus(): ModelLoadingStatus | null {
  const [status, setStatus] = useState<ModelLoadingStatus | null>(null)
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined
    const unlisten = transcriptionModelService.onModelLoadingStatus((payload) => {
      clearTimeout(timer)
      setStatus(payload)
      if (payload?.stage === 'ready') timer = setTimeout(() => setStatus(null), READY_CLEAR_MS)
    })
    return () => {
      clearTimeout(timer)
      unlisten()
    }
  }, [])
  return status
}

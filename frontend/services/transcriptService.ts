import { invoke, listen } from '@/lib/bridge'

import type { BridgeEvent, UnlistenFn } from './coreEvents'
import type { TranscriptUpdatePayload } from './recoveryStore'

// The transcript commands and events of the running recording.

export interface TranscriptHistorySegment {
  id: string
  text: string
  audio_start_time?: number | null
  audio_end_time?: number | null
  duration?: number | null
  display_time: string
  confidence?: number | null
  sequence_id: number
  speaker?: string | null
}

export interface TranscriptionStatus {
  chunks_in_queue: number
  is_processing: boolean
  last_activity_ms: number
}

// How far the transcript trails the recording while segments wait for the engine ("transcription-lag").
export interface TranscriptionLag {
  behind_seconds: number
  segments_waiting: number
}

// The worker's count after every segment ("transcription-progress").
export interface TranscriptionProgress {
  worker_id: number
  chunks_completed: number
  chunks_queued: number
  progress_percentage: number
  message: string
}

export interface TranscriptionErrorPayload {
  error: string
  userMessage: string
  actionable: boolean
}

export const transcriptService = {
  getTranscriptHistory: () => invoke<TranscriptHistorySegment[]>('get_transcript_history'),
  getTranscriptionStatus: () => invoke<TranscriptionStatus>('get_transcription_status'),
  onTranscriptUpdate: async (handler: (update: TranscriptUpdatePayload) => void): Promise<UnlistenFn> =>
    listen<TranscriptUpdatePayload>('transcript-update', (event) => handler(event.payload)),
  onTranscriptionComplete: async (handler: (event: BridgeEvent) => void): Promise<UnlistenFn> =>
    listen('transcription-complete', handler),
  onTranscriptionLag: async (handler: (lag: TranscriptionLag) => void): Promise<UnlistenFn> =>
    listen<TranscriptionLag>('transcription-lag', (event) => handler(event.payload)),
  onTranscriptionProgress: async (handler: (progress: TranscriptionProgress) => void): Promise<UnlistenFn> =>
    listen<TranscriptionProgress>('transcription-progress', (event) => handler(event.payload)),
  onTranscriptionError: async (handler: (payload: Partial<TranscriptionErrorPayload> | null) => void): Promise<UnlistenFn> =>
    listen<TranscriptionErrorPayload>('transcription-error', (event) => handler(event.payload)),
  onTranscriptError: async (handler: (payload: unknown) => void): Promise<UnlistenFn> =>
    listen('transcript-error', (event) => handler(event.payload)),
  onModelDownloadComplete: async (handler: (modelName: string) => void): Promise<UnlistenFn> =>
    listen<{ modelName: string }>('model-download-complete', (event) => handler(event.payload?.modelName)),
  onParakeetModelDownloadComplete: async (handler: (modelName: string) => void): Promise<UnlistenFn> =>
    listen<{ modelName: string }>('parakeet-model-download-complete', (event) => handler(event.payload?.modelName)),
}

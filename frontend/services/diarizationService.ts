import { invoke } from '@/lib/bridge'

import { onPayload, type UnlistenFn } from './coreEvents'

export interface DiarizationProgress {
  meetingId?: string
  stage?: string
}

export interface DiarizationDownloadProgress {
  modelId: string
  stage?: string
  progress?: number
  downloaded_bytes?: number
  total_bytes?: number
  downloaded_mb?: number
  total_mb?: number
  speed_mbps?: number
  status?: string
}

export interface DiarizationModel {
  id: string
  display_name: string
  description: string
  size_mb: number
  is_default: boolean
  path: string
  status: { kind: 'available' | 'missing' | 'downloading' | 'error' | 'corrupted'; progress?: number; message?: string; reason?: string }
}

export const diarizationService = {
  init: () => invoke<null>('diarization_init'),
  getModels: () => invoke<DiarizationModel[]>('diarization_get_models'),
  getCurrentModel: () => invoke<string | null>('diarization_get_current_model'),
  downloadModel: (modelId: string) => invoke<null>('diarization_download_model', { modelId }),
  cancelDownload: (modelId: string) => invoke<null>('diarization_cancel_download', { modelId }),
  deleteModel: (modelId: string) => invoke<null>('diarization_delete_model', { modelId }),
  loadModel: (modelId: string) => invoke<null>('diarization_load_model', { modelId }),
  onDownloadProgress: (handler: (payload: DiarizationDownloadProgress) => void): UnlistenFn =>
    onPayload('diarization-model-download-progress', handler),
  onDownloadComplete: (handler: (payload: { modelId: string }) => void): UnlistenFn =>
    onPayload('diarization-model-download-complete', handler),
  onDownloadError: (handler: (payload: { modelId: string; error: string }) => void): UnlistenFn =>
    onPayload('diarization-model-download-error', handler),
  isEnabled: () => invoke<boolean>('diarization_is_enabled'),
  setEnabled: (enabled: boolean) => invoke<null>('diarization_set_enabled', { enabled }),
  // The key `numSpeakers` is left out when no number is known.
  runForMeeting: (meetingId: string, numSpeakers?: number) =>
    invoke<number>('diarization_run_for_meeting', numSpeakers === undefined ? { meetingId } : { meetingId, numSpeakers }),
  onProgress: (handler: (payload: DiarizationProgress | null) => void): UnlistenFn =>
    onPayload('diarization-progress', handler),
  onComplete: (handler: (payload: DiarizationProgress | null) => void): UnlistenFn =>
    onPayload('diarization-complete', handler),
  onFailed: (handler: (payload: DiarizationProgress | null) => void): UnlistenFn => onPayload('diarization-failed', handler),
}

import { invoke } from '@/lib/bridge'

import { onPayload, type UnlistenFn } from './coreEvents'

export interface WhisperModel {
  name: string
  path: string
  size_mb: number
  accuracy: string
  speed: string
  status: unknown
  description: string
}

export const whisperService = {
  init: () => invoke<null>('whisper_init'),
  getAvailableModels: () => invoke<WhisperModel[]>('whisper_get_available_models'),
  downloadModel: (modelName: string) => invoke<null>('whisper_download_model', { modelName }),
  cancelDownload: (modelName: string) => invoke<null>('whisper_cancel_download', { modelName }),
  deleteCorruptedModel: (modelName: string) => invoke<string>('whisper_delete_corrupted_model', { modelName }),
  onProgress: (handler: (payload: { modelName: string; progress: number }) => void): UnlistenFn =>
    onPayload('model-download-progress', handler),
  onComplete: (handler: (payload: { modelName: string }) => void): UnlistenFn => onPayload('model-download-complete', handler),
  onError: (handler: (payload: { modelName: string; error: string }) => void): UnlistenFn =>
    onPayload('model-download-error', handler),
}

import { onPayload, type UnlistenFn } from './coreEvents'

// Progress of the model downloads the core runs: speech models, the built-in summary model and Ollama's.

export interface ParakeetDownloadProgress {
  modelName: string
  progress?: number
  downloaded_mb?: number
  total_mb?: number
  speed_mbps?: number
  status?: string
}

export interface BuiltinDownloadProgress {
  model: string
  progress?: number
  downloaded_mb?: number
  total_mb?: number
  speed_mbps?: number
  status?: string
  error?: string
}

export const modelDownloadService = {
  onParakeetProgress: (handler: (payload: ParakeetDownloadProgress) => void): UnlistenFn =>
    onPayload('parakeet-model-download-progress', handler),
  onParakeetComplete: (handler: (payload: { modelName: string }) => void): UnlistenFn =>
    onPayload('parakeet-model-download-complete', handler),
  onParakeetError: (handler: (payload: { modelName: string; error?: string }) => void): UnlistenFn =>
    onPayload('parakeet-model-download-error', handler),
  onBuiltinProgress: (handler: (payload: BuiltinDownloadProgress) => void): UnlistenFn =>
    onPayload('builtin-ai-download-progress', handler),
  onOllamaProgress: (handler: (payload: { modelName: string; progress: number }) => void): UnlistenFn =>
    onPayload('ollama-model-download-progress', handler),
  onOllamaComplete: (handler: (payload: { modelName: string }) => void): UnlistenFn =>
    onPayload('ollama-model-download-complete', handler),
  onOllamaError: (handler: (payload: { modelName: string; error: string }) => void): UnlistenFn =>
    onPayload('ollama-model-download-error', handler),
}

import { invoke } from '@/lib/bridge'

import { invokeWithDatabase } from './coreCalls'
import { onPayload, type UnlistenFn } from './coreEvents'
import { parakeetService } from './parakeetService'

// The speech models the recording and the import can use, and whether they are ready.

export interface ListedModel {
  name: string
  size_mb: number
  status: unknown
}

export interface CustomTranscriptEndpoint {
  endpoint?: string | null
  model?: string | null
}

export interface ModelLoadingStatus {
  stage: string
  message: string
}

export const transcriptionModelService = {
  whisperHasAvailableModels: () => invoke<boolean>('whisper_has_available_models'),
  whisperGetAvailableModels: () => invoke<ListedModel[]>('whisper_get_available_models'),
  getCustomTranscriptConfig: () => invokeWithDatabase<CustomTranscriptEndpoint | null>('api_get_custom_transcript_config'),
  onModelLoadingStatus: (handler: (status: ModelLoadingStatus) => void): UnlistenFn =>
    onPayload('model-loading-status', handler),
}

// Whether the configured engine can transcribe a recording before it starts. A custom endpoint or a
// hosted provider is never checked here: the core reports its own readiness.
export async function checkTranscriptionModelReady(provider: string): Promise<boolean> {
  try {
    if (provider === 'localWhisper') return (await transcriptionModelService.whisperHasAvailableModels()) === true
    if (provider === 'parakeet') {
      await parakeetService.init()
      return (await parakeetService.hasAvailableModels()) === true
    }
    return true
  } catch (error) {
    console.error('Failed to check ' + provider + ' status:', error)
    return false
  }
}

const isDownloading = (status: unknown) =>
  status === 'Downloading' || (!!status && typeof status === 'object' && 'Downloading' in status)

export async function checkModelDownloading(provider: string): Promise<boolean> {
  try {
    const models =
      (provider === 'localWhisper'
        ? await transcriptionModelService.whisperGetAvailableModels()
        : await parakeetService.getAvailableModels()) ?? []
    return models.some((model) => isDownloading((model as { status?: unknown } | null)?.status))
  } catch {
    return false
  }
}

import { invoke } from '@/lib/bridge'

const DEFAULT_INFERENCE_URL = 'https://api.parvolen.com/v4/inference/v1'

function configuredInferenceUrl(): string {
  const fromBuild = process.env.NEXT_PUBLIC_PARVOLEN_INFERENCE_URL
  return fromBuild && fromBuild.trim() ? fromBuild : DEFAULT_INFERENCE_URL
}

export const hostedInferenceUrl = configuredInferenceUrl()
export const hostedTranscribeModel = 'parvolen-transcribe'
export const hostedSummaryModel = 'parvolen-summary'

const normalise = (url: string) => url.trim().replace(/\/+$/, '').toLowerCase()

export function isHostedInferenceUrl(url: string | null | undefined): boolean {
  if (!url) return false
  return normalise(url) === normalise(hostedInferenceUrl)
}

// Switches transcription and summaries to the hosted endpoint. Strictly in order: the first failure
// ends the sequence and reaches the caller as the core's text; saves already made stay.
export async function applyHostedPresets(): Promise<void> {
  await invoke('api_save_custom_transcript_config', {
    endpoint: hostedInferenceUrl,
    apiKey: null,
    model: hostedTranscribeModel,
    protocol: 'openai',
  })
  await invoke('api_save_transcript_config', { provider: 'customEndpoint', model: hostedTranscribeModel, apiKey: null })
  await invoke('api_save_custom_openai_config', {
    endpoint: hostedInferenceUrl,
    apiKey: null,
    model: hostedSummaryModel,
    maxTokens: null,
    temperature: null,
    topP: null,
  })
  await invoke('api_save_model_config', {
    provider: 'custom-openai',
    model: hostedSummaryModel,
    whisperModel: 'large-v3-turbo',
    apiKey: null,
    ollamaEndpoint: null,
    authToken: null,
  })
}

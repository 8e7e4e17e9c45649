import { invoke } from '@/lib/bridge'

export interface CustomTranscriptConfig {
  endpoint?: string | null
  api_key?: string | null
  model?: string | null
  protocol?: string | null
  extra_headers?: unknown
}

// The transcription choice, the custom endpoint and the vocabulary the core stores.
export const transcriptConfigService = {
  save: (provider: string, model: string, apiKey: string | null) =>
    invoke<{ status: string; message: string }>('api_save_transcript_config', { provider, model, apiKey }),
  getCustom: () => invoke<CustomTranscriptConfig | null>('api_get_custom_transcript_config'),
  saveCustom: (endpoint: string, apiKey: string | null, model: string | null, protocol: string) =>
    invoke<{ status: string; message: string }>('api_save_custom_transcript_config', { endpoint, apiKey, model, protocol }),
  getApiKey: (provider: string) => invoke<string | null>('api_get_transcript_api_key', { provider }),
  getVocabulary: () => invoke<string[]>('api_get_custom_vocabulary'),
  saveVocabulary: (terms: string[]) => invoke<string[]>('api_save_custom_vocabulary', { terms }),
}

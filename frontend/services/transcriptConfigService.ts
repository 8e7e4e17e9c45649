import { invoke } from '@/lib/bridge'

export interface CustomTranscriptConfig {
  endpoint?: string | null
  api_key?: string | null
  model?: string | null
  protocol?: string | null
  extra_headers?: unknown
}

// A transcription service of the user's own as its form holds it: empty texts for what is not given.
export interface EndpointForm {
  endpoint: string
  api_key: string
  model: string
  protocol: 'openai' | 'deepgram'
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

// Stores the endpoint and makes it the transcription choice; the model the choice was saved with. A failure
// of the second step leaves the endpoint stored.
export async function activateCustomEndpoint(form: EndpointForm): Promise<string> {
  await transcriptConfigService.saveCustom(form.endpoint, form.api_key || null, form.model || null, form.protocol)
  const model = form.model || 'custom'
  await transcriptConfigService.save('customEndpoint', model, null)
  return model
}

import { invoke } from '@/lib/bridge'

import type { CustomOpenAIConfig, SavedModelConfig } from './configService'

export interface OllamaModel {
  name: string
  id: string
  size: string
  modified?: string
}

// The language-model choice, the providers' model lists and the summary language.
export const languageModelService = {
  saveModelConfig: (config: SavedModelConfig) =>
    invoke<string>('api_save_model_config', {
      provider: config.provider,
      model: config.model,
      whisperModel: config.whisperModel,
      apiKey: config.apiKey,
      ollamaEndpoint: config.ollamaEndpoint,
    }),
  saveCustomOpenAIConfig: (config: Omit<CustomOpenAIConfig, 'displayName'>) =>
    invoke<{ status: string; message: string }>('api_save_custom_openai_config', { ...config }),
  testCustomOpenAIConnection: (endpoint: string, apiKey: string | null, model: string) =>
    invoke<{ status: string; message?: string }>('api_test_custom_openai_connection', { endpoint, apiKey, model }),
  getSummaryLanguage: () => invoke<string>('api_get_summary_language'),
  saveSummaryLanguage: (language: string) => invoke<null>('api_save_summary_language', { language }),
  getOllamaModels: (endpoint: string | null) => invoke<OllamaModel[]>('get_ollama_models', { endpoint }),
  pullOllamaModel: (modelName: string, endpoint: string | null) => invoke<null>('pull_ollama_model', { modelName, endpoint }),
  getOpenAIModels: (apiKey: string) => invoke<Array<{ id: string }>>('get_openai_models', { apiKey }),
  getAnthropicModels: (apiKey: string) => invoke<Array<{ id: string }>>('get_anthropic_models', { apiKey }),
  getGroqModels: (apiKey: string) => invoke<Array<{ id: string }>>('get_groq_models', { apiKey }),
  getOpenRouterModels: () => invoke<Array<{ id: string }>>('get_openrouter_models'),
}

export interface CustomServer {
  endpoint: string
  model: string
  apiKey: string | null
}

// A language model of the user's own (an OpenAI-compatible server) stored and made the summary choice.
export async function activateCustomServer(server: CustomServer): Promise<void> {
  await languageModelService.saveCustomOpenAIConfig({ ...server, maxTokens: null, temperature: null, topP: null })
  await languageModelService.saveModelConfig({
    provider: 'custom-openai',
    model: server.model,
    whisperModel: 'large-v3-turbo',
    apiKey: null,
    ollamaEndpoint: null,
  })
}

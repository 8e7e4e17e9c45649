import { emit, invoke } from '@/lib/bridge'

import { invokeWithDatabase } from './coreCalls'
import { onPayload, type UnlistenFn } from './coreEvents'

export interface SavedModelConfig {
  provider: string
  model: string
  whisperModel: string
  apiKey: string | null
  ollamaEndpoint: string | null
}

export interface CustomOpenAIConfig {
  endpoint: string
  apiKey: string | null
  model: string
  maxTokens: number | null
  temperature: number | null
  topP: number | null
  displayName?: string
}

export interface SavedTranscriptConfig {
  provider: string
  model: string
  apiKey: string | null
}

export interface RecordingPreferences {
  save_folder: string
  auto_save: boolean
  file_format: string
  preferred_mic_device: string | null
  preferred_system_device: string | null
  transcribe_microphone: boolean
  transcribe_system_audio: boolean
  auto_stop_on_silence: boolean
  offer_unscheduled_calls: boolean
  echo_cancellation: boolean
  system_audio_backend: string
}

export type KeyedProvider = 'claude' | 'groq' | 'openai' | 'openrouter'

// Field names that hold secrets anywhere in the model and transcription settings.
const SECRET_FIELDS = new Set(['apiKey', 'api_key', 'customOpenAIApiKey', 'authToken'])

// A copy safe for logs and events: secret fields are dropped at every depth.
export function withoutSecrets<T>(value: T): T {
  if (Array.isArray(value)) return value.map((item) => withoutSecrets(item)) as T
  if (value === null || typeof value !== 'object') return value
  const copy: Record<string, unknown> = {}
  for (const [key, field] of Object.entries(value as Record<string, unknown>)) {
    if (!SECRET_FIELDS.has(key)) copy[key] = withoutSecrets(field)
  }
  return copy as T
}

export const configService = {
  getTranscriptConfig: () => invokeWithDatabase<SavedTranscriptConfig | null>('api_get_transcript_config'),
  getModelConfig: () => invokeWithDatabase<SavedModelConfig | null>('api_get_model_config'),
  getCustomOpenAIConfig: () => invokeWithDatabase<CustomOpenAIConfig | null>('api_get_custom_openai_config'),
  getApiKey: (provider: string) => invokeWithDatabase<string | null>('api_get_api_key', { provider }),
  getRecordingPreferences: () => invoke<RecordingPreferences>('get_recording_preferences'),
  setLanguagePreference: (language: string) => invoke<null>('set_language_preference', { language }),
  setUiLocale: (locale: string) => invoke<null>('set_ui_locale', { locale }),
  getDatabaseDirectory: () => invoke<string>('get_database_directory'),
  whisperGetModelsDirectory: () => invoke<string>('whisper_get_models_directory'),
  // Tells every window that the language-model choice changed; the event never carries a key.
  announceModelConfig: (config: object) => emit('model-config-updated', withoutSecrets(config)),
  onModelConfigUpdated: <T>(handler: (config: T | null) => void): UnlistenFn => onPayload('model-config-updated', handler),
}

import { emit, invoke, invokePlugin } from '@/lib/bridge'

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

export interface NotificationSettings {
  recording_notifications: boolean
  time_based_reminders: boolean
  meeting_reminders: boolean
  respect_do_not_disturb: boolean
  notification_sound: boolean
  system_permission_granted: boolean
  consent_given: boolean
  manual_dnd_mode: boolean
  notification_preferences: {
    show_recording_started: boolean
    show_recording_stopped: boolean
    show_recording_paused: boolean
    show_recording_resumed: boolean
    show_transcription_complete: boolean
    show_meeting_reminders: boolean
    show_system_errors: boolean
    meeting_reminder_minutes: number
  }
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
  getTranscriptConfig: () => invoke<SavedTranscriptConfig | null>('api_get_transcript_config'),
  getModelConfig: () => invoke<SavedModelConfig | null>('api_get_model_config'),
  getCustomOpenAIConfig: () => invoke<CustomOpenAIConfig | null>('api_get_custom_openai_config'),
  getApiKey: (provider: string) => invoke<string | null>('api_get_api_key', { provider }),
  getRecordingPreferences: () => invoke<RecordingPreferences>('get_recording_preferences'),
  setLanguagePreference: (language: string) => invoke<null>('set_language_preference', { language }),
  setUiLocale: (locale: string) => invoke<null>('set_ui_locale', { locale }),
  diarizationIsEnabled: () => invoke<boolean>('diarization_is_enabled'),
  diarizationSetEnabled: (enabled: boolean) => invoke<null>('diarization_set_enabled', { enabled }),
  getNotificationSettings: () => invoke<NotificationSettings>('get_notification_settings'),
  setNotificationSettings: (settings: NotificationSettings) => invoke<null>('set_notification_settings', { settings }),
  getDatabaseDirectory: () => invoke<string>('get_database_directory'),
  whisperGetModelsDirectory: () => invoke<string>('whisper_get_models_directory'),
  // The window's theme from the shell; absent outside the desktop window.
  windowTheme: () => invokePlugin<'dark' | 'light'>('window', 'theme'),
  // Tells every window that the language-model choice changed; the event never carries a key.
  announceModelConfig: (config: object) => emit('model-config-updated', withoutSecrets(config)),
}

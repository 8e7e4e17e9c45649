import { invoke } from '@/lib/bridge'

import type { RecordingPreferences } from './configService'

export interface AudioBackend {
  id: string
  name: string
  description: string
}

// Where and how recordings are kept, and how system audio is captured.
export const recordingPreferencesService = {
  get: () => invoke<RecordingPreferences>('get_recording_preferences'),
  set: (preferences: RecordingPreferences) => invoke<null>('set_recording_preferences', { preferences }),
  defaultFolder: () => invoke<string>('get_default_recordings_folder_path'),
  setFolder: (folder: string) => invoke<RecordingPreferences>('set_recordings_folder', { folder }),
  openFolder: () => invoke<null>('open_recordings_folder'),
  backends: () => invoke<AudioBackend[]>('get_audio_backend_info'),
  currentBackend: () => invoke<string>('get_current_audio_backend'),
  setBackend: (backend: string) => invoke<null>('set_audio_backend', { backend }),
  echoCancellationSupported: () => invoke<boolean>('echo_cancellation_supported'),
}

import { invoke } from '@/lib/bridge'

import { onPayload, type UnlistenFn } from './coreEvents'

export interface AudioDevice {
  name: string
  device_type: 'Input' | 'Output'
}

export interface AudioLevel {
  device_name: string
  device_type?: string
  rms_level: number
  peak_level: number
  is_active: boolean
}

export const deviceService = {
  startLevelMonitoring: (deviceNames: string[]) => invoke<null>('start_audio_level_monitoring', { deviceNames }),
  stopLevelMonitoring: () => invoke<null>('stop_audio_level_monitoring'),
  onAudioLevels: (handler: (payload: { levels: AudioLevel[] }) => void): UnlistenFn => onPayload('audio-levels', handler),
  getAudioDevices: () => invoke<AudioDevice[]>('get_audio_devices'),
  // The monitor emits "audio-levels" every 100 ms until stopped; an empty list means the default microphone.
  startAudioLevelMonitoring: (deviceNames: string[]) => invoke<null>('start_audio_level_monitoring', { deviceNames }),
  stopAudioLevelMonitoring: () => invoke<null>('stop_audio_level_monitoring'),
  openSystemSettings: (preferencePane: string) => invoke<null>('open_system_settings', { preferencePane }),
  triggerMicrophonePermission: () => invoke<boolean>('trigger_microphone_permission'),
  triggerSystemAudioPermission: () => invoke<boolean>('trigger_system_audio_permission_command'),
}

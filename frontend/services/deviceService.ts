import { invoke } from '@/lib/bridge'

export interface AudioDevice {
  name: string
  device_type: 'Input' | 'Output'
}

export const deviceService = {
  getAudioDevices: () => invoke<AudioDevice[]>('get_audio_devices'),
  openSystemSettings: (preferencePane: string) => invoke<null>('open_system_settings', { preferencePane }),
}

import { invokePlugin } from '@/lib/bridge'

// Shell plug-ins the settings use: launch at login and the folder picker.
export const shellService = {
  autostartEnabled: () => invokePlugin<boolean>('autostart', 'is_enabled'),
  enableAutostart: () => invokePlugin<null>('autostart', 'enable'),
  disableAutostart: () => invokePlugin<null>('autostart', 'disable'),
  pickFolder: (title: string) => invokePlugin<string | string[] | null>('dialog', 'open', { directory: true, multiple: false, title }),
}

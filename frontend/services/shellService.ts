import { invokePlugin } from '@/lib/bridge'

// Shell plug-ins: launch at login, the folder picker and the confirm box.
export const shellService = {
  autostartEnabled: () => invokePlugin<boolean>('autostart', 'is_enabled'),
  enableAutostart: () => invokePlugin<null>('autostart', 'enable'),
  disableAutostart: () => invokePlugin<null>('autostart', 'disable'),
  confirm: (message: string, title: string, okLabel: string, cancelLabel: string) =>
    invokePlugin<boolean>('dialog', 'confirm', { message, title, kind: 'warning', okLabel, cancelLabel }),
  pickFolder: (title: string) => invokePlugin<string | string[] | null>('dialog', 'open', { directory: true, multiple: false, title }),
}

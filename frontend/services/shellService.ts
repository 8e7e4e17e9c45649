import { inDesktopWindow, invokePlugin } from '@/lib/bridge'

// Shell plug-ins: launch at login, the folder picker and the confirm box.
export const shellService = {
  autostartEnabled: () => invokePlugin<boolean>('autostart', 'is_enabled'),
  enableAutostart: () => invokePlugin<null>('autostart', 'enable'),
  disableAutostart: () => invokePlugin<null>('autostart', 'disable'),
  // In a browser the headless core has no one to show its box to; the browser asks instead.
  confirm: (message: string, title: string, okLabel: string, cancelLabel: string) =>
    inDesktopWindow()
      ? invokePlugin<boolean>('dialog', 'confirm', { message, title, kind: 'warning', okLabel, cancelLabel })
      : Promise.resolve(window.confirm(`${title}\n\n${message}`)),
  // Only the desktop window can show this computer's folders.
  canPickFolder: inDesktopWindow,
  pickFolder: (title: string) => invokePlugin<string | string[] | null>('dialog', 'open', { directory: true, multiple: false, title }),
}

import { inDesktopWindow, invoke, invokePlugin } from '@/lib/bridge'

import { onPayload, type UnlistenFn } from './coreEvents'

export type WindowTheme = 'dark' | 'light'

// The window the page runs in, as the shell's window plug-in and the application menu report it.
export const windowService = {
  // The desktop window (native dialogs, file drops, the system browser), or a browser against a headless core.
  isDesktop: inDesktopWindow,
  // The window's theme from the shell; absent outside the desktop window.
  theme: () => invokePlugin<WindowTheme>('window', 'theme'),
  onThemeChanged: (handler: () => void): UnlistenFn => onPayload('window:theme-changed', handler),
  // The operating system the shell runs on ("macos", "linux" …).
  osPlatform: () => invokePlugin<string>('os', 'platform'),
  appVersion: () => invokePlugin<string>('app', 'version'),
  openExternalUrl: (url: string) => invoke<null>('open_external_url', { url }),
  isVisible: () => invokePlugin<boolean>('window', 'is_visible'),
  isFocused: () => invokePlugin<boolean>('window', 'is_focused'),
  onDragEnter: (handler: () => void): UnlistenFn => onPayload('window:drag-enter', handler),
  onDragLeave: (handler: () => void): UnlistenFn => onPayload('window:drag-leave', handler),
  onDragDrop: (handler: (payload: { paths?: string[] } | null) => void): UnlistenFn => onPayload('window:drag-drop', handler),
  onAppNavigate: (handler: (payload: { target?: unknown } | null) => void): UnlistenFn =>
    onPayload('app-navigate', handler),
}

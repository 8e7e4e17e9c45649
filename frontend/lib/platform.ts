// Shortcut labels follow the user agent: "⌘1" on a Mac, "Ctrl+1" elsewhere.

export function isMacUserAgent(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent) {
  return /Mac|iPhone|iPad/.test(userAgent)
}

export function shortcutLabel(key: string, mac: boolean = isMacUserAgent()): string {
  return mac ? `⌘${key}` : `Ctrl+${key}`
}

export function ariaShortcut(key: string, mac: boolean = isMacUserAgent()): string {
  return `${mac ? 'Meta' : 'Control'}+${key}`
}

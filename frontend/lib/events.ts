// Window events of the interface itself (no core involved).
export const WindowEvents = {
  openCommandPalette: 'open-command-palette',
  startRecordingFromSidebar: 'start-recording-from-sidebar',
  recordCalendarEvent: 'parvolen-record-calendar-event',
  checkUpdatesFromTray: 'check-updates-from-tray',
  calendarFocus: 'calendar-focus',
} as const

export function sendWindowEvent(name: string, detail?: unknown): void {
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }))
}

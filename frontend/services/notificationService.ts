import { invoke, invokePlugin } from '@/lib/bridge'

import { windowService } from './windowService'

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

export const notificationService = {
  getSettings: () => invoke<NotificationSettings>('get_notification_settings'),
  setSettings: (settings: NotificationSettings) => invoke<null>('set_notification_settings', { settings }),
  isPermissionGranted: () => invokePlugin<boolean>('notification', 'is_permission_granted'),
  notify: (title: string, body: string) => invokePlugin<null>('notification', 'notify', { title, body }),
  requestPermission: () => invokePlugin<string>('notification', 'request_permission'),
  notifyWith: (options: { title: string; body: string; group?: string; extra?: Record<string, unknown> }) =>
    invokePlugin<null>('notification', 'notify', options),
}

// A system notification only when the user cannot see the window's own toast.
export async function notifyIfHidden(title: string, body: string): Promise<void> {
  try {
    const [visible, focused] = await Promise.all([windowService.isVisible(), windowService.isFocused()])
    if (visible && focused) return
    if (!(await notificationService.isPermissionGranted())) return
    await notificationService.notify(title, body)
  } catch (error) {
    console.warn('[RecordingPostProcessing] Notification skipped:', error)
  }
}

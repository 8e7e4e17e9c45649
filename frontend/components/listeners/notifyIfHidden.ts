import { invokePlugin } from '@/lib/bridge'

// A system notification only when the user cannot see the window's own toast.
export async function notifyIfHidden(title: string, body: string): Promise<void> {
  try {
    const [visible, focused] = await Promise.all([
      invokePlugin<boolean>('window', 'is_visible'),
      invokePlugin<boolean>('window', 'is_focused'),
    ])
    if (visible && focused) return
    if (!(await invokePlugin<boolean>('notification', 'is_permission_granted'))) return
    await invokePlugin('notification', 'notify', { title, body })
  } catch (error) {
    console.warn('[RecordingPostProcessing] Notification skipped:', error)
  }
}

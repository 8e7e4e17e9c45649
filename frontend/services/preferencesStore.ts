import { invokePlugin } from '@/lib/bridge'

// The shell's key-value store file that the recording settings share with the record page.
const FILE = 'preferences.json'
export const SHOW_RECORDING_NOTIFICATION = 'show_recording_notification'

export async function readPreference<T>(key: string): Promise<T | null> {
  const answer = await invokePlugin<{ value: T | null; exists: boolean } | null>('store', 'get', { path: FILE, key })
  return answer && answer.exists ? answer.value : null
}

export async function writePreference(key: string, value: unknown): Promise<void> {
  await invokePlugin('store', 'set', { path: FILE, key, value })
  await invokePlugin('store', 'save', { path: FILE })
}

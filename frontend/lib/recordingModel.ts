import { invoke } from '@/lib/bridge'

// Whether the configured engine can transcribe a recording before it starts. A custom endpoint or a
// hosted provider is never checked here: the core reports its own readiness.
export async function checkTranscriptionModelReady(provider: string): Promise<boolean> {
  try {
    if (provider === 'localWhisper') return (await invoke<boolean>('whisper_has_available_models')) === true
    if (provider === 'parakeet') {
      await invoke('parakeet_init')
      return (await invoke<boolean>('parakeet_has_available_models')) === true
    }
    return true
  } catch (error) {
    console.error('Failed to check ' + provider + ' status:', error)
    return false
  }
}

interface ListedModel {
  status?: unknown
}

const isDownloading = (status: unknown) =>
  status === 'Downloading' || (!!status && typeof status === 'object' && 'Downloading' in status)

export async function checkModelDownloading(provider: string): Promise<boolean> {
  try {
    const command = provider === 'localWhisper' ? 'whisper_get_available_models' : 'parakeet_get_available_models'
    const models = (await invoke<ListedModel[]>(command)) ?? []
    return models.some((model) => isDownloading(model?.status))
  } catch {
    return false
  }
}

const pad2 = (n: number) => String(n).padStart(2, '0')

// "Meeting 14_03_25_09_05_00": day, month, year, hours, minutes, seconds in local time.
export function defaultMeetingName(now: Date = new Date()): string {
  const parts = [
    now.getDate(),
    now.getMonth() + 1,
    now.getFullYear() % 100,
    now.getHours(),
    now.getMinutes(),
    now.getSeconds(),
  ]
  return 'Meeting ' + parts.map(pad2).join('_')
}

// The stop's save path: the core only makes sure its folder exists.
export function stopSavePath(appDataDir: string, now: Date = new Date()): string {
  return `${appDataDir}/recording-${now.toISOString().replace(/[:.]/g, '-')}.wav`
}

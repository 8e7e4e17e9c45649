import { invokePlugin, listen } from '@/lib/bridge'

import { windowService } from './windowService'

export interface UpdateInfo {
  available: boolean
  currentVersion: string
  version?: string
  date?: string | null
  body?: string | null
}

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

// What the updater plug-in offers, and the operation that downloads, verifies and installs it.
export interface UpdateHandle extends UpdateInfo {
  downloadAndInstall: (onEvent: (event: DownloadEvent) => void) => Promise<void>
}

const PROGRESS_EVENT = 'updater://download-progress'

export const updater = {
  async check(): Promise<UpdateHandle | null> {
    const offer = await invokePlugin<Omit<UpdateInfo, 'available'> | null>('updater', 'check')
    if (!offer) return null
    return {
      ...offer,
      available: true,
      async downloadAndInstall(onEvent) {
        const off = listen<DownloadEvent>(PROGRESS_EVENT, (e) => onEvent(e.payload))
        try {
          await invokePlugin('updater', 'download_and_install')
        } finally {
          off()
        }
      },
    }
  },
  relaunch: () => invokePlugin<null>('process', 'restart'),
}

const CHECK_INTERVAL_MS = 86_400_000

// One per window page: at most one check at a time, and an unforced one at most once a day. A check asked for
// while one runs gets that one's answer: a person who chose "Check for Updates" always hears back.
export class UpdateService {
  lastCheckTime: number | null = null
  private running: Promise<UpdateInfo> | null = null

  get updateCheckInProgress(): boolean {
    return this.running !== null
  }

  wasCheckedRecently(now = Date.now()): boolean {
    return this.lastCheckTime !== null && now - this.lastCheckTime < CHECK_INTERVAL_MS
  }

  getCurrentVersion(): Promise<string> {
    return windowService.appVersion()
  }

  async checkForUpdates(force = false): Promise<UpdateInfo> {
    if (this.running) return this.running
    if (!force && this.wasCheckedRecently()) {
      console.log('Skipping update check - checked recently')
      return { available: false, currentVersion: await this.getCurrentVersion() }
    }
    this.lastCheckTime = Date.now()
    const running = this.check()
    this.running = running
    try {
      return await running
    } finally {
      this.running = null
    }
  }

  private async check(): Promise<UpdateInfo> {
    try {
      const currentVersion = await this.getCurrentVersion()
      const update = await updater.check()
      if (!update) return { available: false, currentVersion }
      return { available: true, currentVersion, version: update.version, date: update.date, body: update.body }
    } catch (error) {
      console.error('Failed to check for updates:', error)
      throw error
    }
  }
}

export const updateService = new UpdateService()

// "0 Bytes", "1.5 KB", …
export function formatBytes(bytes: number): string {
  if (bytes === 0) return '0 Bytes'
  const units = ['Bytes', 'KB', 'MB', 'GB']
  const i = Math.min(units.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)))
  return `${Number.parseFloat((bytes / 1024 ** i).toFixed(2))} ${units[i]}`
}

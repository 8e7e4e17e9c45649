import { invoke } from '@/lib/bridge'

export const defaultParakeetModel = 'razed-azurar-pro-int8'

export interface ParakeetModelInfo {
  friendlyName: string
  icon: string
  tagline: string
}

export const parakeetModelInfo: Record<string, ParakeetModelInfo> = {
  'razed-azurar-pro-int8': {
    friendlyName: 'Razed Azurar Pro',
    icon: '✨',
    tagline: 'Real time • Fewer errors than Lightning, 25 languages • by ZadirAdara, CC BY 4.0',
  },
  'parakeet-tdt-0.6b-v3-int8': { friendlyName: 'Lightning', icon: '⚡', tagline: 'Real time • Best for speed, great accuracy' },
  'parakeet-tdt-0.6b-v2-int8': { friendlyName: 'Compact', icon: '📦', tagline: 'Real time • Smaller size' },
  'parakeet-tdt-0.6b-v3-fp32': { friendlyName: 'Precise', icon: '🎯', tagline: '20x real-time • Higher accuracy' },
  'canary-1b-v2-int8': { friendlyName: 'Precision', icon: '🎯', tagline: 'Highest accuracy • 25 European languages' },
}

export const canaryLanguages = [
  'bg', 'cs', 'da', 'de', 'el', 'en', 'es', 'et', 'fi', 'fr', 'hr', 'hu', 'it',
  'lt', 'lv', 'mt', 'nl', 'pl', 'pt', 'ro', 'ru', 'sk', 'sl', 'sv', 'uk',
] as const

export function getParakeetModelInfo(modelId: string): ParakeetModelInfo | null {
  return Object.hasOwn(parakeetModelInfo, modelId) ? parakeetModelInfo[modelId] : null
}

// Decimal units: 1500 MB is "1.5GB".
export function formatModelSize(sizeMb: number): string {
  return sizeMb >= 1000 ? `${(sizeMb / 1000).toFixed(1)}GB` : `${sizeMb}MB`
}

export function isCanaryModel(modelId: string | null | undefined): boolean {
  return !!modelId && modelId.startsWith('canary')
}

export type ParakeetModelStatus =
  | 'Available'
  | 'Missing'
  | { Downloading: { progress: number } | number }
  | { Error: string }
  | { Corrupted: { file_size: number; expected_min_size: number } }

export interface ParakeetModel {
  name: string
  path: string
  size_mb: number
  accuracy: string
  speed: string
  status: ParakeetModelStatus
  description: string
}

export const parakeetService = {
  init: () => invoke<null>('parakeet_init'),
  hasAvailableModels: () => invoke<boolean>('parakeet_has_available_models'),
  getAvailableModels: () => invoke<ParakeetModel[]>('parakeet_get_available_models'),
  downloadModel: (modelName: string) => invoke<null>('parakeet_download_model', { modelName }),
  retryDownload: (modelName: string) => invoke<null>('parakeet_retry_download', { modelName }),
  cancelDownload: (modelName: string) => invoke<null>('parakeet_cancel_download', { modelName }),
  deleteCorruptedModel: (modelName: string) => invoke<string>('parakeet_delete_corrupted_model', { modelName }),
}

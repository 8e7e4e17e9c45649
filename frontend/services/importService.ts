import { invoke } from '@/lib/bridge'

import { onPayload, type UnlistenFn } from './coreEvents'

export interface AudioFileInfo {
  path: string
  filename: string
  duration_seconds: number
  size_bytes: number
  format: string
}
export interface ImportProgress {
  stage: string
  progress_percentage: number
  message: string
}
export interface ImportResult {
  meeting_id: string
  title: string
  segments_count: number
  duration_seconds: number
}

type Choice = { language: string | null; model: string | null; provider: string | null }

// Audio files and links turned into meetings by the core's import.
export const importService = {
  selectAndValidate: () => invoke<AudioFileInfo | null>('select_and_validate_audio_command'),
  validate: (path: string) => invoke<AudioFileInfo>('validate_audio_file_command', { path }),
  startImport: (sourcePath: string, title: string, choice: Choice) =>
    invoke<null>('start_import_audio_command', { sourcePath, title, ...choice }),
  startUrlImport: (url: string, title: string | null, choice: Choice) =>
    invoke<null>('start_url_import_command', { url, title, ...choice }),
  cancel: () => invoke<null>('cancel_import_command'),
  fetchUrlTitle: (url: string) => invoke<string | null>('fetch_url_title_command', { url }),
  onProgress: (handler: (payload: ImportProgress) => void): UnlistenFn => onPayload('import-progress', handler),
  onComplete: (handler: (payload: ImportResult) => void): UnlistenFn => onPayload('import-complete', handler),
  onError: (handler: (payload: { error: string }) => void): UnlistenFn => onPayload('import-error', handler),
}

export const importableExtensions: Array<[string, string]> = [
  ['mp4', 'MP4'],
  ['m4a', 'M4A'],
  ['wav', 'WAV'],
  ['mp3', 'MP3'],
  ['flac', 'FLAC'],
  ['ogg', 'OGG'],
  ['aac', 'AAC'],
  ['mkv', 'MKV'],
  ['webm', 'WebM'],
  ['wma', 'WMA'],
]
export const formatsText = importableExtensions.map(([, name]) => name).join(', ')

export function isImportable(path: string): boolean {
  const dot = path.lastIndexOf('.')
  if (dot < 0) return false
  const extension = path.slice(dot + 1).toLowerCase()
  return importableExtensions.some(([ext]) => ext === extension)
}

// A link to import: http(s) followed by anything without white space.
export function isImportLink(text: string): boolean {
  return /^https?:\/\/\S+$/i.test(text.trim())
}

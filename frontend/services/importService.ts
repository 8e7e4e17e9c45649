import { inDesktopWindow, invoke, upload } from '@/lib/bridge'
import { chooseFile } from '@/lib/browserFiles'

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

export type UploadProgress = (received: number, total: number) => void

// A file chosen or dropped in a browser has no path the core can open: it goes to the core first. One the
// import would refuse by its name is refused before any byte is sent, in the core's words.
async function uploadAndValidate(file: File, onProgress?: UploadProgress): Promise<AudioFileInfo> {
  const dot = file.name.lastIndexOf('.')
  const extension = dot < 0 ? '' : file.name.slice(dot + 1).toLowerCase()
  if (!isImportable(file.name))
    throw `Unsupported format: .${extension}. Supported: ${importableExtensions.map(([ext]) => ext).join(', ')}`
  return importService.validate(await upload(file, onProgress))
}

// Audio files and links turned into meetings by the core's import.
export const importService = {
  // The desktop window's file dialog, or the browser's own file picker.
  selectAndValidate: async (onProgress?: UploadProgress): Promise<AudioFileInfo | null> => {
    if (inDesktopWindow()) return invoke<AudioFileInfo | null>('select_and_validate_audio_command')
    const file = await chooseFile(importableExtensions.map(([ext]) => `.${ext}`).join(','))
    return file ? uploadAndValidate(file, onProgress) : null
  },
  validate: (path: string) => invoke<AudioFileInfo>('validate_audio_file_command', { path }),
  uploadAndValidate,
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

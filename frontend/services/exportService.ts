import { inDesktopWindow, invoke, invokePlugin } from '@/lib/bridge'

export interface FileFilter {
  name: string
  extensions: string[]
}

const MEDIA_TYPES: Record<string, string> = {
  md: 'text/markdown;charset=utf-8',
  txt: 'text/plain;charset=utf-8',
  pdf: 'application/pdf',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
}

// Saving exported files: in the desktop window the shell's save dialog picks the path and the core writes the
// bytes; in a browser the browser downloads them.
export const exportService = {
  savesByDialog: inDesktopWindow,
  chooseSavePath: (defaultPath: string, filters: FileFilter[]) =>
    invokePlugin<string | null>('dialog', 'save', filters.length > 0 ? { defaultPath, filters } : { defaultPath }),
  writeFile: (path: string, bytes: Uint8Array) => invoke<null>('write_file_to_path', { path, contents: Array.from(bytes) }),
  download: (bytes: Uint8Array, fileName: string) => {
    const extension = fileName.slice(fileName.lastIndexOf('.') + 1).toLowerCase()
    const blob = new Blob([bytes as BlobPart], { type: MEDIA_TYPES[extension] ?? 'application/octet-stream' })
    const link = document.createElement('a')
    link.href = URL.createObjectURL(blob)
    link.download = fileName
    link.hidden = true
    document.body.append(link)
    link.click()
    link.remove()
    // The browser has read the address once the click's download began; a minute leaves it room.
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000)
  },
}

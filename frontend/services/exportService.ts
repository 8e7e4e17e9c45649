import { inDesktopWindow, invoke, invokePlugin } from '@/lib/bridge'

export interface FileFilter {
  name: string
  extensions: string[]
}

// What the core sets on a PDF page (api_render_pdf), in points.
export type PdfBlock =
  | { kind: 'text'; text: string; size: number; bold: boolean; indent: number; after: number }
  | { kind: 'space'; height: number }
  | { kind: 'rule' }
  | { kind: 'table'; head: string[]; rows: string[][] }

export interface RenderedPdf {
  pdf: Uint8Array
  // Characters no font of the machine draws: they print as empty boxes.
  unprintable: string[]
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
  // The core shapes and sets the text with the machine's fonts, so every script prints in both windows alike.
  renderPdf: async (blocks: PdfBlock[]): Promise<RenderedPdf> => {
    const answer = await invoke<{ pdf: number[]; unprintable: string[] }>('api_render_pdf', { blocks })
    return { pdf: Uint8Array.from(answer.pdf), unprintable: answer.unprintable }
  },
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

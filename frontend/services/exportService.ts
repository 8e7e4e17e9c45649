import { invoke, invokePlugin } from '@/lib/bridge'

export interface FileFilter {
  name: string
  extensions: string[]
}

// Saving exported files: the shell's save dialog picks the path, the core writes the bytes.
export const exportService = {
  chooseSavePath: (defaultPath: string, filters: FileFilter[]) =>
    invokePlugin<string | null>('dialog', 'save', filters.length > 0 ? { defaultPath, filters } : { defaultPath }),
  writeFile: (path: string, bytes: Uint8Array) => invoke<null>('write_file_to_path', { path, contents: Array.from(bytes) }),
}

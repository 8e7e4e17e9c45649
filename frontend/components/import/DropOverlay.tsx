'use client'

import { Upload } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'

import { betaDisabledToast, useImportDialog } from '@/contexts/ImportDialogContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { formatsText, isImportable } from '@/services/importService'
import { windowService } from '@/services/windowService'

export function DropOverlay({ visible }: { visible: boolean }) {
  if (!visible) return null
  return (
    <div className="pointer-events-none fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm">
      <div className="flex flex-col items-center gap-2 rounded-xl border-2 border-dashed border-white/80 p-10 text-white">
        <Upload className="h-8 w-8" />
        <p className="text-lg font-medium">Drop audio file to import</p>
        <p className="text-sm">{formatsText}</p>
      </div>
    </div>
  )
}

// Files dropped on the window while the main frame is shown go to the import dialog: in the desktop window
// the shell tells their paths; in a browser the page takes the drop itself (else the browser would leave the
// page to show the file) and hands the file on.
export function useFileDropImport(active: boolean): boolean {
  const { betaFeatures } = usePreferences()
  const { openImportDialog } = useImportDialog()
  const [hovering, setHovering] = useState(false)
  const live = useRef({ betaFeatures, openImportDialog })
  live.current = { betaFeatures, openImportDialog }

  useEffect(() => {
    const desktop = windowService.isDesktop()
    if (!active && desktop) return
    const enabled = () => active && live.current.betaFeatures.importAndRetranscribe === true
    const dropped = (files: Array<string | File>) => {
      setHovering(false)
      if (!enabled()) {
        betaDisabledToast()
        return
      }
      const audio = files.find((file) => isImportable(typeof file === 'string' ? file : file.name))
      if (audio) live.current.openImportDialog(audio)
      else if (files.length > 0) toast.error('Please drop an audio file', { description: `Supported formats: ${formatsText}` })
    }
    if (desktop) {
      const offs = [
        windowService.onDragEnter(() => setHovering(enabled())),
        windowService.onDragLeave(() => setHovering(false)),
        windowService.onDragDrop((payload) => dropped(payload?.paths ?? [])),
      ]
      return () => offs.forEach((off) => off())
    }
    // Only drags that carry files: text dragged between fields keeps the browser's own handling. Away from
    // the main frame a file is refused rather than shown by the browser in the page's place.
    const carriesFiles = (event: DragEvent) => event.dataTransfer?.types.includes('Files') === true
    let depth = 0
    const enter = (event: DragEvent) => {
      if (!carriesFiles(event)) return
      event.preventDefault()
      depth += 1
      if (active) setHovering(enabled())
    }
    const over = (event: DragEvent) => {
      if (!carriesFiles(event)) return
      event.preventDefault()
      if (event.dataTransfer) event.dataTransfer.dropEffect = active ? 'copy' : 'none'
    }
    const leave = (event: DragEvent) => {
      if (!carriesFiles(event)) return
      depth = Math.max(0, depth - 1)
      if (depth === 0) setHovering(false)
    }
    const drop = (event: DragEvent) => {
      if (!carriesFiles(event)) return
      event.preventDefault()
      depth = 0
      if (active) dropped(Array.from(event.dataTransfer?.files ?? []))
    }
    const listeners = [
      ['dragenter', enter],
      ['dragover', over],
      ['dragleave', leave],
      ['drop', drop],
    ] as const
    listeners.forEach(([name, listener]) => window.addEventListener(name, listener))
    return () => listeners.forEach(([name, listener]) => window.removeEventListener(name, listener))
  }, [active])
  return hovering
}

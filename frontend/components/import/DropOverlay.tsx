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

// Files dropped on the window while the main frame is shown go to the import dialog.
export function useFileDropImport(active: boolean): boolean {
  const { betaFeatures } = usePreferences()
  const { openImportDialog } = useImportDialog()
  const [hovering, setHovering] = useState(false)
  const live = useRef({ betaFeatures, openImportDialog })
  live.current = { betaFeatures, openImportDialog }

  useEffect(() => {
    if (!active) return
    const enabled = () => live.current.betaFeatures.importAndRetranscribe === true
    const offs = [
      windowService.onDragEnter(() => setHovering(enabled())),
      windowService.onDragLeave(() => setHovering(false)),
      windowService.onDragDrop((payload) => {
        setHovering(false)
        const paths = payload?.paths ?? []
        if (!enabled()) {
          betaDisabledToast()
          return
        }
        const audio = paths.find(isImportable)
        if (audio) live.current.openImportDialog(audio)
        else if (paths.length > 0) toast.error('Please drop an audio file', { description: `Supported formats: ${formatsText}` })
      }),
    ]
    return () => offs.forEach((off) => off())
  }, [active])
  return hovering
}

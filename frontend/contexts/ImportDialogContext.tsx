'use client'

import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react'
import { toast } from 'sonner'

import { usePreferences } from '@/contexts/PreferencesContext'

export interface ImportDialogValue {
  isOpen: boolean
  // A path from the desktop window's drop, or a file dropped in a browser.
  preselectedFile: string | File | null
  // Counts the files handed over, so the open dialog takes each new one, even the same path dropped again.
  preselectedSerial: number
  openImportDialog: (file?: string | File | null) => void
  closeImportDialog: () => void
}

const ImportDialogContext = createContext<ImportDialogValue | null>(null)

export function betaDisabledToast() {
  toast.error('Beta feature disabled', {
    description: 'Enable "Import Audio & Retranscribe" in Settings > Beta to use this feature.',
  })
}

export function ImportDialogProvider({ children }: { children: ReactNode }) {
  const { betaFeatures } = usePreferences()
  const [isOpen, setIsOpen] = useState(false)
  const [preselected, setPreselected] = useState<{ file: string | File | null; serial: number }>({ file: null, serial: 0 })
  const enabled = betaFeatures.importAndRetranscribe === true
  const openImportDialog = useCallback(
    (file?: string | File | null) => {
      if (!enabled) {
        betaDisabledToast()
        return
      }
      setPreselected((old) => ({ file: file ?? null, serial: old.serial + 1 }))
      setIsOpen(true)
    },
    [enabled],
  )
  const closeImportDialog = useCallback(() => {
    setIsOpen(false)
    setPreselected((old) => ({ file: null, serial: old.serial }))
  }, [])
  const value = useMemo(
    () => ({ isOpen, preselectedFile: preselected.file, preselectedSerial: preselected.serial, openImportDialog, closeImportDialog }),
    [isOpen, preselected, openImportDialog, closeImportDialog],
  )
  return <ImportDialogContext.Provider value={value}>{children}</ImportDialogContext.Provider>
}

export function useImportDialog(): ImportDialogValue {
  const value = useContext(ImportDialogContext)
  if (!value) throw new Error('useImportDialog must be used within ImportDialogProvider')
  return value
}

'use client'

import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react'
import { toast } from 'sonner'

import { usePreferences } from '@/contexts/PreferencesContext'

export interface ImportDialogValue {
  isOpen: boolean
  // A path from the desktop window's drop, or a file dropped in a browser.
  preselectedFile: string | File | null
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
  const [preselectedFile, setPreselectedFile] = useState<string | File | null>(null)
  const enabled = betaFeatures.importAndRetranscribe === true
  const openImportDialog = useCallback(
    (file?: string | File | null) => {
      if (!enabled) {
        betaDisabledToast()
        return
      }
      setPreselectedFile(file ?? null)
      setIsOpen(true)
    },
    [enabled],
  )
  const closeImportDialog = useCallback(() => {
    setIsOpen(false)
    setPreselectedFile(null)
  }, [])
  const value = useMemo(
    () => ({ isOpen, preselectedFile, openImportDialog, closeImportDialog }),
    [isOpen, preselectedFile, openImportDialog, closeImportDialog],
  )
  return <ImportDialogContext.Provider value={value}>{children}</ImportDialogContext.Provider>
}

export function useImportDialog(): ImportDialogValue {
  const value = useContext(ImportDialogContext)
  if (!value) throw new Error('useImportDialog must be used within ImportDialogProvider')
  return value
}

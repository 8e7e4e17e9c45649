'use client'

import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react'

export interface ImportDialogValue {
  isOpen: boolean
  preselectedFile: string | null
  openImportDialog: (filePath?: string | null) => void
  closeImportDialog: () => void
}

const ImportDialogContext = createContext<ImportDialogValue | null>(null)

export function ImportDialogProvider({ children }: { children: ReactNode }) {
  const [isOpen, setIsOpen] = useState(false)
  const [preselectedFile, setPreselectedFile] = useState<string | null>(null)
  const openImportDialog = useCallback((filePath?: string | null) => {
    setPreselectedFile(filePath ?? null)
    setIsOpen(true)
  }, [])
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
  if (!value) throw new Error('useImportDialog must be used within an ImportDialogProvider')
  return value
}

'use client'

import { createContext, useContext, useMemo, useState, type ReactNode } from 'react'

// Update checks and the About dialog's open state.
export interface UpdateValue {
  aboutOpen: boolean
  setAboutOpen: (open: boolean) => void
}

const UpdateContext = createContext<UpdateValue | null>(null)

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [aboutOpen, setAboutOpen] = useState(false)
  const value = useMemo(() => ({ aboutOpen, setAboutOpen }), [aboutOpen])
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>
}

export function useUpdate(): UpdateValue {
  const value = useContext(UpdateContext)
  if (!value) throw new Error('useUpdate must be used within an UpdateProvider')
  return value
}

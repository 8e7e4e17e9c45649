'use client'

import { createContext, useContext, type ReactNode } from 'react'

// The live transcript of the running recording; filled in together with the record page.
export type TranscriptValue = Record<string, never>

const TranscriptContext = createContext<TranscriptValue | null>(null)

export function TranscriptProvider({ children }: { children: ReactNode }) {
  return <TranscriptContext.Provider value={{}}>{children}</TranscriptContext.Provider>
}

export function useTranscripts(): TranscriptValue {
  const value = useContext(TranscriptContext)
  if (!value) throw new Error('useTranscripts must be used within a TranscriptProvider')
  return value
}

'use client'

// Overlays and listeners whose behaviour arrives with their own pages. Each has its fixed place in the
// frame already, so filling one in changes nothing around it.

export function ModelDownloadToasts() {
  return null
}

export function DictationToasts() {
  return null
}

export function RecordingPostProcessing({ children }: { children: React.ReactNode }) {
  return <>{children}</>
}

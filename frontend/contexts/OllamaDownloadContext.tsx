'use client'

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react'
import { toast } from 'sonner'

import type { UnlistenFn } from '@/services/coreEvents'
import { modelDownloadService } from '@/services/modelDownloadService'

interface OllamaDownloadValue {
  downloadProgress: Map<string, number>
  downloadingModels: Set<string>
  isDownloading: (name: string) => boolean
  getProgress: (name: string) => number | undefined
}

const OllamaDownloadContext = createContext<OllamaDownloadValue | null>(null)
const TAG = '[OllamaDownloadContext]'

export function OllamaDownloadProvider({ children }: { children: ReactNode }) {
  const [downloadProgress, setDownloadProgress] = useState<Map<string, number>>(() => new Map())
  const [downloadingModels, setDownloadingModels] = useState<Set<string>>(() => new Set())

  useEffect(() => {
    // Both collections are replaced, never changed in place, so that readers re-render.
    const forget = (name: string) => {
      setDownloadProgress((old) => {
        const next = new Map(old)
        next.delete(name)
        return next
      })
      setDownloadingModels((old) => {
        const next = new Set(old)
        next.delete(name)
        return next
      })
    }
    const unlisteners: UnlistenFn[] = []
    console.log(TAG, 'Setting up event listeners')
    try {
      unlisteners.push(
        modelDownloadService.onOllamaProgress((payload) => {
          const { modelName, progress } = payload
          console.log(TAG, `Progress for ${modelName}: ${progress}%`)
          setDownloadProgress((old) => new Map(old).set(modelName, progress))
          setDownloadingModels((old) => (old.has(modelName) ? old : new Set(old).add(modelName)))
        }),
      )
      unlisteners.push(
        modelDownloadService.onOllamaComplete((payload) => {
          console.log(TAG, `Download complete: ${payload.modelName}`)
          toast.success(`Model ${payload.modelName} downloaded!`, {
            description: 'Model is now ready to use',
            duration: 4000,
          })
          forget(payload.modelName)
        }),
      )
      unlisteners.push(
        modelDownloadService.onOllamaError((payload) => {
          console.error(TAG, `Download failed for ${payload.modelName}:`, payload.error)
          toast.error(`Download failed: ${payload.modelName}`, { description: payload.error, duration: 6000 })
          forget(payload.modelName)
        }),
      )
      console.log(TAG, 'Event listeners set up successfully')
    } catch (error) {
      console.error(TAG, 'Failed to set up event listeners:', error)
    }
    return () => {
      console.log(TAG, 'Cleaning up event listeners')
      unlisteners.forEach((unlisten) => unlisten())
    }
  }, [])

  const isDownloading = useCallback((name: string) => downloadingModels.has(name), [downloadingModels])
  const getProgress = useCallback((name: string) => downloadProgress.get(name), [downloadProgress])
  const value = useMemo(
    () => ({ downloadProgress, downloadingModels, isDownloading, getProgress }),
    [downloadProgress, downloadingModels, isDownloading, getProgress],
  )
  return <OllamaDownloadContext.Provider value={value}>{children}</OllamaDownloadContext.Provider>
}

export function useOllamaDownload(): OllamaDownloadValue {
  const value = useContext(OllamaDownloadContext)
  if (!value) throw new Error('useOllamaDownload must be used within an OllamaDownloadProvider')
  return value
}

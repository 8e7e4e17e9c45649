'use client'

import { useCallback, useRef, useState } from 'react'

import { parakeetService } from '@/services/parakeetService'
import { transcriptionModelService } from '@/services/transcriptionModelService'

export interface TranscriptionModelOption {
  provider: 'whisper' | 'parakeet' | 'customEndpoint'
  name: string
  displayName: string
  size_mb: number
}

export const optionKey = (option: TranscriptionModelOption) => `${option.provider}:${option.name}`

function hostOf(endpoint: string): string {
  try {
    return new URL(endpoint).host
  } catch {
    return endpoint
  }
}

function matches(option: TranscriptionModelOption, choice: { provider: string; model: string }): boolean {
  if (choice.provider === 'localWhisper') return option.provider === 'whisper' && option.name === choice.model
  if (choice.provider === 'parakeet') return option.provider === 'parakeet' && option.name === choice.model
  if (choice.provider === 'customEndpoint') return option.provider === 'customEndpoint'
  return false
}

// The models ready for one import or re-transcription, preselecting the saved choice. Saves nothing.
export function useTranscriptionModelOptions(choice?: { provider: string; model: string } | null) {
  const [availableModels, setAvailableModels] = useState<TranscriptionModelOption[]>([])
  const [selectedModelKey, setSelectedKey] = useState('')
  const [loadingModels, setLoadingModels] = useState(false)
  const userChose = useRef(false)

  const setSelectedModelKey = useCallback((key: string) => {
    userChose.current = true
    setSelectedKey(key)
  }, [])

  const resetSelection = useCallback(() => {
    userChose.current = false
  }, [])

  const provider = choice?.provider
  const model = choice?.model

  const fetchModels = useCallback(async () => {
    setLoadingModels(true)
    const options: TranscriptionModelOption[] = []
    try {
      for (const m of (await transcriptionModelService.whisperGetAvailableModels()) ?? []) {
        if (m.status === 'Available')
          options.push({ provider: 'whisper', name: m.name, displayName: `🏠 Whisper: ${m.name}`, size_mb: m.size_mb })
      }
    } catch (error) {
      console.error('Failed to fetch Whisper models:', error)
    }
    try {
      for (const m of (await parakeetService.getAvailableModels()) ?? []) {
        if (m.status === 'Available')
          options.push({ provider: 'parakeet', name: m.name, displayName: `⚡ Parakeet: ${m.name}`, size_mb: m.size_mb })
      }
    } catch (error) {
      console.error('Failed to fetch Parakeet models:', error)
    }
    try {
      const custom = await transcriptionModelService.getCustomTranscriptConfig()
      if (custom?.endpoint) {
        const host = hostOf(custom.endpoint)
        options.push({
          provider: 'customEndpoint',
          name: custom.model || 'custom',
          displayName: custom.model ? `☁️ ${host}: ${custom.model}` : `☁️ ${host}`,
          size_mb: 0,
        })
      }
    } catch (error) {
      console.error('Failed to fetch the custom transcription endpoint:', error)
    }
    setAvailableModels(options)
    if (!userChose.current && options.length > 0) {
      const saved = provider ? options.find((o) => matches(o, { provider, model: model ?? '' })) : undefined
      setSelectedKey(optionKey(saved ?? options[0]))
    }
    setLoadingModels(false)
  }, [provider, model])

  return { availableModels, selectedModelKey, setSelectedModelKey, loadingModels, fetchModels, resetSelection }
}

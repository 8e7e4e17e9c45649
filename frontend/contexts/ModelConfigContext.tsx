'use client'

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react'

import { readJson, writeStorage } from '@/lib/storage'
import { configService, type KeyedProvider } from '@/services/configService'
import { defaultParakeetModel } from '@/services/parakeetService'

export interface ModelConfig {
  provider: string
  model: string
  whisperModel: string
  ollamaEndpoint?: string | null
  customOpenAIEndpoint?: string
  customOpenAIModel?: string
  customOpenAIApiKey?: string | null
  maxTokens?: number | null
  temperature?: number | null
  topP?: number | null
  apiKey?: string | null
}

export interface TranscriptModelConfig {
  provider: string
  model: string
  apiKey: string | null
}

export type ProviderApiKeys = Record<KeyedProvider, string | null>

export interface ModelConfigValue {
  modelConfig: ModelConfig
  setModelConfig: (config: ModelConfig | ((old: ModelConfig) => ModelConfig)) => void
  providerApiKeys: ProviderApiKeys
  updateProviderApiKey: (provider: KeyedProvider, key: string | null) => void
  transcriptModelConfig: TranscriptModelConfig
  setTranscriptModelConfig: (config: TranscriptModelConfig) => void
}

export const DEFAULT_MODEL_CONFIG: ModelConfig = {
  provider: 'ollama',
  model: 'gemma4:e4b',
  whisperModel: 'large-v3-turbo',
  ollamaEndpoint: null,
}
const KEYED_PROVIDERS: KeyedProvider[] = ['claude', 'groq', 'openai', 'openrouter']

export const ModelConfigContext = createContext<ModelConfigValue | null>(null)

function recordProviderModel(provider: string, model: string) {
  const map = readJson<Record<string, string>>('local', 'providerModelMap')
  const next = map && typeof map === 'object' && !Array.isArray(map) ? { ...map } : {}
  next[provider] = model
  writeStorage('local', 'providerModelMap', JSON.stringify(next))
}

// The language-model and transcription-model choices the core stores, with the providers' keys.
export function ModelConfigProvider({ children }: { children: ReactNode }) {
  const [modelConfig, setModelConfig] = useState<ModelConfig>(DEFAULT_MODEL_CONFIG)
  const [providerApiKeys, setProviderApiKeys] = useState<ProviderApiKeys>({
    claude: null,
    groq: null,
    openai: null,
    openrouter: null,
  })
  const [transcriptModelConfig, setTranscriptModelConfig] = useState<TranscriptModelConfig>({
    provider: 'parakeet',
    model: defaultParakeetModel,
    apiKey: null,
  })

  useEffect(() => {
    let alive = true

    configService
      .getTranscriptConfig()
      .then((answer) => {
        if (!alive || !answer) return
        setTranscriptModelConfig({
          provider: answer.provider || 'parakeet',
          model: answer.model || defaultParakeetModel,
          apiKey: answer.apiKey ?? null,
        })
      })
      .catch((error) => console.error('Failed to load transcript config:', error))

    void (async () => {
      try {
        const answer = await configService.getModelConfig()
        if (!alive || !answer?.provider) return
        if (answer.provider === 'custom-openai') {
          try {
            const custom = await configService.getCustomOpenAIConfig()
            if (!alive) return
            if (custom) {
              const model = custom.model || answer.model || ''
              setModelConfig((old) => ({
                ...old,
                provider: answer.provider,
                model: model || old.model,
                whisperModel: answer.whisperModel || old.whisperModel,
                customOpenAIEndpoint: custom.endpoint,
                customOpenAIModel: custom.model,
                customOpenAIApiKey: custom.apiKey,
                maxTokens: custom.maxTokens,
                temperature: custom.temperature,
                topP: custom.topP,
              }))
              if (model) recordProviderModel('custom-openai', model)
              return
            }
          } catch (error) {
            console.error('Failed to load custom OpenAI config:', error)
          }
        }
        setModelConfig((old) => ({
          ...old,
          provider: answer.provider,
          model: answer.model || old.model,
          whisperModel: answer.whisperModel || old.whisperModel,
          ollamaEndpoint: answer.ollamaEndpoint,
        }))
        if (answer.model) recordProviderModel(answer.provider, answer.model)
      } catch (error) {
        console.error('Failed to load model config:', error)
      }
    })()

    void Promise.all(
      KEYED_PROVIDERS.map((provider) => configService.getApiKey(provider).catch(() => null)),
    ).then((keys) => {
      if (!alive) return
      setProviderApiKeys({ claude: keys[0], groq: keys[1], openai: keys[2], openrouter: keys[3] })
    })

    return () => {
      alive = false
    }
  }, [])

  useEffect(
    () =>
      // The event never carries a key: the keys this window holds stay.
      configService.onModelConfigUpdated<ModelConfig>((payload) => {
        if (!payload) return
        setModelConfig((old) => ({
          ...payload,
          apiKey: payload.provider === old.provider ? old.apiKey : undefined,
          customOpenAIApiKey: payload.provider === old.provider ? old.customOpenAIApiKey : undefined,
        }))
      }),
    [],
  )

  const updateProviderApiKey = useCallback((provider: KeyedProvider, key: string | null) => {
    setProviderApiKeys((old) => ({ ...old, [provider]: key }))
  }, [])

  const value = useMemo<ModelConfigValue>(
    () => ({
      modelConfig,
      setModelConfig,
      providerApiKeys,
      updateProviderApiKey,
      transcriptModelConfig,
      setTranscriptModelConfig,
    }),
    [modelConfig, providerApiKeys, updateProviderApiKey, transcriptModelConfig],
  )
  return <ModelConfigContext.Provider value={value}>{children}</ModelConfigContext.Provider>
}

export function useModelConfig(): ModelConfigValue {
  const value = useContext(ModelConfigContext)
  if (!value) throw new Error('useModelConfig must be used within a ModelConfigProvider')
  return value
}

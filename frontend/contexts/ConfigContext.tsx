'use client'

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'

import i18n from '@/i18n'
import { listen } from '@/lib/bridge'
import { readJson, readStorage, removeStorage, writeStorage } from '@/lib/storage'
import { configService, type KeyedProvider, type NotificationSettings } from '@/services/configService'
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

export interface SelectedDevices {
  micDevice: string | null
  systemDevice: string | null
}

export type ThemeMode = 'system' | 'light' | 'dark'
export type ResolvedTheme = 'dark' | 'light'
export type ProviderApiKeys = Record<KeyedProvider, string | null>
export type BetaFeatures = Record<string, boolean>
export interface StorageLocations {
  database: string
  models: string
  recordings: string
}
export interface SpeakerNames {
  you: string
  remote: string
}

export interface ConfigValue {
  modelConfig: ModelConfig
  setModelConfig: (config: ModelConfig | ((old: ModelConfig) => ModelConfig)) => void
  isAutoSummary: boolean
  toggleIsAutoSummary: (value: boolean) => void
  providerApiKeys: ProviderApiKeys
  updateProviderApiKey: (provider: KeyedProvider, key: string | null) => void
  transcriptModelConfig: TranscriptModelConfig
  setTranscriptModelConfig: (config: TranscriptModelConfig) => void
  selectedDevices: SelectedDevices
  selectedLanguage: string
  setSelectedLanguage: (code: string) => void
  showConfidenceIndicator: boolean
  toggleConfidenceIndicator: (value: boolean) => void
  themeMode: ThemeMode
  setThemeMode: (mode: ThemeMode) => void
  resolvedTheme: ResolvedTheme
  betaFeatures: BetaFeatures
  toggleBetaFeature: (feature: string, value: boolean) => void
  notificationSettings: NotificationSettings | null
  storageLocations: StorageLocations | null
  isLoadingPreferences: boolean
  loadPreferences: () => Promise<void>
  updateNotificationSettings: (settings: NotificationSettings) => Promise<void>
  speakerNames: SpeakerNames
  setSpeakerNames: (names: SpeakerNames) => void
  diarizationEnabled: boolean
  setDiarizationEnabled: (value: boolean) => void
  expectedSpeakerCount: number | null
  setExpectedSpeakerCount: (value: number | null) => void
}

export const DEFAULT_MODEL_CONFIG: ModelConfig = {
  provider: 'ollama',
  model: 'gemma4:e4b',
  whisperModel: 'large-v3-turbo',
  ollamaEndpoint: null,
}
const DEFAULT_BETA_FEATURES: BetaFeatures = { importAndRetranscribe: true }
const KEYED_PROVIDERS: KeyedProvider[] = ['claude', 'groq', 'openai', 'openrouter']

const ConfigContext = createContext<ConfigValue | null>(null)

export function parseExpectedSpeakerCount(text: string | null): number | null {
  if (text === null || !/^\d+$/.test(text.trim())) return null
  const count = Number(text.trim())
  return count >= 1 && count <= 20 ? count : null
}

function storedThemeMode(): ThemeMode {
  const stored = readStorage('local', 'themeMode')
  return stored === 'light' || stored === 'dark' || stored === 'system' ? stored : 'system'
}

function storedBetaFeatures(): BetaFeatures {
  try {
    if (typeof window === 'undefined') return { ...DEFAULT_BETA_FEATURES }
    const text = window.localStorage.getItem('betaFeatures')
    if (!text) return { ...DEFAULT_BETA_FEATURES }
    const parsed: unknown = JSON.parse(text)
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return { ...DEFAULT_BETA_FEATURES }
    return { ...DEFAULT_BETA_FEATURES, ...(parsed as BetaFeatures) }
  } catch (error) {
    console.error('[BetaFeatures] Failed to read beta features:', error)
    return { ...DEFAULT_BETA_FEATURES }
  }
}

function defaultSpeakerNames(): SpeakerNames {
  if (!i18n.isInitialized) return { you: 'You', remote: 'Remote' }
  return { you: i18n.t('preferences.defaultYou', 'You'), remote: i18n.t('preferences.defaultRemote', 'Remote') }
}

function storedSpeakerNames(): SpeakerNames {
  const stored = readJson<Partial<SpeakerNames>>('local', 'speakerNames')
  const base = defaultSpeakerNames()
  return stored && typeof stored === 'object' && !Array.isArray(stored) ? { ...base, ...stored } : base
}

function recordProviderModel(provider: string, model: string) {
  const map = readJson<Record<string, string>>('local', 'providerModelMap')
  const next = map && typeof map === 'object' && !Array.isArray(map) ? { ...map } : {}
  next[provider] = model
  writeStorage('local', 'providerModelMap', JSON.stringify(next))
}

function mediaQueryTheme(): ResolvedTheme {
  if (typeof window === 'undefined' || !window.matchMedia) return 'light'
  return window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'
}

function insideShell(): boolean {
  return typeof window !== 'undefined' && !!window.__PARVOLEN__
}

async function systemTheme(): Promise<ResolvedTheme> {
  if (insideShell()) {
    try {
      return (await configService.windowTheme()) === 'dark' ? 'dark' : 'light'
    } catch (error) {
      console.warn('Failed to read the window theme:', error)
    }
  }
  return mediaQueryTheme()
}

export function ConfigProvider({ children }: { children: ReactNode }) {
  const [modelConfig, setModelConfig] = useState<ModelConfig>(DEFAULT_MODEL_CONFIG)
  const [isAutoSummary, setIsAutoSummary] = useState(() => readStorage('local', 'isAutoSummary') === 'true')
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
  const [selectedDevices, setSelectedDevices] = useState<SelectedDevices>({ micDevice: null, systemDevice: null })
  const [selectedLanguage, setSelectedLanguageState] = useState(() => readStorage('local', 'primaryLanguage') ?? 'auto')
  const [showConfidenceIndicator, setShowConfidenceIndicator] = useState(() => {
    const stored = readStorage('local', 'showConfidenceIndicator')
    return stored === null || stored === 'true'
  })
  const [themeMode, setThemeModeState] = useState<ThemeMode>(storedThemeMode)
  const [resolvedTheme, setResolvedTheme] = useState<ResolvedTheme>(mediaQueryTheme)
  const [betaFeatures, setBetaFeatures] = useState<BetaFeatures>(storedBetaFeatures)
  const [notificationSettings, setNotificationSettings] = useState<NotificationSettings | null>(null)
  const [storageLocations, setStorageLocations] = useState<StorageLocations | null>(null)
  const [isLoadingPreferences, setIsLoadingPreferences] = useState(false)
  const [speakerNames, setSpeakerNamesState] = useState<SpeakerNames>(storedSpeakerNames)
  const [diarizationEnabled, setDiarizationEnabledState] = useState(false)
  const [expectedSpeakerCount, setExpectedSpeakerCountState] = useState<number | null>(() =>
    parseExpectedSpeakerCount(readStorage('local', 'expectedSpeakerCount')),
  )

  // Outside the rendered state so that calls in the same moment see them.
  const preferencesLoaded = useRef(false)
  const preferencesLoading = useRef(false)
  const languageAtMount = useRef(selectedLanguage)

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

    configService
      .setLanguagePreference(languageAtMount.current)
      .catch((error) => console.error('Failed to set language preference:', error))

    const sendLocale = (language?: string) =>
      configService.setUiLocale(language || 'en').catch((error) => console.error('Failed to set UI locale:', error))
    void sendLocale(i18n.language)
    i18n.on('languageChanged', sendLocale)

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

    configService
      .getRecordingPreferences()
      .then((prefs) => {
        if (!alive) return
        if (prefs?.preferred_mic_device || prefs?.preferred_system_device) {
          setSelectedDevices({
            micDevice: prefs.preferred_mic_device ?? null,
            systemDevice: prefs.preferred_system_device ?? null,
          })
        }
      })
      .catch((error) => console.info('No recording preferences loaded:', error))

    configService
      .diarizationIsEnabled()
      .then((enabled) => alive && setDiarizationEnabledState(!!enabled))
      .catch(() => alive && setDiarizationEnabledState(false))

    return () => {
      alive = false
      i18n.off('languageChanged', sendLocale)
    }
  }, [])

  useEffect(
    () =>
      listen<ModelConfig>('model-config-updated', ({ payload }) => {
        if (!payload) return
        setModelConfig(payload)
        if (payload.apiKey && payload.provider !== 'custom-openai' && KEYED_PROVIDERS.includes(payload.provider as KeyedProvider)) {
          setProviderApiKeys((old) => ({ ...old, [payload.provider]: payload.apiKey ?? null }))
        }
      }),
    [],
  )

  // Theme: resolve at mount and on every mode change; follow the system only in "system" mode.
  useEffect(() => {
    let alive = true
    const apply = async () => {
      const system = await systemTheme()
      if (!alive) return
      const resolved: ResolvedTheme = themeMode === 'dark' || (themeMode === 'system' && system === 'dark') ? 'dark' : 'light'
      setResolvedTheme(resolved)
      document.documentElement.classList.toggle('dark', resolved === 'dark')
    }
    void apply()
    if (themeMode !== 'system') {
      return () => {
        alive = false
      }
    }
    const media = window.matchMedia?.('(prefers-color-scheme: dark)')
    const onChange = () => void apply()
    media?.addEventListener?.('change', onChange)
    const unlisten = insideShell() ? listen('window:theme-changed', onChange) : undefined
    return () => {
      alive = false
      media?.removeEventListener?.('change', onChange)
      unlisten?.()
    }
  }, [themeMode])

  const toggleIsAutoSummary = useCallback((value: boolean) => {
    setIsAutoSummary(value)
    writeStorage('local', 'isAutoSummary', String(value))
  }, [])

  const updateProviderApiKey = useCallback((provider: KeyedProvider, key: string | null) => {
    setProviderApiKeys((old) => ({ ...old, [provider]: key }))
  }, [])

  const setSelectedLanguage = useCallback((code: string) => {
    setSelectedLanguageState(code)
    writeStorage('local', 'primaryLanguage', code)
    configService.setLanguagePreference(code).catch((error) => console.error('Failed to set language preference:', error))
  }, [])

  const toggleConfidenceIndicator = useCallback((value: boolean) => {
    setShowConfidenceIndicator(value)
    writeStorage('local', 'showConfidenceIndicator', String(value))
  }, [])

  const setThemeMode = useCallback((mode: ThemeMode) => {
    setThemeModeState(mode)
    writeStorage('local', 'themeMode', mode)
  }, [])

  const toggleBetaFeature = useCallback((feature: string, value: boolean) => {
    setBetaFeatures((old) => {
      const next = { ...old, [feature]: value }
      try {
        window.localStorage.setItem('betaFeatures', JSON.stringify(next))
      } catch (error) {
        console.error('[BetaFeatures] Failed to store beta features:', error)
      }
      return next
    })
  }, [])

  const loadPreferences = useCallback(async () => {
    if (preferencesLoaded.current || preferencesLoading.current) return
    preferencesLoading.current = true
    setIsLoadingPreferences(true)
    try {
      try {
        setNotificationSettings(await configService.getNotificationSettings())
      } catch (error) {
        console.error('Failed to load notification settings:', error)
        setNotificationSettings(null)
      }
      try {
        const [database, models, prefs] = await Promise.all([
          configService.getDatabaseDirectory(),
          configService.whisperGetModelsDirectory(),
          configService.getRecordingPreferences(),
        ])
        setStorageLocations({ database, models, recordings: prefs.save_folder })
        preferencesLoaded.current = true
      } catch (error) {
        console.error('Failed to load storage locations:', error)
      }
    } finally {
      preferencesLoading.current = false
      setIsLoadingPreferences(false)
    }
  }, [])

  const updateNotificationSettings = useCallback(async (settings: NotificationSettings) => {
    try {
      await configService.setNotificationSettings(settings)
    } catch (error) {
      console.error('Failed to save notification settings:', error)
      throw error
    }
    setNotificationSettings(settings)
  }, [])

  const setSpeakerNames = useCallback((names: SpeakerNames) => {
    setSpeakerNamesState(names)
    writeStorage('local', 'speakerNames', JSON.stringify(names))
  }, [])

  const setDiarizationEnabled = useCallback((value: boolean) => {
    setDiarizationEnabledState(value)
    configService.diarizationSetEnabled(value).catch((error) => {
      console.error('Failed to save speaker recognition setting:', error)
      setDiarizationEnabledState(!value)
    })
  }, [])

  const setExpectedSpeakerCount = useCallback((value: number | null) => {
    setExpectedSpeakerCountState(value)
    if (value === null) removeStorage('local', 'expectedSpeakerCount')
    else writeStorage('local', 'expectedSpeakerCount', String(value))
  }, [])

  const value = useMemo<ConfigValue>(
    () => ({
      modelConfig,
      setModelConfig,
      isAutoSummary,
      toggleIsAutoSummary,
      providerApiKeys,
      updateProviderApiKey,
      transcriptModelConfig,
      setTranscriptModelConfig,
      selectedDevices,
      selectedLanguage,
      setSelectedLanguage,
      showConfidenceIndicator,
      toggleConfidenceIndicator,
      themeMode,
      setThemeMode,
      resolvedTheme,
      betaFeatures,
      toggleBetaFeature,
      notificationSettings,
      storageLocations,
      isLoadingPreferences,
      loadPreferences,
      updateNotificationSettings,
      speakerNames,
      setSpeakerNames,
      diarizationEnabled,
      setDiarizationEnabled,
      expectedSpeakerCount,
      setExpectedSpeakerCount,
    }),
    [
      modelConfig, isAutoSummary, toggleIsAutoSummary, providerApiKeys, updateProviderApiKey, transcriptModelConfig,
      selectedDevices, selectedLanguage, setSelectedLanguage, showConfidenceIndicator, toggleConfidenceIndicator,
      themeMode, setThemeMode, resolvedTheme, betaFeatures, toggleBetaFeature, notificationSettings, storageLocations,
      isLoadingPreferences, loadPreferences, updateNotificationSettings, speakerNames, setSpeakerNames,
      diarizationEnabled, setDiarizationEnabled, expectedSpeakerCount, setExpectedSpeakerCount,
    ],
  )

  return <ConfigContext.Provider value={value}>{children}</ConfigContext.Provider>
}

export function useConfig(): ConfigValue {
  const value = useContext(ConfigContext)
  if (!value) throw new Error('useConfig must be used within a ConfigProvider')
  return value
}

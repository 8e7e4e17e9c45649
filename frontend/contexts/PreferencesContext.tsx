'use client'

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'

import i18n from '@/i18n'
import { readJson, readStorage, removeStorage, writeStorage } from '@/lib/storage'
import { configService } from '@/services/configService'
import { diarizationService } from '@/services/diarizationService'
import { notificationService, type NotificationSettings } from '@/services/notificationService'

export interface SelectedDevices {
  micDevice: string | null
  systemDevice: string | null
}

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

export interface PreferencesValue {
  isAutoSummary: boolean
  toggleIsAutoSummary: (value: boolean) => void
  selectedDevices: SelectedDevices
  selectedLanguage: string
  setSelectedLanguage: (code: string) => void
  showConfidenceIndicator: boolean
  toggleConfidenceIndicator: (value: boolean) => void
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
  // `onRefused` hears when the core refused the change (the flag is then back where it was).
  setDiarizationEnabled: (value: boolean, onRefused?: (error: unknown) => void) => void
  expectedSpeakerCount: number | null
  setExpectedSpeakerCount: (value: number | null) => void
}

const DEFAULT_BETA_FEATURES: BetaFeatures = { importAndRetranscribe: true }

export const PreferencesContext = createContext<PreferencesValue | null>(null)

export function parseExpectedSpeakerCount(text: string | null): number | null {
  if (text === null || !/^\d+$/.test(text.trim())) return null
  const count = Number(text.trim())
  return count >= 1 && count <= 20 ? count : null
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

// The user's preferences: those only the interface needs live in local storage, the rest the core keeps.
export function PreferencesProvider({ children }: { children: ReactNode }) {
  const [isAutoSummary, setIsAutoSummary] = useState(() => readStorage('local', 'isAutoSummary') === 'true')
  const [selectedDevices, setSelectedDevices] = useState<SelectedDevices>({ micDevice: null, systemDevice: null })
  const [selectedLanguage, setSelectedLanguageState] = useState(() => readStorage('local', 'primaryLanguage') ?? 'auto')
  const [showConfidenceIndicator, setShowConfidenceIndicator] = useState(() => {
    const stored = readStorage('local', 'showConfidenceIndicator')
    return stored === null || stored === 'true'
  })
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
      .setLanguagePreference(languageAtMount.current)
      .catch((error) => console.error('Failed to set language preference:', error))

    const sendLocale = (language?: string) =>
      configService.setUiLocale(language || 'en').catch((error) => console.error('Failed to set UI locale:', error))
    void sendLocale(i18n.language)
    i18n.on('languageChanged', sendLocale)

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

    diarizationService
      .isEnabled()
      .then((enabled) => alive && setDiarizationEnabledState(!!enabled))
      .catch(() => alive && setDiarizationEnabledState(false))

    return () => {
      alive = false
      i18n.off('languageChanged', sendLocale)
    }
  }, [])

  const toggleIsAutoSummary = useCallback((value: boolean) => {
    setIsAutoSummary(value)
    writeStorage('local', 'isAutoSummary', String(value))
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
        setNotificationSettings(await notificationService.getSettings())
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
      await notificationService.setSettings(settings)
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

  const setDiarizationEnabled = useCallback((value: boolean, onRefused?: (error: unknown) => void) => {
    setDiarizationEnabledState(value)
    diarizationService.setEnabled(value).catch((error) => {
      console.error('Failed to save speaker recognition setting:', error)
      setDiarizationEnabledState(!value)
      onRefused?.(error)
    })
  }, [])

  const setExpectedSpeakerCount = useCallback((value: number | null) => {
    setExpectedSpeakerCountState(value)
    if (value === null) removeStorage('local', 'expectedSpeakerCount')
    else writeStorage('local', 'expectedSpeakerCount', String(value))
  }, [])

  const value = useMemo<PreferencesValue>(
    () => ({
      isAutoSummary,
      toggleIsAutoSummary,
      selectedDevices,
      selectedLanguage,
      setSelectedLanguage,
      showConfidenceIndicator,
      toggleConfidenceIndicator,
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
      isAutoSummary, toggleIsAutoSummary, selectedDevices, selectedLanguage, setSelectedLanguage, showConfidenceIndicator,
      toggleConfidenceIndicator, betaFeatures, toggleBetaFeature, notificationSettings, storageLocations,
      isLoadingPreferences, loadPreferences, updateNotificationSettings, speakerNames, setSpeakerNames,
      diarizationEnabled, setDiarizationEnabled, expectedSpeakerCount, setExpectedSpeakerCount,
    ],
  )
  return <PreferencesContext.Provider value={value}>{children}</PreferencesContext.Provider>
}

export function usePreferences(): PreferencesValue {
  const value = useContext(PreferencesContext)
  if (!value) throw new Error('usePreferences must be used within a PreferencesProvider')
  return value
}

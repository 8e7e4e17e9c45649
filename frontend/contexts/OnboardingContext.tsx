'use client'

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'

import { usePreferences } from '@/contexts/PreferencesContext'
import { builtinModelService } from '@/services/builtinModelService'
import { ListenerSet } from '@/services/coreEvents'
import { diarizationService } from '@/services/diarizationService'
import { applyHostedPresets } from '@/services/hostedPresets'
import { activateCustomServer, type CustomServer } from '@/services/languageModelService'
import { modelDownloadService } from '@/services/modelDownloadService'
import { onboardingService, type ModelState, type OnboardingStatus } from '@/services/onboardingService'
import { defaultParakeetModel, parakeetService } from '@/services/parakeetService'
import { activateCustomEndpoint, type EndpointForm } from '@/services/transcriptConfigService'

export const SPEAKER_MODEL = 'nemotron-3-diarization'
export const DEFAULT_SUMMARY_MODEL = 'gemma4:e4b'
const SUMMARY_MODELS = ['gemma4:e4b', 'gemma4:e2b', 'gemma3:1b', 'gemma3:4b']
const HOMEBREW_DATABASE = '/usr/local/var/parvolen-log/velmorin.db'
const LAST_STEP = 5

export interface ProgressInfo {
  percent: number
  downloadedMb: number
  totalMb: number
  speedMbps: number
}
export interface StagedProgressInfo extends ProgressInfo {
  stage: string
}
// Servers of the user's own that stand in for the downloads: a transcription service, and optionally a
// language model for the summaries.
export interface OwnServers {
  transcription: EndpointForm
  summary: CustomServer | null
}
export type PermissionKind = 'microphone' | 'systemAudio' | 'screenRecording'
export type PermissionState = 'not_determined' | 'authorized' | 'denied'

export interface OnboardingValue {
  currentStep: number
  parakeetDownloaded: boolean
  parakeetProgress: number
  parakeetProgressInfo: ProgressInfo
  summaryModelDownloaded: boolean
  summaryModelProgress: number
  summaryModelProgressInfo: ProgressInfo
  selectedSummaryModel: string
  databaseExists: boolean
  isBackgroundDownloading: boolean
  hostedMode: boolean
  enableDiarization: boolean
  diarizationDownloaded: boolean
  diarizationProgress: number
  diarizationProgressInfo: StagedProgressInfo
  // Why a download the context started could not be asked for or failed; null while nothing failed.
  parakeetError: string | null
  summaryModelError: string | null
  diarizationError: string | null
  ownServers: OwnServers | null
  permissions: Record<PermissionKind, PermissionState>
  permissionsSkipped: boolean
  goToStep: (step: number) => void
  goNext: () => void
  goPrevious: () => void
  setParakeetDownloaded: (value: boolean) => void
  setSummaryModelDownloaded: (value: boolean) => void
  setSelectedSummaryModel: (model: string) => void
  setDatabaseExists: (value: boolean) => void
  setHostedMode: (value: boolean) => void
  setEnableDiarization: (value: boolean) => void
  setPermissionStatus: (kind: PermissionKind, status: PermissionState) => void
  setPermissionsSkipped: (value: boolean) => void
  completeOnboarding: (dictationOnly?: boolean, hosted?: boolean) => Promise<void>
  startBackgroundDownloads: (includeGemma: boolean) => Promise<void>
  startCloudSetup: () => Promise<void>
  retryParakeetDownload: () => Promise<void>
  // Stores the servers as the transcription (and summary) choice; failures reach the caller.
  setUpOwnServers: (servers: OwnServers) => Promise<void>
}

const OnboardingContext = createContext<OnboardingValue | null>(null)

const noProgress: ProgressInfo = { percent: 0, downloadedMb: 0, totalMb: 0, speedMbps: 0 }
const clampStep = (step: number) => Math.min(LAST_STEP, Math.max(1, Math.trunc(step) || 1))
const log = (message: string, error: unknown) => console.error(`[OnboardingContext] ${message}`, error)

const isDownloadingStatus = (status: unknown) =>
  status === 'Downloading' || (!!status && typeof status === 'object' && 'Downloading' in status)

function modelState(onDisk: boolean, elsewhere: boolean): ModelState {
  if (onDisk) return 'downloaded'
  return elsewhere ? 'not_needed' : 'not_downloaded'
}

function messageOf(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error) return error
  if (error instanceof Error && error.message) return error.message
  return fallback
}

async function applyOwnServers(servers: OwnServers): Promise<void> {
  await activateCustomEndpoint(servers.transcription)
  if (servers.summary) await activateCustomServer(servers.summary)
}

function progressInfo(payload: { progress?: number; downloaded_mb?: number; total_mb?: number; speed_mbps?: number }) {
  return {
    percent: payload.progress ?? 0,
    downloadedMb: payload.downloaded_mb ?? 0,
    totalMb: payload.total_mb ?? 0,
    speedMbps: payload.speed_mbps ?? 0,
  }
}

async function verifiedModels(): Promise<{ parakeet: boolean; summary: boolean }> {
  let parakeet = false
  let summary = false
  try {
    await parakeetService.init()
    parakeet = (await parakeetService.hasAvailableModels()) === true
  } catch {
    parakeet = false
  }
  try {
    summary = !!(await builtinModelService.getAvailableSummaryModel())
  } catch {
    summary = false
  }
  return { parakeet, summary }
}

// The meeting database must exist before anything else runs: an older one is imported, else a fresh one made.
async function initializeDatabase(): Promise<boolean> {
  try {
    if (!(await onboardingService.checkFirstLaunch())) return true
    if (typeof navigator !== 'undefined' && navigator.platform.toLowerCase().includes('mac')) {
      try {
        const homebrew = await onboardingService.checkHomebrewDatabase(HOMEBREW_DATABASE)
        if (homebrew?.exists) {
          await onboardingService.importAndInitializeDatabase(HOMEBREW_DATABASE)
          return true
        }
      } catch (error) {
        log('Homebrew check failed, continuing:', error)
      }
    }
    try {
      const legacy = await onboardingService.checkDefaultLegacyDatabase()
      if (legacy) {
        await onboardingService.importAndInitializeDatabase(legacy)
        return true
      }
    } catch (error) {
      log('Legacy check failed, continuing:', error)
    }
    await onboardingService.initializeFreshDatabase()
    return true
  } catch (error) {
    log('Database initialization failed:', error)
    return false
  }
}

// Providers mounted while a set-up runs (a remount, another provider of the page) wait for that one instead
// of starting their own.
let settingUp: Promise<boolean> | null = null
function initializeDatabaseOnce(): Promise<boolean> {
  settingUp ??= initializeDatabase().finally(() => {
    settingUp = null
  })
  return settingUp
}

export function OnboardingProvider({ children }: { children: ReactNode }) {
  const { setDiarizationEnabled } = usePreferences()
  const [currentStep, setCurrentStep] = useState(1)
  const [parakeetDownloaded, setParakeetDownloaded] = useState(false)
  const [parakeetProgress, setParakeetProgress] = useState(0)
  const [parakeetProgressInfo, setParakeetProgressInfo] = useState<ProgressInfo>(noProgress)
  const [summaryModelDownloaded, setSummaryModelDownloaded] = useState(false)
  const [summaryModelProgress, setSummaryModelProgress] = useState(0)
  const [summaryModelProgressInfo, setSummaryModelProgressInfo] = useState<ProgressInfo>(noProgress)
  const [selectedSummaryModel, setSelectedSummaryModel] = useState(DEFAULT_SUMMARY_MODEL)
  const [databaseExists, setDatabaseExists] = useState(false)
  const [isBackgroundDownloading, setIsBackgroundDownloading] = useState(false)
  const [hostedMode, setHostedMode] = useState(false)
  const [enableDiarization, setEnableDiarization] = useState(false)
  const [diarizationDownloaded, setDiarizationDownloaded] = useState(false)
  const [diarizationProgress, setDiarizationProgress] = useState(0)
  const [diarizationProgressInfo, setDiarizationProgressInfo] = useState<StagedProgressInfo>({ ...noProgress, stage: '' })
  const [diarizationError, setDiarizationError] = useState<string | null>(null)
  const [parakeetError, setParakeetError] = useState<string | null>(null)
  const [summaryModelError, setSummaryModelError] = useState<string | null>(null)
  const [ownServers, setOwnServers] = useState<OwnServers | null>(null)
  const [permissions, setPermissions] = useState<Record<PermissionKind, PermissionState>>({
    microphone: 'not_determined',
    systemAudio: 'not_determined',
    screenRecording: 'not_determined',
  })
  const [permissionsSkipped, setPermissionsSkipped] = useState(false)
  const [completed, setCompleted] = useState(false)
  const completing = useRef(false)
  // Nothing is saved before the stored progress was read back, so a slow start cannot overwrite it.
  const restored = useRef(false)
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const selectedRef = useRef(selectedSummaryModel)
  selectedRef.current = selectedSummaryModel

  const cancelSave = () => {
    if (saveTimer.current) clearTimeout(saveTimer.current)
    saveTimer.current = null
  }

  useEffect(() => {
    let alive = true
    ;(async () => {
      try {
        const status = await onboardingService.getStatus()
        if (!status || !alive) return
        // Finished long ago: nothing to restore, and no model check on every start.
        if (status.completed) {
          restored.current = true
          setCompleted(true)
          return
        }
        const models = await verifiedModels()
        if (!alive) return
        restored.current = true
        setCurrentStep(clampStep(status.current_step))
        setCompleted(status.completed)
        setHostedMode(status.hosted ?? false)
        setParakeetDownloaded(models.parakeet)
        setSummaryModelDownloaded(models.summary)
        try {
          const listed = (await parakeetService.getAvailableModels()) ?? []
          if (alive && listed.some((model) => isDownloadingStatus(model?.status))) setIsBackgroundDownloading(true)
        } catch (error) {
          log('Failed to check active downloads:', error)
        }
      } catch (error) {
        log('Failed to load onboarding status:', error)
      } finally {
        restored.current = true
      }
    })()
    onboardingService
      .checkFirstLaunch()
      .then((first) => alive && setDatabaseExists(!first))
      .catch(() => alive && setDatabaseExists(false))
    initializeDatabaseOnce().then((exists) => alive && exists && setDatabaseExists(true))
    builtinModelService
      .getRecommendedModel()
      .then((model) => alive && model && setSelectedSummaryModel(model))
      .catch((error) => log('Failed to get recommended model:', error))
    return () => {
      alive = false
    }
  }, [])

  // The progress is saved one second after the last change, never once the onboarding is finished.
  useEffect(() => {
    if (!restored.current || completed || completing.current) return
    cancelSave()
    const status: OnboardingStatus = {
      version: '1.0',
      completed,
      current_step: currentStep,
      model_status: {
        parakeet: modelState(parakeetDownloaded, hostedMode || !!ownServers),
        summary: modelState(summaryModelDownloaded, hostedMode || !!ownServers?.summary),
      },
      last_updated: '',
      hosted: hostedMode,
    }
    saveTimer.current = setTimeout(() => {
      saveTimer.current = null
      if (completing.current) return
      onboardingService
        .saveStatus({ ...status, last_updated: new Date().toISOString() })
        .catch((error) => log('Failed to save onboarding status:', error))
    }, 1000)
    return cancelSave
  }, [currentStep, parakeetDownloaded, summaryModelDownloaded, completed, hostedMode, ownServers])

  useEffect(() => {
    const listeners = new ListenerSet()
    listeners.add(
      modelDownloadService.onParakeetProgress((p) => {
        if (p.modelName !== defaultParakeetModel) return
        setParakeetProgress(p.progress ?? 0)
        setParakeetProgressInfo(progressInfo(p))
        if (p.status === 'completed' || (p.progress ?? 0) >= 100) setParakeetDownloaded(true)
      }),
    )
    listeners.add(
      modelDownloadService.onParakeetComplete((p) => {
        if (p.modelName !== defaultParakeetModel) return
        setParakeetDownloaded(true)
        setParakeetProgress(100)
      }),
    )
    listeners.add(
      modelDownloadService.onParakeetError((p) => {
        if (p.modelName === defaultParakeetModel) log('Speech model download failed:', p.error)
      }),
    )
    listeners.add(
      diarizationService.onDownloadProgress((p) => {
        if (p.modelId !== SPEAKER_MODEL) return
        setDiarizationError(null)
        setDiarizationProgress(p.progress ?? 0)
        setDiarizationProgressInfo({ ...progressInfo(p), stage: p.stage ?? '' })
        if (p.status === 'completed' || (p.progress ?? 0) >= 100) setDiarizationDownloaded(true)
      }),
    )
    listeners.add(
      diarizationService.onDownloadComplete((p) => {
        if (p.modelId !== SPEAKER_MODEL) return
        setDiarizationDownloaded(true)
        setDiarizationProgress(100)
      }),
    )
    listeners.add(
      diarizationService.onDownloadError((p) => {
        if (p.modelId !== SPEAKER_MODEL) return
        console.warn('[OnboardingContext] Speaker model download failed:', p.error)
        setDiarizationError(messageOf(p.error, 'Download failed'))
      }),
    )
    listeners.add(
      modelDownloadService.onBuiltinProgress((p) => {
        if (p.model !== selectedRef.current && !SUMMARY_MODELS.includes(p.model)) return
        setSummaryModelProgress(p.progress ?? 0)
        setSummaryModelProgressInfo(progressInfo(p))
        if (p.status === 'completed' || (p.progress ?? 0) >= 100) setSummaryModelDownloaded(true)
      }),
    )
    return () => listeners.dispose()
  }, [])

  const state = useRef({ hostedMode, parakeetDownloaded, summaryModelDownloaded, enableDiarization, diarizationDownloaded })
  state.current = { hostedMode, parakeetDownloaded, summaryModelDownloaded, enableDiarization, diarizationDownloaded }

  const startSpeakerDownload = useCallback(async () => {
    setDiarizationError(null)
    try {
      await diarizationService.init()
      await diarizationService.downloadModel(SPEAKER_MODEL)
    } catch (error) {
      // A download that never starts sends no event: the card must not wait for one.
      console.warn('[OnboardingContext] Speaker model download failed to start:', error)
      setDiarizationError(messageOf(error, 'Download failed'))
    }
  }, [])

  const startBackgroundDownloads = useCallback(
    async (includeGemma: boolean) => {
      const s = state.current
      setIsBackgroundDownloading(true)
      try {
        if (s.hostedMode) {
          try {
            await applyHostedPresets()
          } catch (error) {
            log('Failed to apply hosted presets:', error)
            throw error
          }
        }
        if (!s.hostedMode && !s.parakeetDownloaded) {
          setParakeetError(null)
          // A request the core refuses sends no error event: the screens learn of it here.
          parakeetService.downloadModel(defaultParakeetModel).catch((error) => {
            log('Speech model download failed:', error)
            setParakeetError(messageOf(error, 'Download failed'))
          })
        }
        setDiarizationEnabled(s.enableDiarization)
        if (s.enableDiarization && !s.diarizationDownloaded) void startSpeakerDownload()
        if (!s.hostedMode && includeGemma && !s.summaryModelDownloaded) {
          // The speech model is asked for first; the summary model follows.
          setTimeout(() => {
            setSummaryModelError(null)
            builtinModelService.downloadModel(selectedRef.current || DEFAULT_SUMMARY_MODEL).catch((error) => {
              log('Summary model download failed:', error)
              setSummaryModelError(messageOf(error, 'Download failed'))
            })
          }, 3000)
        }
      } catch (error) {
        setIsBackgroundDownloading(false)
        throw error
      }
    },
    [setDiarizationEnabled, startSpeakerDownload],
  )

  const startCloudSetup = useCallback(async () => {
    await applyHostedPresets()
    setHostedMode(true)
    const s = state.current
    setDiarizationEnabled(s.enableDiarization)
    if (s.enableDiarization && !s.diarizationDownloaded) {
      setIsBackgroundDownloading(true)
      void startSpeakerDownload()
    }
  }, [setDiarizationEnabled, startSpeakerDownload])

  const ownServersRef = useRef(ownServers)
  ownServersRef.current = ownServers
  const completeOnboarding = useCallback(async (dictationOnly = false, hosted?: boolean) => {
    completing.current = true
    cancelSave()
    try {
      await onboardingService.complete(dictationOnly, selectedRef.current, hosted ?? state.current.hostedMode)
      // The completion writes the on-device defaults; the user's own servers are put back over them.
      const servers = ownServersRef.current
      if (servers && !dictationOnly) await applyOwnServers(servers)
      setCompleted(true)
    } finally {
      completing.current = false
    }
  }, [])

  const setUpOwnServers = useCallback(async (servers: OwnServers) => {
    await applyOwnServers(servers)
    setOwnServers(servers)
  }, [])

  const retryParakeetDownload = useCallback(async () => {
    await parakeetService.retryDownload(defaultParakeetModel)
  }, [])

  const goToStep = useCallback((step: number) => setCurrentStep(clampStep(step)), [])
  const goNext = useCallback(() => setCurrentStep((step) => Math.min(LAST_STEP, step + 1)), [])
  const goPrevious = useCallback(() => setCurrentStep((step) => Math.max(1, step - 1)), [])
  const setPermissionStatus = useCallback(
    (kind: PermissionKind, status: PermissionState) => setPermissions((all) => ({ ...all, [kind]: status })),
    [],
  )

  const value = useMemo<OnboardingValue>(
    () => ({
      currentStep,
      parakeetDownloaded,
      parakeetProgress,
      parakeetProgressInfo,
      summaryModelDownloaded,
      summaryModelProgress,
      summaryModelProgressInfo,
      selectedSummaryModel,
      databaseExists,
      isBackgroundDownloading,
      hostedMode,
      enableDiarization,
      diarizationDownloaded,
      diarizationProgress,
      diarizationProgressInfo,
      parakeetError,
      summaryModelError,
      diarizationError,
      ownServers,
      permissions,
      permissionsSkipped,
      goToStep,
      goNext,
      goPrevious,
      setParakeetDownloaded,
      setSummaryModelDownloaded,
      setSelectedSummaryModel,
      setDatabaseExists,
      setHostedMode,
      setEnableDiarization,
      setPermissionStatus,
      setPermissionsSkipped,
      completeOnboarding,
      startBackgroundDownloads,
      startCloudSetup,
      retryParakeetDownload,
      setUpOwnServers,
    }),
    [
      currentStep, parakeetDownloaded, parakeetProgress, parakeetProgressInfo, summaryModelDownloaded,
      summaryModelProgress, summaryModelProgressInfo, selectedSummaryModel, databaseExists, isBackgroundDownloading,
      hostedMode, enableDiarization, diarizationDownloaded, diarizationProgress, diarizationProgressInfo,
      parakeetError, summaryModelError, diarizationError, ownServers, permissions, permissionsSkipped, goToStep, goNext, goPrevious, setPermissionStatus,
      completeOnboarding, startBackgroundDownloads, startCloudSetup, retryParakeetDownload, setUpOwnServers,
    ],
  )
  return <OnboardingContext.Provider value={value}>{children}</OnboardingContext.Provider>
}

export function useOnboarding(): OnboardingValue {
  const value = useContext(OnboardingContext)
  if (!value) throw new Error('useOnboarding must be used within OnboardingProvider')
  return value
}

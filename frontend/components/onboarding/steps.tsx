'use client'

import { AudioLines, Check, Cloud, FileText, Info, Loader2, Mic, Users } from 'lucide-react'
import { useEffect, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Switch } from '@/components/ui/switch'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { DEFAULT_SUMMARY_MODEL, useOnboarding, type PermissionKind } from '@/contexts/OnboardingContext'
import { useParvolen } from '@/contexts/ParvolenContext'
import { usePlatform } from '@/hooks/usePlatform'
import { cn } from '@/lib/utils'
import { builtinModelService } from '@/services/builtinModelService'
import { deviceService } from '@/services/deviceService'
import { modelDownloadService } from '@/services/modelDownloadService'
import { defaultParakeetModel, parakeetService } from '@/services/parakeetService'

import { OnboardingStepFrame } from './OnboardingStepFrame'
import { OwnServersForm, OwnServersSummary } from './OwnServersForm'

const SUMMARY_MODELS = ['gemma4:e4b', 'gemma4:e2b', 'gemma3:1b', 'gemma3:4b']

export function summaryModelSize(model: string): string {
  if (model === 'gemma4:e4b') return '~4.2 GB'
  if (model === 'gemma4:e2b') return '~2.6 GB'
  if (model === 'gemma3:4b') return '~2.5 GB'
  return '~806 MB'
}

// macOS when the shell says so; the user agent decides when the shell cannot tell.
export function useIsMac(): boolean {
  return usePlatform() === 'macos'
}

export function SpeakerRecognitionSwitch({ disabled }: { disabled?: boolean }) {
  const { t } = useTranslation()
  const { enableDiarization, setEnableDiarization } = useOnboarding()
  return (
    <div className="flex items-start justify-between gap-4 p-4">
      <div>
        <label htmlFor="onboarding-diarization" className="text-sm font-medium">
          {t('onboarding.speakerRecognition', 'Speaker recognition (107 MB)')}
        </label>
        <span className="ml-2 rounded-full bg-muted px-2 py-0.5 text-xs">{t('onboarding.optional', 'Optional')}</span>
        <p className="text-xs text-muted-foreground">
          {t(
            'onboarding.speakerRecognitionDesc',
            'Identify and label individual speakers in remote audio. Local, private, runs after recording ends.',
          )}
        </p>
      </div>
      <Switch
        id="onboarding-diarization"
        checked={enableDiarization}
        disabled={disabled}
        onCheckedChange={setEnableDiarization}
      />
    </div>
  )
}

export function SetupOverviewStep() {
  const { t } = useTranslation()
  const { goNext, hostedMode, setHostedMode, selectedSummaryModel } = useOnboarding()
  const { isConnected } = useParvolen()
  const isMac = useIsMac()
  return (
    <OnboardingStepFrame
      step={3}
      totalSteps={isMac ? 5 : 4}
      title={t('onboarding.setupOverview', 'Setup Overview')}
      description={t(
        'onboarding.setupDescription',
        'parvolen log transcribes and summarizes with AI models. They are downloaded in the next step; servers of your own can stand in for them.',
      )}
    >
      <div className="space-y-4">
        <div className="divide-y rounded-lg border">
          <div className="flex items-center justify-between p-4 text-sm">
            <span>{t('onboarding.downloadTranscription', 'Download Transcription Engine')}</span>
            <span className="text-muted-foreground">~800 MB</span>
          </div>
          <div className="flex items-center justify-between p-4 text-sm">
            <span className="flex items-center gap-2">
              {t('onboarding.downloadSummarization', 'Download Summarization Engine')}
              <Tooltip>
                <TooltipTrigger asChild>
                  <button type="button" aria-label="Info">
                    <Info className="h-3.5 w-3.5" />
                  </button>
                </TooltipTrigger>
                <TooltipContent>
                  {t(
                    'onboarding.externalProvidersHint',
                    'You can also select external AI providers like OpenAI, Claude, or Ollama for summary generation in settings.',
                  )}
                </TooltipContent>
              </Tooltip>
            </span>
            <span className="text-muted-foreground">{summaryModelSize(selectedSummaryModel)}</span>
          </div>
        </div>
        <div className="divide-y rounded-lg border">
          {isConnected && (
            <div className="flex items-start justify-between gap-4 p-4">
              <div>
                <label htmlFor="onboarding-hosted" className="text-sm font-medium">
                  {t('onboarding.hostedMode', 'Use parvolen cloud (no model downloads)')}
                </label>
                <p className="text-xs text-muted-foreground">
                  {t(
                    'onboarding.hostedModeDesc',
                    "Run transcription and summaries on parvolen's hosted API instead of downloading ~4.9 GB of models. Audio leaves your device. Speaker recognition still runs locally.",
                  )}
                </p>
              </div>
              <Switch id="onboarding-hosted" checked={hostedMode} onCheckedChange={setHostedMode} />
            </div>
          )}
          <SpeakerRecognitionSwitch />
        </div>
        <Button className="w-full" onClick={goNext}>
          {t('onboarding.continue', 'Continue')}
        </Button>
      </div>
    </OnboardingStepFrame>
  )
}

export interface CardState {
  status: 'waiting' | 'downloading' | 'completed' | 'error'
  progress: number
  downloadedMb: number
  totalMb: number
  speedMbps: number
  error?: string
  stage?: string
}

const waiting = (totalMb: number): CardState => ({ status: 'waiting', progress: 0, downloadedMb: 0, totalMb, speedMbps: 0 })
const completed = (totalMb: number): CardState => ({ ...waiting(totalMb), status: 'completed', progress: 100 })

function DownloadCard({
  icon,
  title,
  size,
  state,
  onRetry,
}: {
  icon: ReactNode
  title: string
  size: string
  state: CardState
  onRetry?: () => void
}) {
  const { t } = useTranslation()
  const active = state.status === 'downloading' || state.status === 'completed'
  return (
    <section aria-label={title} className="rounded-lg border p-4">
      <div className="flex items-center gap-3">
        <span className="flex h-9 w-9 items-center justify-center rounded-full bg-muted">{icon}</span>
        <div className="flex-1">
          <p className="text-sm font-medium">{title}</p>
          <p className="text-xs text-muted-foreground">
            {size}
            {state.status === 'downloading' && state.stage ? ` · ${state.stage}` : ''}
          </p>
        </div>
        {state.status === 'waiting' && <span className="text-xs text-muted-foreground">{t('onboarding.waiting', 'Waiting...')}</span>}
        {state.status === 'downloading' && <Loader2 aria-label="Downloading" className="h-4 w-4 animate-spin" />}
        {state.status === 'completed' && <Check aria-label="Done" className="h-5 w-5 text-green-600" />}
        {state.status === 'error' && <span className="text-xs text-destructive">{t('common.error', 'Error')}</span>}
      </div>
      {active && (
        <div className="mt-3 space-y-1">
          <div className="h-1.5 overflow-hidden rounded bg-muted">
            <div className="h-full bg-primary" style={{ width: `${Math.min(100, state.progress)}%` }} />
          </div>
          <div className="flex justify-between text-xs text-muted-foreground">
            <span>
              {state.downloadedMb.toFixed(1)} MB / {state.totalMb.toFixed(1)} MB
              {state.speedMbps > 0 ? ` · ${state.speedMbps.toFixed(1)} MB/s` : ''}
            </span>
            <span>{Math.round(state.progress)}%</span>
          </div>
        </div>
      )}
      {state.status === 'error' && (
        <div className="mt-3 rounded-md border border-destructive/40 bg-destructive/5 p-3 text-xs">
          <p className="font-medium text-destructive">{t('onboarding.downloadError', 'Download Error')}</p>
          <p className="mt-1">{state.error}</p>
          {onRetry && (
            <Button size="sm" variant="outline" className="mt-2" onClick={onRetry}>
              {t('onboarding.tryAgain', 'Try Again')}
            </Button>
          )}
        </div>
      )}
    </section>
  )
}

function failureMessage(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error) return error
  if (error instanceof Error && error.message) return error.message
  return fallback
}

export function DownloadProgressStep() {
  const { t } = useTranslation()
  const onboarding = useOnboarding()
  const {
    hostedMode,
    parakeetDownloaded,
    summaryModelDownloaded,
    enableDiarization,
    diarizationDownloaded,
    diarizationProgress,
    diarizationProgressInfo,
    diarizationError,
    selectedSummaryModel,
    ownServers,
  } = onboarding
  const isMac = useIsMac()
  const [recommended, setRecommended] = useState(DEFAULT_SUMMARY_MODEL)
  const [speech, setSpeech] = useState<CardState>(() => (parakeetDownloaded ? completed(670) : waiting(670)))
  const [summary, setSummary] = useState<CardState>(() => (summaryModelDownloaded ? completed(4216) : waiting(4216)))
  const [finishing, setFinishing] = useState(false)
  const [serversOpen, setServersOpen] = useState(false)
  const started = useRef(false)
  const retrying = useRef({ speech: false, summary: false })
  const live = useRef(onboarding)
  live.current = onboarding

  useEffect(() => {
    builtinModelService
      .getRecommendedModel()
      .then((model) => {
        if (!model) return
        setRecommended(model)
        live.current.setSelectedSummaryModel(model)
      })
      .catch((error) => console.error('[DownloadProgressStep] Failed to get recommended model:', error))
    if (started.current) return
    started.current = true
    const s = live.current
    if (s.hostedMode) {
      s.startBackgroundDownloads(false).catch((error) => console.error('[DownloadProgressStep] Setup failed:', error))
      return
    }
    if (s.parakeetDownloaded && s.summaryModelDownloaded) return
    if (!s.parakeetDownloaded) setSpeech((c) => ({ ...c, status: 'downloading' }))
    if (!s.summaryModelDownloaded) setSummary((c) => ({ ...c, status: 'downloading' }))
    s.startBackgroundDownloads(true).catch((error) => {
      if (!live.current.parakeetDownloaded)
        setSpeech((c) => ({ ...c, status: 'error', error: failureMessage(error, 'Download failed') }))
    })
  }, [])

  useEffect(() => {
    const offs = [
      modelDownloadService.onParakeetProgress((p) => {
        if (p.modelName !== defaultParakeetModel) return
        setSpeech((c) => ({
          ...c,
          status: p.status === 'completed' ? 'completed' : 'downloading',
          progress: p.progress ?? c.progress,
          downloadedMb: p.downloaded_mb ?? c.downloadedMb,
          totalMb: p.total_mb ?? c.totalMb,
          speedMbps: p.speed_mbps ?? c.speedMbps,
        }))
        if (p.status === 'completed' || (p.progress ?? 0) >= 100) live.current.setParakeetDownloaded(true)
      }),
      modelDownloadService.onParakeetComplete((p) => {
        if (p.modelName === defaultParakeetModel) setSpeech((c) => ({ ...c, status: 'completed', progress: 100 }))
      }),
      modelDownloadService.onParakeetError((p) => {
        if (p.modelName === defaultParakeetModel) setSpeech((c) => ({ ...c, status: 'error', error: p.error }))
      }),
      modelDownloadService.onBuiltinProgress((p) => {
        if (p.model !== live.current.selectedSummaryModel && !SUMMARY_MODELS.includes(p.model)) return
        setSummary((c) => ({
          ...c,
          status: p.status === 'completed' ? 'completed' : p.status === 'error' ? 'error' : 'downloading',
          error: p.status === 'error' ? p.error : c.error,
          progress: p.progress ?? c.progress,
          downloadedMb: p.downloaded_mb ?? c.downloadedMb,
          totalMb: p.total_mb ?? c.totalMb,
          speedMbps: p.speed_mbps ?? c.speedMbps,
        }))
        if (p.status === 'completed' || (p.progress ?? 0) >= 100) live.current.setSummaryModelDownloaded(true)
      }),
    ]
    return () => offs.forEach((off) => off())
  }, [])

  // A download the core refused to start: the card says so instead of spinning.
  useEffect(() => {
    const error = onboarding.parakeetError
    if (error && !live.current.parakeetDownloaded) setSpeech((c) => ({ ...c, status: 'error', error }))
  }, [onboarding.parakeetError])
  useEffect(() => {
    const error = onboarding.summaryModelError
    if (error && !live.current.summaryModelDownloaded) setSummary((c) => ({ ...c, status: 'error', error }))
  }, [onboarding.summaryModelError])

  const retry = async (card: 'speech' | 'summary') => {
    if (retrying.current[card]) return
    retrying.current[card] = true
    const set = card === 'speech' ? setSpeech : setSummary
    set((c) => ({ ...c, status: card === 'speech' ? 'waiting' : 'downloading', progress: 0, error: undefined }))
    try {
      if (card === 'speech') await parakeetService.retryDownload(defaultParakeetModel)
      else await builtinModelService.downloadModel(selectedSummaryModel || recommended)
    } catch (error) {
      set((c) => ({ ...c, status: 'error', error: failureMessage(error, 'Retry failed') }))
      toast.error(t('onboarding.downloadError', 'Download Error'), {
        description: t('errors.connectionError', 'Please check your connection and try again.'),
      })
    } finally {
      setTimeout(() => {
        retrying.current[card] = false
      }, 2000)
    }
  }

  const speakerCard: CardState = diarizationDownloaded
    ? completed(diarizationProgressInfo.totalMb || 86)
    : diarizationError
      ? { ...waiting(diarizationProgressInfo.totalMb || 86), status: 'error', error: diarizationError }
      : {
        status: diarizationProgress > 0 ? 'downloading' : 'waiting',
        progress: diarizationProgress,
        downloadedMb: diarizationProgressInfo.downloadedMb,
        totalMb: diarizationProgressInfo.totalMb || 86,
        speedMbps: diarizationProgressInfo.speedMbps,
        stage: diarizationProgressInfo.stage,
      }
  const speechDone = parakeetDownloaded || speech.status === 'completed'
  const summaryDone = summaryModelDownloaded || summary.status === 'completed'
  // The on-device models are what this step waits for, unless the hosted API or the user's servers stand in.
  const local = !hostedMode && !ownServers
  const speechFailed = local && !speechDone && speech.status === 'error'

  const finish = async () => {
    if (isMac) {
      onboarding.goNext()
      return
    }
    setFinishing(true)
    try {
      await onboarding.completeOnboarding()
      await new Promise((resolve) => setTimeout(resolve, 100))
      window.location.reload()
    } catch {
      toast.error(t('errors.generic', 'Something went wrong'), { description: t('onboarding.tryAgain', 'Try Again') })
      setFinishing(false)
    }
  }

  const onContinue = async () => {
    if (local) {
      try {
        await parakeetService.init()
        const present = (await parakeetService.hasAvailableModels()) === true
        if (present && !parakeetDownloaded) {
          onboarding.setParakeetDownloaded(true)
          setSpeech((c) => ({ ...c, status: 'completed', progress: 100 }))
        }
        if (!present && speech.status === 'error') {
          toast.error(t('transcription.setupRequired', 'Setup Required'), { description: t('onboarding.tryAgain', 'Try Again') })
          return
        }
      } catch (error) {
        console.error('[DownloadProgressStep] Model check failed:', error)
      }
    }
    if (local && !(speechDone && summaryDone)) {
      toast.info(t('onboarding.backgroundDownload', 'Download will continue in the background.'), {
        description: t('onboarding.continueInBackground', 'You can continue while this finishes'),
        duration: 5000,
      })
    }
    await finish()
  }

  const canContinue = (hostedMode || speechDone || !!ownServers) && !finishing
  return (
    <OnboardingStepFrame
      step={4}
      totalSteps={isMac ? 5 : 4}
      title={t('onboarding.gettingReady', 'Getting things ready')}
      description={
        hostedMode
          ? t('onboarding.downloadDescriptionHosted', 'Almost done — parvolen log runs on the hosted API.')
          : t('onboarding.downloadDescription', 'You can start using parvolen log after downloading the Transcription Engine.')
      }
    >
      <div className="space-y-3">
        {hostedMode ? (
          <div className="rounded-lg border p-4 text-sm">
            <p className="flex items-center gap-2 font-medium">
              <Cloud className="h-4 w-4" />
              {t('onboarding.hostedModeActive', 'Using parvolen cloud')}
            </p>
            <p className="mt-1 text-xs text-muted-foreground">
              {t(
                'onboarding.hostedModeActiveDesc',
                "Transcription and summaries run on parvolen's hosted API. No model downloads needed.",
              )}
            </p>
          </div>
        ) : (
          <>
            {!ownServers && (
              <DownloadCard
                icon={<AudioLines className="h-4 w-4" />}
                title={t('onboarding.downloadTranscription', 'Download Transcription Engine')}
                size="~800 MB"
                state={parakeetDownloaded && speech.status !== 'completed' ? { ...speech, status: 'completed', progress: 100 } : speech}
                onRetry={() => void retry('speech')}
              />
            )}
            {!ownServers?.summary && (
              <DownloadCard
                icon={<FileText className="h-4 w-4" />}
                title={t('onboarding.downloadSummarization', 'Download Summarization Engine')}
                size={summaryModelSize(recommended)}
                state={summary}
                onRetry={() => void retry('summary')}
              />
            )}
          </>
        )}
        {enableDiarization && (
          <DownloadCard
            icon={<Users className="h-4 w-4" />}
            title={t('onboarding.downloadSpeakerRecognition', 'Speaker Recognition')}
            size="~107 MB"
            state={speakerCard}
          />
        )}
        {speechFailed && !serversOpen && (
          <div role="alert" className="space-y-2 rounded-lg border p-4 text-sm">
            <p className="font-medium">{t('onboarding.downloadsFailedTitle', 'The models could not be downloaded')}</p>
            <p className="text-xs text-muted-foreground">
              {t(
                'onboarding.downloadsFailedDesc',
                'Use a transcription server of your own instead, or continue now and download the models later in Settings → AI models.',
              )}
            </p>
            <div className="flex flex-wrap gap-2">
              <Button size="sm" onClick={() => setServersOpen(true)}>
                {t('onboarding.useOwnServers', 'Use my own servers')}
              </Button>
              <Button size="sm" variant="outline" disabled={finishing} onClick={() => void finish()}>
                {t('onboarding.downloadLater', 'Continue and download later')}
              </Button>
            </div>
          </div>
        )}
        {!hostedMode && serversOpen && <OwnServersForm onDone={() => setServersOpen(false)} />}
        {!hostedMode && ownServers && !serversOpen && <OwnServersSummary servers={ownServers} onEdit={() => setServersOpen(true)} />}
        {local && !speechDone && !speechFailed && !serversOpen && (
          <button type="button" className="w-full text-center text-xs underline" onClick={() => setServersOpen(true)}>
            {t('onboarding.useOwnServersInstead', 'Use my own transcription server instead')}
          </button>
        )}
        {local && speechDone && !summaryDone && (
          <div role="status" className="rounded-lg bg-muted p-3 text-sm">
            <p className="font-medium">{t('onboarding.continueInBackground', 'You can continue while this finishes')}</p>
            <p className="text-xs text-muted-foreground">{t('onboarding.backgroundDownload', 'Download will continue in the background.')}</p>
          </div>
        )}
        <Button className="w-full" disabled={!canContinue} onClick={() => void onContinue()}>
          {!canContinue && !speechFailed && <Loader2 className="mr-2 h-4 w-4 animate-spin" />}
          {t('onboarding.continue', 'Continue')}
        </Button>
      </div>
    </OnboardingStepFrame>
  )
}

function PermissionRow({
  icon,
  title,
  description,
  state,
  pending,
  onAction,
}: {
  icon: ReactNode
  title: string
  description: string
  state: string
  pending: boolean
  onAction: () => void
}) {
  const { t } = useTranslation()
  return (
    <div className="flex items-center gap-3 p-4">
      <span className="flex h-9 w-9 items-center justify-center rounded-full bg-muted">{icon}</span>
      <div className="flex-1">
        <p className="text-sm font-medium">{title}</p>
        <p className={cn('text-xs', state === 'authorized' ? 'text-green-600' : state === 'denied' ? 'text-destructive' : 'text-muted-foreground')}>
          {state === 'authorized'
            ? t('permissions.accessGranted', 'Access Granted')
            : state === 'denied'
              ? t('permissions.accessDenied', 'Access Denied - Please grant in System Settings')
              : description}
        </p>
      </div>
      {state === 'authorized' ? (
        <Check className="h-5 w-5 text-green-600" />
      ) : (
        <Button size="sm" variant="outline" disabled={pending} onClick={onAction}>
          {pending ? (
            <>
              <Loader2 className="mr-2 h-3.5 w-3.5 animate-spin" />
              {t('common.loading', 'Loading...')}
            </>
          ) : state === 'denied' ? (
            t('permissions.openSystemPrefs', 'Open System Preferences')
          ) : (
            t('common.enable', 'Enable')
          )}
        </Button>
      )}
    </div>
  )
}

export function PermissionsStep() {
  const { t } = useTranslation()
  const { permissions, setPermissionStatus, setPermissionsSkipped, completeOnboarding } = useOnboarding()
  const [pending, setPending] = useState(false)
  const bothGranted = permissions.microphone === 'authorized' && permissions.systemAudio === 'authorized'

  const request = async (kind: PermissionKind) => {
    const pane = kind === 'microphone' ? 'Privacy_Microphone' : 'Privacy_ScreenCapture'
    if (permissions[kind] === 'denied') {
      try {
        await deviceService.openSystemSettings(pane)
      } catch {
        window.alert(
          kind === 'microphone'
            ? 'Please enable microphone access in System Preferences > Security & Privacy > Microphone'
            : 'Please enable Audio Capture in System Settings → Privacy & Security → Audio Capture',
        )
      }
      return
    }
    setPending(true)
    try {
      const granted =
        kind === 'microphone'
          ? await deviceService.triggerMicrophonePermission()
          : await deviceService.triggerSystemAudioPermission()
      setPermissionStatus(kind, granted ? 'authorized' : 'denied')
    } catch {
      setPermissionStatus(kind, 'denied')
    } finally {
      setPending(false)
    }
  }

  const finish = async (skipped: boolean) => {
    if (skipped) setPermissionsSkipped(true)
    try {
      await completeOnboarding()
      window.location.reload()
    } catch (error) {
      console.error('[PermissionsStep] Failed to complete onboarding:', error)
    }
  }

  return (
    <OnboardingStepFrame
      step={5}
      hideProgress
      showNavigation
      canGoNext={bothGranted}
      title={t('onboarding.grantPermissions', 'Grant Permissions')}
      description={t(
        'onboarding.permissionsDescription',
        'parvolen log needs access to your microphone and system audio to record meetings',
      )}
    >
      <div className="space-y-4">
        <div className="divide-y rounded-lg border">
          <PermissionRow
            icon={<Mic className="h-4 w-4" />}
            title={t('onboarding.microphonePermission', 'Microphone')}
            description={t('onboarding.microphoneDesc', 'Required to capture your voice during meetings')}
            state={permissions.microphone}
            pending={pending}
            onAction={() => void request('microphone')}
          />
          <PermissionRow
            icon={<AudioLines className="h-4 w-4" />}
            title={t('onboarding.systemAudioPermission', 'System Audio')}
            description={t('onboarding.systemAudioDesc', 'Click Enable to grant Audio Capture permission')}
            state={permissions.systemAudio}
            pending={pending}
            onAction={() => void request('systemAudio')}
          />
        </div>
        {!bothGranted && (
          <p className="text-xs text-muted-foreground">
            {t('onboarding.permissionsNote', "Recording won't work without permissions. You can grant them later in settings.")}
          </p>
        )}
        <Button className="w-full" disabled={!bothGranted} onClick={() => void finish(false)}>
          {t('onboarding.finishSetup', 'Finish Setup')}
        </Button>
        <Button variant="ghost" className="w-full" onClick={() => void finish(true)}>
          {t('onboarding.doLater', "I'll do this later")}
        </Button>
      </div>
    </OnboardingStepFrame>
  )
}

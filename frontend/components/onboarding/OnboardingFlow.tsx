'use client'

import { Cloud, Loader2 } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { SignInWaiting } from '@/components/account/SignInWaiting'
import { DictationStudio } from '@/components/dictation/DictationStudio'
import { Button } from '@/components/ui/button'
import { useOnboarding } from '@/contexts/OnboardingContext'
import { useParvolen } from '@/contexts/ParvolenContext'
import { dictationService } from '@/services/dictationService'
import { developerSettingsUrl } from '@/services/parvolenService'
import { windowService } from '@/services/windowService'

import { DownloadProgressStep, PermissionsStep, SetupOverviewStep, SpeakerRecognitionSwitch, useIsMac } from './steps'

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

export function WelcomeStep({ onDictationStart }: { onDictationStart?: () => void }) {
  const { t } = useTranslation()
  const { goToStep } = useOnboarding()
  const { isConnected, isLoading, userName, userEmail, signIn, connect, signingIn, signInAddress, cancelSignIn } = useParvolen()
  const [pending, setPending] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [awaiting, setAwaiting] = useState(false)
  const [keyBoxOpen, setKeyBoxOpen] = useState(false)
  const [apiKey, setApiKey] = useState('')
  const alive = useRef(true)
  useEffect(
    () => () => {
      alive.current = false
    },
    [],
  )

  useEffect(() => {
    if (!awaiting || isLoading) return
    setAwaiting(false)
    goToStep(isConnected ? 2 : 3)
  }, [awaiting, isLoading, isConnected, goToStep])

  const attempt = async (run: () => Promise<void>) => {
    setPending(true)
    setError(null)
    try {
      await run()
      if (alive.current) setAwaiting(true)
    } catch (reason) {
      const message = messageOf(reason)
      if (alive.current)
        setError(
          message.toLowerCase().includes('cancel')
            ? t('onboarding.signInCancelled', 'Sign-in was cancelled. You can try again or continue without an account.')
            : t('onboarding.signInFailed', 'We could not sign you in: {{message}}', { message }),
        )
    } finally {
      if (alive.current) setPending(false)
    }
  }
  const submitKey = () => {
    const key = apiKey.trim()
    if (!key || pending) return
    void attempt(() => connect(key))
  }

  const signedIn = isConnected && !pending
  const who = userName || userEmail
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-background p-6">
      <div className="w-full max-w-[24rem] space-y-6">
        <div className="flex flex-col items-center gap-2 text-center">
          <div className="flex items-center gap-2">
            {/* eslint-disable-next-line @next/next/no-img-element */}
            <img src="/parvolen-icon.png" alt="" width={40} height={40} />
            <span className="text-lg font-semibold">parvolen</span>
          </div>
          <h1 className="text-2xl font-semibold">{t('onboarding.welcome', 'Welcome to parvolen log')}</h1>
          <p className="text-sm text-muted-foreground">
            {t('onboarding.welcomeLine', 'Your calendar, meeting notes, recaps and dictation in one app.')}
          </p>
        </div>
        <div className="space-y-3 rounded-lg border p-4">
          {signedIn ? (
            <Button className="w-full" onClick={() => goToStep(2)}>
              {who ? t('onboarding.continueAs', 'Continue as {{name}}', { name: who }) : t('onboarding.continue', 'Continue')}
            </Button>
          ) : (
            <>
              <Button className="w-full" disabled={pending} onClick={() => void attempt(signIn)}>
                {pending && <Loader2 className="mr-2 h-4 w-4 animate-spin" />}
                {pending ? t('parvolen.signingIn', 'Waiting for sign-in…') : t('parvolen.signIn', 'Sign in with parvolen')}
              </Button>
              <p className="text-xs text-muted-foreground">
                {pending
                  ? t('onboarding.signInWaiting', 'Finish signing in in your browser, then come back here.')
                  : t(
                      'onboarding.signInHint',
                      'Opens your browser. With parvolen log, transcription and summaries run in parvolen cloud, so there is nothing to download.',
                    )}
              </p>
              {pending && signingIn && <SignInWaiting address={signInAddress} onCancel={() => void cancelSignIn()} />}
              {error && (
                <p role="status" className="text-xs text-destructive">
                  {error}
                </p>
              )}
              <div className="flex items-center gap-2 text-xs text-muted-foreground">
                <span className="h-px flex-1 bg-border" />
                {t('onboarding.or', 'or')}
                <span className="h-px flex-1 bg-border" />
              </div>
              <Button variant="outline" className="w-full" onClick={() => goToStep(3)}>
                {t('onboarding.continueWithoutAccount', 'Continue without an account')}
              </Button>
              {onDictationStart && (
                <Button variant="ghost" className="w-full" onClick={onDictationStart}>
                  {t('dictationStudio.dictationOnly', 'Just want to dictate?')}
                </Button>
              )}
            </>
          )}
        </div>
        {!signedIn &&
          (keyBoxOpen ? (
            <div className="space-y-2 rounded-lg border p-4">
              <label htmlFor="onboarding-api-key" className="text-sm font-medium">
                {t('onboarding.parvolenApiKey', 'parvolen API key')}
              </label>
              <div className="flex gap-2">
                <input
                  id="onboarding-api-key"
                  type="password"
                  className="h-9 flex-1 rounded-md border bg-background px-3 text-sm"
                  placeholder={t('onboarding.parvolenApiKeyPlaceholder', 'Paste your API key')}
                  value={apiKey}
                  onChange={(event) => setApiKey(event.target.value)}
                  onKeyDown={(event) => event.key === 'Enter' && submitKey()}
                />
                <Button disabled={!apiKey.trim() || pending} onClick={submitKey}>
                  {t('onboarding.parvolenConnect', 'Connect')}
                </Button>
              </div>
              <p className="text-xs text-muted-foreground">
                {t('onboarding.parvolenApiKeyHint', 'Kept in this computer’s keyring and sent only to parvolen, to connect your account.')}
              </p>
              <button
                type="button"
                className="text-xs underline"
                onClick={() =>
                  windowService.openExternalUrl(developerSettingsUrl).catch((reason) => console.error('Failed to open link:', reason))
                }
              >
                {t('onboarding.parvolenGetApiKey', 'Get your API key')}
              </button>
            </div>
          ) : (
            <button type="button" className="w-full text-center text-xs underline" onClick={() => setKeyBoxOpen(true)}>
              {t('parvolen.useApiKeyInstead', 'Use an API key instead')}
            </button>
          ))}
      </div>
    </div>
  )
}

export function CloudReadyStep() {
  const { t } = useTranslation()
  const { startCloudSetup, completeOnboarding, setHostedMode, goToStep } = useOnboarding()
  const { userName, userEmail } = useParvolen()
  const isMac = useIsMac()
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const who = userName || userEmail || ''

  const proceed = async () => {
    setBusy(true)
    setError(null)
    try {
      await startCloudSetup()
    } catch (reason) {
      setError(t('onboarding.cloudSetupFailed', 'parvolen cloud could not be set up: {{message}}', { message: messageOf(reason) }))
      setBusy(false)
      return
    }
    if (isMac) {
      setBusy(false)
      goToStep(5)
      return
    }
    try {
      await completeOnboarding(false, true)
      await new Promise((resolve) => setTimeout(resolve, 100))
      window.location.reload()
    } catch (reason) {
      setError(`${t('errors.generic', 'Something went wrong')}: ${messageOf(reason)}`)
      setBusy(false)
    }
  }

  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-background p-6">
      <div className="w-full max-w-[28rem] space-y-5">
        <div className="text-center">
          <h1 className="text-2xl font-semibold">{t('onboarding.cloudReadyTitle', "You're signed in")}</h1>
          <p className="text-sm text-muted-foreground">
            {t('onboarding.cloudReadyDesc', 'parvolen log is ready to use. Nothing needs to be downloaded.')}
          </p>
        </div>
        <div className="divide-y rounded-lg border">
          <div className="flex items-center gap-3 p-4">
            <span className="flex h-9 w-9 items-center justify-center rounded-full bg-primary text-primary-foreground">
              {who.charAt(0).toUpperCase()}
            </span>
            <div>
              <p className="text-sm font-medium">{who}</p>
              {userName && userEmail && userName !== userEmail && <p className="text-xs text-muted-foreground">{userEmail}</p>}
            </div>
          </div>
          <div className="flex items-start gap-3 p-4">
            <Cloud className="mt-0.5 h-4 w-4" />
            <div>
              <p className="text-sm font-medium">{t('onboarding.hostedModeActive', 'Using parvolen cloud')}</p>
              <p className="text-xs text-muted-foreground">
                {t(
                  'onboarding.hostedModeActiveDesc',
                  "Transcription and summaries run on parvolen's hosted API. No model downloads needed.",
                )}
              </p>
            </div>
          </div>
          <SpeakerRecognitionSwitch disabled={busy} />
        </div>
        {error && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
        <Button className="w-full" disabled={busy} onClick={() => void proceed()}>
          {busy && <Loader2 className="mr-2 h-4 w-4 animate-spin" />}
          {isMac ? t('onboarding.continue', 'Continue') : t('onboarding.finishSetup', 'Finish Setup')}
        </Button>
        <button
          type="button"
          className="w-full text-center text-xs underline"
          onClick={() => {
            setHostedMode(false)
            goToStep(3)
          }}
        >
          {t('onboarding.useLocalModels', 'Run everything on this device instead')}
        </button>
      </div>
    </div>
  )
}

export function OnboardingFlow({ onComplete }: { onComplete: () => void }) {
  const { t } = useTranslation()
  const { currentStep, goToStep, databaseExists, completeOnboarding } = useOnboarding()
  const { isConnected, isLoading } = useParvolen()
  const isMac = useIsMac()
  const [appleSpeech, setAppleSpeech] = useState(false)
  const [alert, setAlert] = useState<string | null>(null)
  const [dictationOnly, setDictationOnly] = useState(false)

  useEffect(() => {
    dictationService
      .capabilities()
      .then((caps) => setAppleSpeech(caps?.appleSpeech === true))
      .catch(() => setAppleSpeech(false))
  }, [])

  useEffect(() => {
    if (currentStep === 2 && !isLoading && !isConnected) goToStep(1)
  }, [currentStep, isLoading, isConnected, goToStep])

  const startDictationOnly = async () => {
    try {
      const settings = await dictationService.getSettings()
      await dictationService.saveSettings({ ...settings, enabled: true, engine: 'apple' })
      setAlert(null)
      setDictationOnly(true)
    } catch (reason) {
      setAlert(messageOf(reason))
    }
  }

  const finishDictationOnly = async () => {
    try {
      await completeOnboarding(true)
      onComplete()
    } catch (reason) {
      setAlert(messageOf(reason))
    }
  }

  const alertBox = alert && (
    <p role="alert" className="fixed left-1/2 top-4 z-50 -translate-x-1/2 rounded-md border bg-background px-4 py-2 text-sm">
      {alert}
    </p>
  )

  if (dictationOnly) {
    return (
      <div className="h-full overflow-y-auto bg-background">
        <div className="mx-auto max-w-[48rem] space-y-6 px-10 pb-24 pt-10">
          <Button variant="ghost" size="sm" onClick={() => setDictationOnly(false)}>
            {'← '}
            {t('dictationStudio.back', 'Back')}
          </Button>
          <p className="text-sm text-muted-foreground">
            {isMac
              ? t('dictationStudio.dictationOnlyHint', 'Start with Apple speech on this Mac. Set up meeting models later.')
              : t(
                  'dictationStudio.dictationOnlyHintLinux',
                  'Start with on-device PocketSphinx speech, English only. Set up meeting models later.',
                )}
          </p>
          {alertBox}
          {databaseExists ? (
            <DictationStudio onReady={finishDictationOnly} />
          ) : (
            <p role="status" className="text-sm text-muted-foreground">
              {t('dictationStudio.loading', 'Getting dictation ready…')}
            </p>
          )}
        </div>
      </div>
    )
  }

  return (
    <>
      {alertBox}
      {currentStep === 1 && <WelcomeStep onDictationStart={appleSpeech ? () => void startDictationOnly() : undefined} />}
      {currentStep === 2 && isConnected && <CloudReadyStep />}
      {currentStep === 3 && <SetupOverviewStep />}
      {currentStep === 4 && <DownloadProgressStep />}
      {currentStep === 5 && isMac && <PermissionsStep />}
    </>
  )
}

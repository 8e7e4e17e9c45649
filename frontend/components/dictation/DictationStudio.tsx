'use client'

import { Check, Loader2, Mic, ShieldCheck, Square } from 'lucide-react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { SettingRow } from '@/components/settings/layout'
import { Alert } from '@/components/ui/alert'
import { Button } from '@/components/ui/button'
import { Switch } from '@/components/ui/switch'
import { type Platform, usePlatform } from '@/hooks/usePlatform'
import { formatShortcut } from '@/lib/shortcuts'
import { cn, messageOf } from '@/lib/utils'
import {
  dictationService,
  isDictating,
  type DictationCapabilities,
  type DictationHistory,
  type DictationSettings,
  type DictationStatus,
} from '@/services/dictationService'

import { DictationLibrary } from './DictationLibrary'
import { DictationPreferences } from './DictationPreferences'
import type { StudioControls } from './StudioControls'

const EMPTY_HISTORY: DictationHistory = { entries: [], replacements: [] }

export function DictationStudio({ onReady }: { onReady?: () => Promise<unknown> | void }) {
  const { t } = useTranslation()
  const [settings, setSettings] = useState<DictationSettings | null>(null)
  const [capabilities, setCapabilities] = useState<DictationCapabilities>({})
  const [history, setHistory] = useState<DictationHistory>(EMPTY_HISTORY)
  const [status, setStatus] = useState<DictationStatus>({ state: 'idle' })
  const [hasPermission, setHasPermission] = useState(false)
  const [saving, setSaving] = useState(false)
  const [busy, setBusy] = useState(false)
  const [errorText, setErrorText] = useState('')
  const [practiceText, setPracticeText] = useState('')
  const [showPractice, setShowPractice] = useState(false)
  const platform = usePlatform()
  const mac = platform === 'macos'

  // Read synchronously by the guards: a second click in the same moment must see the first one's mark.
  const alive = useRef(true)
  const settingsRef = useRef<DictationSettings | null>(null)
  const statusRef = useRef<DictationStatus>({ state: 'idle' })
  const saveInFlight = useRef(false)
  const busyRef = useRef(false)

  const fail = useCallback((reason: unknown) => {
    if (alive.current) setErrorText(messageOf(reason))
  }, [])

  const loadHistory = useCallback(() => {
    dictationService
      .history()
      .then((answer) => alive.current && setHistory({ entries: answer?.entries ?? [], replacements: answer?.replacements ?? [] }))
      .catch(fail)
  }, [fail])

  useEffect(() => {
    alive.current = true
    const adoptStatus = (next: DictationStatus) => {
      if (!alive.current || !next) return
      statusRef.current = next
      setStatus(next)
    }
    const offs = [
      dictationService.onStatus(adoptStatus),
      dictationService.onResult((payload) => alive.current && setPracticeText(payload?.text ?? '')),
      dictationService.onHistoryChanged(loadHistory),
    ]
    Promise.all([
      dictationService.getSettings(),
      dictationService.capabilities(),
      dictationService.hasPermission(),
      dictationService.status(),
    ])
      .then(([loaded, caps, permission, current]) => {
        if (!alive.current) return
        settingsRef.current = loaded
        setSettings(loaded)
        setCapabilities(caps ?? {})
        setHasPermission(permission === true)
        adoptStatus(current)
        setShowPractice(!loaded.onboardingComplete)
      })
      .catch(fail)
      .finally(loadHistory)

    // Coming back from the system's settings: the permission may be granted now, and a capture cut short
    // elsewhere may have left the hotkey suspended.
    const onFocus = () => {
      dictationService
        .hasPermission()
        .then(async (permission) => {
          if (!alive.current) return
          setHasPermission(permission === true)
          if (permission === true) await dictationService.resumeShortcut()
        })
        .catch(fail)
    }
    window.addEventListener('focus', onFocus)
    return () => {
      alive.current = false
      for (const off of offs) off()
      window.removeEventListener('focus', onFocus)
    }
  }, [fail, loadHistory])

  const save = useCallback(async (changes: Partial<DictationSettings>) => {
    const current = settingsRef.current
    if (!current || saveInFlight.current || isDictating(statusRef.current)) return false
    saveInFlight.current = true
    setSaving(true)
    setErrorText('')
    try {
      const sent = { ...current, ...changes }
      const answer = await dictationService.saveSettings(sent)
      const adopted = answer && typeof answer === 'object' ? answer : sent
      if (alive.current) {
        settingsRef.current = adopted
        setSettings(adopted)
      }
      return true
    } catch (reason) {
      fail(reason)
      return false
    } finally {
      saveInFlight.current = false
      if (alive.current) setSaving(false)
    }
  }, [fail])

  const run = useCallback(async (action: () => Promise<unknown>) => {
    if (busyRef.current) return
    busyRef.current = true
    setBusy(true)
    setErrorText('')
    try {
      await action()
    } catch (reason) {
      fail(reason)
    } finally {
      busyRef.current = false
      if (alive.current) setBusy(false)
    }
  }, [fail])

  if (!settings) {
    return (
      <p role="status" className="text-sm text-muted-foreground">
        {errorText || t('dictationStudio.loading', 'Getting dictation ready…')}
      </p>
    )
  }

  const dictating = isDictating(status)
  const controls: StudioControls = { settings, capabilities, saving, busy, dictating, save, run, fail, mac, platform }

  const finishPractice = async () => {
    if (!(await save({ onboardingComplete: true }))) return
    if (!alive.current) return
    setShowPractice(false)
    if (onReady) await run(async () => onReady())
  }

  return (
    <div className="space-y-6">
      <div className="overflow-hidden rounded-lg border bg-card">
        <div className="divide-y">
          <SettingRow
            label={t('dictationStudio.enable', 'Turn on dictation')}
            htmlFor="dictation-enable"
            description={t(
              'dictationStudio.intro',
              'Write messages, notes and ideas without breaking your flow. Everything is transcribed on this computer.',
            )}
            control={
              <Switch
                id="dictation-enable"
                checked={settings.enabled}
                disabled={saving || dictating}
                onCheckedChange={(enabled) => void save({ enabled })}
              />
            }
          />
          {settings.enabled && !hasPermission && mac && (
            <SettingRow
              className="bg-amber-50 dark:bg-amber-950/30"
              label={t('dictationStudio.permissionTitle', 'One small step before you start')}
              description={t(
                'dictationStudio.permissionHint',
                'Allow Accessibility so your shortcut works in other apps. Come back here when you’re done.',
              )}
              control={
                <Button variant="outline" size="sm" disabled={busy} onClick={() => void run(dictationService.requestPermission)}>
                  {t('dictationStudio.openPermission', 'Open Accessibility settings')}
                </Button>
              }
            />
          )}
          {/* Here keyboard access comes with the X11 display: there is no setting to open. */}
          {settings.enabled && !hasPermission && !mac && (
            <SettingRow
              className="bg-amber-50 dark:bg-amber-950/30"
              label={t('dictationStudio.permissionTitleLinux', 'Dictation needs an X11 display')}
              description={t(
                'dictationStudio.permissionHintLinux',
                'Shortcuts and pasting reach X11 applications only. Start parvolen log in an X11 session; Wayland-native windows are not seen.',
              )}
            />
          )}
          {settings.enabled && (
            <ShortcutRow settings={settings} platform={platform} open={showPractice} onToggle={() => setShowPractice((open) => !open)} />
          )}
          {settings.enabled && showPractice && (
            <Practice
              controls={controls}
              status={status}
              hasPermission={hasPermission}
              text={practiceText}
              onText={setPracticeText}
              onFinish={() => void finishPractice()}
            />
          )}
          {(settings.enabled || (onReady && settings.onboardingComplete)) && (
            <div className="flex items-center justify-between gap-4 px-4 py-3">
              {settings.enabled ? (
                <span className="flex items-center gap-2 text-sm text-muted-foreground">
                  <ShieldCheck className="h-4 w-4" aria-hidden />
                  {t('dictationStudio.local', 'Speech recognition stays on this computer.')}
                </span>
              ) : (
                <span />
              )}
              {onReady && settings.onboardingComplete && (
                <Button disabled={busy || saving || dictating} onClick={() => void run(async () => onReady())}>
                  {t('dictationStudio.done', 'Ready to go')}
                </Button>
              )}
            </div>
          )}
        </div>
      </div>

      {errorText && <Alert variant="destructive">{errorText}</Alert>}

      <DictationPreferences controls={controls} />
      <DictationLibrary controls={controls} history={history} />
    </div>
  )
}

function ShortcutRow({
  settings,
  platform,
  open,
  onToggle,
}: {
  settings: DictationSettings
  platform: Platform
  open: boolean
  onToggle: () => void
}) {
  const { t } = useTranslation()
  const rightCommand =
    platform === 'macos'
      ? t('dictationStudio.rightCommand', 'Right ⌘ key')
      : platform === 'windows'
        ? t('dictationStudio.rightWindows', 'Right Windows key')
        : t('dictationStudio.rightSuper', 'Right Super key')
  const keys = settings.shortcut === 'CmdRight' ? rightCommand : formatShortcut(settings.shortcut, platform)
  return (
    <div className="flex items-center justify-between gap-4 px-4 py-3">
      <span className="flex flex-wrap items-center gap-2 text-sm text-muted-foreground">
        {settings.mode === 'toggle'
          ? t('dictationStudio.toggleHint', 'Press to start and stop:')
          : t('dictationStudio.holdHint', 'Hold to speak:')}
        <kbd className="rounded-md border bg-muted px-2 py-0.5 font-mono text-xs text-foreground" data-testid="dictation-keys">
          {keys}
        </kbd>
      </span>
      <Button variant="outline" size="sm" onClick={onToggle}>
        {open ? t('dictationStudio.hideGuide', 'Hide practice') : t('dictationStudio.tryIt', 'Try it here')}
      </Button>
    </div>
  )
}

function Practice({
  controls,
  status,
  hasPermission,
  text,
  onText,
  onFinish,
}: {
  controls: StudioControls
  status: DictationStatus
  hasPermission: boolean
  text: string
  onText: (text: string) => void
  onFinish: () => void
}) {
  const { t } = useTranslation()
  const { busy, saving, dictating, run, fail, settings } = controls
  const state = status.state
  const spinning = state === 'working' || state === 'starting'
  let icon = <Mic aria-hidden />
  let label = t('dictationStudio.tryRecording', 'Try dictation')
  if (state === 'listening') {
    icon = <Square aria-hidden />
    label = t('dictationStudio.stop', 'Finish')
  } else if (state === 'working') {
    icon = <Loader2 className="animate-spin" aria-hidden />
    label = t('dictationStudio.working', 'Writing it down…')
  } else if (state === 'starting') {
    icon = <Loader2 className="animate-spin" aria-hidden />
    label = t('dictationStudio.starting', 'Opening microphone…')
  }
  return (
    <div className="space-y-3 bg-muted/30 px-4 py-4">
      <div>
        <h3 className="text-sm font-medium">{t('dictationStudio.practiceTitle', 'Say your first sentence')}</h3>
        <p className="text-sm text-muted-foreground">
          {t('dictationStudio.practiceHint', 'Click the microphone, say something, then stop. Your words will appear below.')}
        </p>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <Button
          variant={state === 'listening' ? 'destructive' : 'default'}
          disabled={!hasPermission || busy || spinning}
          onClick={() => void run(dictationService.toggle)}
        >
          {icon}
          {label}
        </Button>
        {dictating && (
          <Button variant="ghost" onClick={() => void dictationService.cancel().catch(fail)}>
            {t('dictationStudio.cancel', 'Cancel')}
          </Button>
        )}
      </div>
      <label className="block space-y-1">
        <span className="text-xs font-medium text-muted-foreground">{t('dictationStudio.practiceText', 'What you said')}</span>
        <textarea
          className="min-h-[6rem] w-full resize-y rounded-md border bg-background px-3 py-2 text-sm"
          placeholder={t('dictationStudio.practicePlaceholder', 'Your words will appear here…')}
          value={text}
          onChange={(event) => onText(event.target.value)}
        />
      </label>
      {state === 'error' && (
        <div className="space-y-1">
          <p className="text-sm text-destructive">{status.message}</p>
          {settings.engine === 'apple' && controls.mac && (
            <Button variant="link" className="h-auto p-0" disabled={busy} onClick={() => void run(dictationService.speechSettings)}>
              {t('dictationStudio.openSpeech', 'Open Speech Recognition settings')}
            </Button>
          )}
        </div>
      )}
      {text !== '' && (
        <div className="flex flex-wrap items-center justify-between gap-2">
          <span className={cn('flex items-center gap-2 text-sm')}>
            <Check className="h-4 w-4 text-success" aria-hidden />
            {t('dictationStudio.practiceSuccess', 'That’s it. Now try your shortcut in any app.')}
          </span>
          <Button variant="outline" size="sm" disabled={saving || dictating} onClick={onFinish}>
            {t('dictationStudio.done', 'Ready to go')}
          </Button>
        </div>
      )}
    </div>
  )
}

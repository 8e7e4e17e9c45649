'use client'

import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { Button } from '@/components/ui/button'
import { buildShortcut, formatShortcut, type KeyPlatform, modifiersOf } from '@/lib/shortcuts'
import { cn } from '@/lib/utils'
import { dictationService } from '@/services/dictationService'

// While a shortcut is recorded the core's hotkey is suspended, so pressing the current one starts no dictation.
const suspend = () => void dictationService.suspendShortcut().catch((e) => console.warn('[ShortcutRecorder] suspend failed:', e))
const resume = () => void dictationService.resumeShortcut().catch((e) => console.warn('[ShortcutRecorder] resume failed:', e))
// How soon after a key's release a press of the same key makes the two the X server's key repeat, not a release.
const REPEAT_PAIR_MS = 30

export function ShortcutRecorder({
  value,
  onChange,
  disabled = false,
  label,
  platform,
}: {
  value: string
  onChange: (shortcut: string) => void
  disabled?: boolean
  label?: string
  // The shortcut is the core's global hotkey: its keys are named as the core's platform names them.
  platform: KeyPlatform
}) {
  const { t } = useTranslation()
  const [capturing, setCapturing] = useState(false)
  const [held, setHeld] = useState<string[]>([])
  const [message, setMessage] = useState('')
  const capturingRef = useRef(false)
  const onChangeRef = useRef(onChange)
  onChangeRef.current = onChange

  const stop = (resumeHotkey: boolean) => {
    if (!capturingRef.current) return
    capturingRef.current = false
    setCapturing(false)
    setHeld([])
    if (resumeHotkey) resume()
  }

  useEffect(() => {
    if (!capturing) return
    const heldKeys = new Map<string, true>()
    const gesture = new Map<string, true>()
    // Keys let go of a moment ago, and the gesture's end waiting for that moment to pass.
    const letGo = new Map<string, ReturnType<typeof setTimeout>>()
    let ending: ReturnType<typeof setTimeout> | null = null
    const take = (event: KeyboardEvent) => {
      event.preventDefault()
      event.stopImmediatePropagation()
    }
    const end = () => {
      ending = null
      const shortcut = buildShortcut(gesture.keys())
      gesture.clear()
      if (!shortcut) {
        setMessage(
          platform === 'macos'
            ? t('dictation.needsModifier', 'Use Cmd, Ctrl, Alt or Fn — a bare key (or Shift alone) would be captured system-wide.')
            : platform === 'windows'
              ? t('dictation.needsModifierWindows', 'Use Win, Ctrl or Alt — a bare key (or Shift alone) would be captured system-wide.')
              : t('dictation.needsModifierLinux', 'Use Super, Ctrl or Alt — a bare key (or Shift alone) would be captured system-wide.'),
        )
        return
      }
      stop(false)
      onChangeRef.current(shortcut)
    }
    const down = (event: KeyboardEvent) => {
      take(event)
      const paired = letGo.get(event.code)
      if (paired !== undefined) {
        // A held key that the X server repeats is let go of and pressed again at once: it was never let go.
        clearTimeout(paired)
        letGo.delete(event.code)
        if (ending) clearTimeout(ending)
        ending = null
        heldKeys.set(event.code, true)
        setHeld(Array.from(heldKeys.keys()))
        return
      }
      if (event.repeat) return
      if (ending) {
        clearTimeout(ending)
        end()
        if (!capturingRef.current) return
      }
      if (event.code === 'Escape') return stop(true)
      heldKeys.set(event.code, true)
      gesture.set(event.code, true)
      setHeld(Array.from(heldKeys.keys()))
    }
    const up = (event: KeyboardEvent) => {
      take(event)
      clearTimeout(letGo.get(event.code))
      letGo.set(
        event.code,
        setTimeout(() => letGo.delete(event.code), REPEAT_PAIR_MS),
      )
      heldKeys.delete(event.code)
      setHeld(Array.from(heldKeys.keys()))
      if (heldKeys.size > 0 || gesture.size === 0) return
      if (ending) clearTimeout(ending)
      ending = setTimeout(end, REPEAT_PAIR_MS)
    }
    window.addEventListener('keydown', down, true)
    window.addEventListener('keyup', up, true)
    return () => {
      window.removeEventListener('keydown', down, true)
      window.removeEventListener('keyup', up, true)
      for (const timer of letGo.values()) clearTimeout(timer)
      if (ending) clearTimeout(ending)
    }
  }, [capturing, platform, t])

  // A recorder that goes away or is switched off mid-capture must not leave the hotkey suspended.
  useEffect(() => {
    if (disabled) stop(true)
  }, [disabled])
  useEffect(() => () => stop(true), [])

  const start = () => {
    suspend()
    capturingRef.current = true
    setHeld([])
    setMessage('')
    setCapturing(true)
  }

  const pressKeys = t('dictation.pressKeys', 'Press keys…')
  let shown: string
  if (!capturing) shown = value ? formatShortcut(value, platform) : t('dictationStudio.shortcutOff', 'Off')
  else if (held.length === 0) shown = pressKeys
  else {
    const whole = buildShortcut(held)
    const modifiers = modifiersOf(held)
    shown = whole ? formatShortcut(whole, platform) : modifiers.length > 0 ? formatShortcut(modifiers.join('+'), platform) : pressKeys
  }

  return (
    <div className="flex flex-wrap items-center gap-3">
      <Button
        type="button"
        size="sm"
        variant={capturing ? 'default' : 'outline'}
        className="min-w-[9rem] font-mono"
        disabled={disabled}
        aria-label={label ? `${label}: ${shown}` : undefined}
        aria-pressed={capturing}
        onClick={() => (capturing ? stop(true) : start())}
      >
        {shown}
      </Button>
      {capturing ? (
        <span className={cn('text-xs', message ? 'text-destructive' : 'text-muted-foreground')} role={message ? 'alert' : undefined}>
          {message || t('dictation.releaseToSet', 'Release to set — Esc to cancel')}
        </span>
      ) : (
        <button
          type="button"
          className="text-xs text-primary underline-offset-4 hover:underline disabled:pointer-events-none disabled:opacity-50"
          disabled={disabled}
          onClick={start}
        >
          {t('dictation.change', 'Change')}
        </button>
      )}
    </div>
  )
}

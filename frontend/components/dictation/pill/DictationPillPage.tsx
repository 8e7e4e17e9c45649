'use client'

import { Check, Copy, X } from 'lucide-react'
import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react'
import { useTranslation } from 'react-i18next'

import { useReducedMotion } from '@/hooks/useReducedMotion'
import { cn, formatClock, messageOf } from '@/lib/utils'
import { dictationService, type DictationStatus } from '@/services/dictationService'

import { LevelMeter } from './LevelMeter'
import { PartialText } from './PartialText'
import { StartingDots } from './StartingDots'

export const STATUS_POLL_MS = 1_500
export const AUTO_DISMISS_MS = 12_000
const TRANSITION_MS = 220
const EASE = 'cubic-bezier(0.22, 1, 0.36, 1)'

type View = 'none' | 'pill' | 'card'

const viewOf = (state: string): View =>
  state === 'idle' ? 'none' : state === 'result' || state === 'error' ? 'card' : 'pill'

// The dictation window: it only mirrors the core's last dictation status, so a missed event is repaired
// by asking again every 1.5 s.
export function DictationPillPage() {
  const reducedMotion = useReducedMotion()
  const [status, setStatus] = useState<DictationStatus>({ state: 'idle' })
  const [copied, setCopied] = useState(false)
  const [failure, setFailure] = useState('')
  const [level, setLevel] = useState(0)
  const [partial, setPartial] = useState('')
  const statusText = useRef(JSON.stringify({ state: 'idle' }))

  useEffect(() => {
    const root = document.documentElement
    root.classList.add('dark')
    root.style.background = 'transparent'
    root.style.overflow = 'hidden'
    document.body.style.overflow = 'hidden'
  }, [])

  useEffect(() => {
    let alive = true
    const adopt = (next: DictationStatus, fromEvent: boolean) => {
      if (!alive || !next || typeof next !== 'object') return
      const text = JSON.stringify(next)
      if (!fromEvent && text === statusText.current) return
      statusText.current = text
      setStatus(next)
      if (fromEvent) {
        setCopied(false)
        setFailure('')
      }
    }
    const offs = [
      dictationService.onStatus((next) => adopt(next, true)),
      dictationService.onLevel((value) => alive && setLevel(typeof value === 'number' ? value : 0)),
      dictationService.onPartial((text) => alive && setPartial(typeof text === 'string' ? text : '')),
    ]
    dictationService
      .status()
      .then((next) => adopt(next, true))
      .catch(() => {})
    const poll = setInterval(() => {
      dictationService
        .status()
        .then((next) => adopt(next, false))
        .catch(() => {})
    }, STATUS_POLL_MS)
    return () => {
      alive = false
      clearInterval(poll)
      for (const off of offs) off()
    }
  }, [])

  const state = status.state
  useEffect(() => {
    if (state === 'starting' || state === 'idle') setPartial('')
  }, [state])

  const view = viewOf(state)
  const [shown, setShown] = useState<View>(view)
  const lastShown = useRef(status)
  if (view === shown) lastShown.current = status
  const current = useRef({ view, status })
  current.current = { view, status }
  useEffect(() => {
    if (view === shown) return
    if (reducedMotion || shown === 'none') {
      setShown(view)
      return
    }
    // The old one leaves before the new one enters.
    const timer = setTimeout(() => setShown(current.current.view), TRANSITION_MS)
    return () => clearTimeout(timer)
  }, [view, shown, reducedMotion])

  const leaving = view !== shown
  const drawn = leaving ? lastShown.current : status
  const motion: CSSProperties | undefined = reducedMotion
    ? undefined
    : { animation: `${leaving ? 'pill-leave' : 'pill-enter'} ${TRANSITION_MS}ms ${EASE} both` }

  return (
    <div className="fixed inset-0 flex items-end justify-center bg-transparent px-4 pb-6 text-white">
      {shown === 'pill' && (
        <div key="pill" style={motion}>
          <Pill status={drawn} level={level} partial={partial} reducedMotion={reducedMotion} />
        </div>
      )}
      {shown === 'card' && (
        <div key="card" className="w-full" style={motion}>
          <Card
            status={drawn}
            copied={copied}
            failure={failure}
            onCopied={() => setCopied(true)}
            onFailure={setFailure}
          />
        </div>
      )}
    </div>
  )
}

function useElapsed(status: DictationStatus): number | null {
  const [elapsed, setElapsed] = useState(0)
  const listening = status.state === 'listening'
  const startedAt = typeof status.startedAt === 'number' ? status.startedAt : null
  useEffect(() => {
    if (!listening || startedAt === null) return
    const update = () => setElapsed(Math.max(0, Math.floor((Date.now() - startedAt) / 1000)))
    update()
    const timer = setInterval(update, 1000)
    return () => clearInterval(timer)
  }, [listening, startedAt])
  return listening && startedAt !== null ? elapsed : null
}

function Pill({
  status,
  level,
  partial,
  reducedMotion,
}: {
  status: DictationStatus
  level: number
  partial: string
  reducedMotion: boolean
}) {
  const { t } = useTranslation()
  const elapsed = useElapsed(status)
  const state = status.state
  const listening = state === 'listening'
  const starting = state === 'starting'
  const working = !listening && !starting
  let label: string
  if (starting) label = t('dictationStudio.starting', 'Opening microphone…')
  else if (listening && status.editing) label = t('dictationStudio.editingListening', 'What should change?')
  else if (listening) label = t('dictationStudio.listening', 'Listening')
  else label = t('dictationStudio.working', 'Writing it down…')
  const showPartial = partial !== '' && (listening || state === 'working')

  let iconMotion: string | undefined
  if (!reducedMotion && starting) iconMotion = 'pill-pulse 1.1s ease-in-out infinite'
  if (!reducedMotion && working) iconMotion = 'pill-spin 1.1s linear infinite'
  const fade = reducedMotion ? undefined : { animation: 'pill-cross-fade 0.2s ease-out both' }

  return (
    <div
      role="status"
      aria-label={label}
      className="flex h-[44px] w-[340px] items-center gap-3 rounded-full border border-white/[0.08] bg-[#1c1c1f] px-4 shadow-[0_8px_24px_rgba(0,0,0,0.35)]"
    >
      {/* eslint-disable-next-line @next/next/no-img-element */}
      <img src="/parvolen-icon.png" alt="" width={18} height={18} className="h-[18px] w-[18px] shrink-0" style={{ animation: iconMotion }} />
      {starting ? (
        <StartingDots reducedMotion={reducedMotion} />
      ) : (
        <LevelMeter level={listening ? level : 0} reducedMotion={reducedMotion} />
      )}
      <span className="flex min-w-0 flex-1 justify-end overflow-hidden">
        {showPartial ? (
          <span key="partial" className="flex min-w-0 flex-1" style={fade}>
            <PartialText text={partial} working={state === 'working'} reducedMotion={reducedMotion} />
          </span>
        ) : (
          <span
            key="label"
            className={cn('flex-1 truncate text-[13px]', listening && status.editing ? 'text-sky-300' : 'text-white/90')}
            style={fade}
          >
            {label}
          </span>
        )}
      </span>
      {elapsed !== null && (
        <span className="shrink-0 font-mono text-xs tabular-nums text-white/60" data-testid="elapsed">
          {formatClock(elapsed)}
        </span>
      )}
      <kbd className="shrink-0 rounded border border-white/15 px-1 font-mono text-[10px] text-white/50">esc</kbd>
    </div>
  )
}

function Card({
  status,
  copied,
  failure,
  onCopied,
  onFailure,
}: {
  status: DictationStatus
  copied: boolean
  failure: string
  onCopied: () => void
  onFailure: (text: string) => void
}) {
  const { t } = useTranslation()
  const [hovered, setHovered] = useState(false)
  const error = status.state === 'error'
  const title = error ? t('dictationStudio.errorTitle', 'Let’s try that again') : t('dictationStudio.manualTitle', 'Your words are ready')
  const hint =
    status.message ||
    status.notice ||
    (status.delivery === 'manual'
      ? t('dictationStudio.manualHint', 'Copied for you. Paste wherever you like.')
      : t('dictationStudio.copyHint', 'Copied and ready to paste.'))
  const hasText = typeof status.text === 'string' && status.text !== ''

  // Restarted by the card's appearance, every status change and the pointer or focus leaving it.
  useEffect(() => {
    if (hovered) return
    const timer = setTimeout(() => void dictationService.dismiss().catch(() => {}), AUTO_DISMISS_MS)
    return () => clearTimeout(timer)
  }, [hovered, status])

  const copy = useCallback(() => {
    dictationService
      .copy(status.text ?? '')
      .then(onCopied)
      .catch((reason) => onFailure(messageOf(reason)))
  }, [status.text, onCopied, onFailure])
  const dismiss = () => void dictationService.dismiss().catch((reason) => onFailure(messageOf(reason)))

  return (
    <div
      role={error ? 'alert' : 'status'}
      aria-label={title}
      className="w-full space-y-3 rounded-2xl border border-white/[0.08] bg-[#1c1c1f] p-4 shadow-[0_8px_24px_rgba(0,0,0,0.35)]"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={() => setHovered(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setHovered(false)
      }}
    >
      <div className="flex items-center gap-2">
        <span className={cn('h-2 w-2 shrink-0 rounded-full', error ? 'bg-red-500' : 'bg-amber-400')} aria-hidden />
        <span className="flex-1 text-sm font-medium">{title}</span>
        <button
          type="button"
          aria-label={t('dictationStudio.dismiss', 'Dismiss')}
          className="flex h-6 w-6 items-center justify-center rounded-full bg-white/10 text-white/70 hover:bg-white/20"
          onClick={dismiss}
        >
          <X className="h-3.5 w-3.5" aria-hidden />
        </button>
      </div>
      {hasText && <p className="max-h-[80px] overflow-y-auto whitespace-pre-wrap break-words text-sm">{status.text}</p>}
      <p className="max-h-[48px] overflow-y-auto text-xs text-white/50">{hint}</p>
      {hasText && (
        <button
          type="button"
          className="inline-flex items-center gap-1.5 rounded-full bg-white px-3 py-1 text-xs font-medium text-black"
          onClick={copy}
        >
          {copied ? <Check className="h-3.5 w-3.5" aria-hidden /> : <Copy className="h-3.5 w-3.5" aria-hidden />}
          {copied ? t('dictationStudio.copied', 'Copied') : t('dictationStudio.copy', 'Copy text')}
        </button>
      )}
      {failure && <p className="text-xs text-red-400">{failure}</p>}
    </div>
  )
}

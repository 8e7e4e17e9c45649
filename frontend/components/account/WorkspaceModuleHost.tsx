'use client'

import { Calendar, Clock, Inbox, Loader2, Lock, LogIn, MessagesSquare, type LucideIcon } from 'lucide-react'
import { useEffect, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'

import { ParvolenSignInButton } from '@/components/account/ParvolenSignInButton'
import { SignInWaiting } from '@/components/account/SignInWaiting'
import { Button } from '@/components/ui/button'
import { accountPending, useParvolen } from '@/contexts/ParvolenContext'
import { useModuleBadges, type ModuleBadges } from '@/hooks/useModuleBadges'
import { useSignInAddress } from '@/hooks/useSignInAddress'
import { cn } from '@/lib/utils'
import { parvolenService, type ModuleBounds, type WorkspaceModule } from '@/services/parvolenService'

const asText = (reason: unknown) => (typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason))

const ICONS: Record<WorkspaceModule, LucideIcon> = { calendar: Calendar, inbox: Inbox, chat: MessagesSquare, time: Clock }

const TEXTS: Record<WorkspaceModule, { title: [string, string]; body: [string, string]; unavailable: [string, string] }> = {
  calendar: {
    title: ['modules.calendarTeaserTitle', 'Your parvolen calendar, right here'],
    body: ['modules.calendarTeaserBody', 'Every meeting from your connected calendars, with one click to join and take notes.'],
    unavailable: ['modules.calendarUnavailableTitle', 'The calendar is not available for your workspace'],
  },
  inbox: {
    title: ['modules.inboxTeaserTitle', 'Your parvolen inbox, right here'],
    body: [
      'modules.inboxTeaserBody',
      'WhatsApp, Instagram, website chat, email and your team chat in one place, with a notification the moment someone writes.',
    ],
    unavailable: ['modules.inboxUnavailableTitle', 'The inbox is not enabled for your workspace'],
  },
  chat: {
    title: ['modules.chatTeaserTitle', 'Team chat and huddles, right here'],
    body: ['modules.chatTeaserBody', 'Channels, DMs, threads and huddles with your team, with notifications even when the window is closed.'],
    unavailable: ['modules.chatUnavailableTitle', 'Team chat is not enabled for your workspace'],
  },
  time: {
    title: ['modules.timeTeaserTitle', 'Time and projects, right here'],
    body: ['modules.timeTeaserBody', 'Track time against projects and see where the week went.'],
    unavailable: ['modules.timeUnavailableTitle', 'Time and projects is not enabled for your workspace'],
  },
}

export function availabilityOf(badges: ModuleBadges, module: WorkspaceModule): boolean | null {
  return {
    calendar: badges.calendarAvailable,
    inbox: badges.inboxAvailable,
    chat: badges.chatAvailable,
    time: badges.timeAvailable,
  }[module]
}

// Where the child view should lie: the placeholder, ending 12 px above the highest toast over it, and
// hidden while any dialog is open.
export function measurePlacement(placeholder: HTMLElement): { hidden: boolean; bounds: ModuleBounds } {
  const rect = placeholder.getBoundingClientRect()
  let bottom = rect.bottom
  document.querySelectorAll<HTMLElement>('[data-sonner-toast]').forEach((toast) => {
    const box = toast.getBoundingClientRect()
    if (box.height > 0 && box.top < bottom) bottom = Math.max(rect.top + 1, box.top - 12)
  })
  const hidden = document.querySelector('[role="dialog"], [role="alertdialog"]') !== null
  return {
    hidden,
    bounds: { x: rect.left, y: rect.top, width: rect.width, height: bottom - rect.top, viewportHeight: window.innerHeight },
  }
}

function Tile({ module, muted, icon }: { module: WorkspaceModule; muted?: boolean; icon?: LucideIcon }) {
  const Icon = icon ?? ICONS[module]
  return (
    <div
      className={cn(
        'relative mb-4 flex h-14 w-14 items-center justify-center rounded-2xl',
        muted ? 'bg-muted text-muted-foreground' : 'bg-primary text-primary-foreground',
      )}
    >
      <Icon className="h-7 w-7" aria-hidden />
      {!muted && !icon && (
        <span className="absolute -bottom-1 -right-1 flex h-5 w-5 items-center justify-center rounded-full bg-background text-foreground shadow">
          <Lock className="h-3 w-3" aria-hidden />
        </span>
      )}
    </div>
  )
}

function Centered({ children }: { children: ReactNode }) {
  return <div className="mx-auto flex h-full max-w-md flex-col items-center justify-center px-6 text-center">{children}</div>
}

function WebSignIn({ module }: { module: WorkspaceModule }) {
  const { t } = useTranslation()
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const address = useSignInAddress(busy)
  const run = async () => {
    setBusy(true)
    setError(null)
    try {
      await parvolenService.webSignIn()
    } catch (failure) {
      const text = asText(failure)
      if (!text.includes('cancelled')) setError(text)
    } finally {
      setBusy(false)
    }
  }
  return (
    <Centered>
      <Tile module={module} icon={LogIn} />
      <h2 className="text-lg font-semibold">{t('modules.webSignInTitle', 'Sign in once for your calendar, inbox and team chat')}</h2>
      <p className="mt-2 text-sm text-muted-foreground">
        {t(
          'modules.webSignInBody',
          'Your account is connected. Sign in to parvolen once more and every parvolen page in the app stays signed in.',
        )}
      </p>
      <Button className="mt-6 h-11 w-full max-w-xs" disabled={busy} onClick={() => void run()}>
        {busy ? <Loader2 className="animate-spin" aria-hidden /> : <LogIn aria-hidden />}
        {busy ? t('parvolen.signingIn', 'Waiting for sign-in…') : t('parvolen.signIn', 'Sign in with parvolen')}
      </Button>
      {busy && (
        <SignInWaiting
          className="mt-3 max-w-xs"
          address={address}
          onCancel={() => parvolenService.cancelSignIn().catch((failure) => setError(asText(failure)))}
        />
      )}
      {error && <p className="mt-2 text-xs text-destructive">{error}</p>}
    </Centered>
  )
}

// One workspace module's page: the placeholder the core lays the module's child view over, or what to
// show instead when the view cannot be shown.
export function WorkspaceModuleHost({ module, className }: { module: WorkspaceModule; className?: string }) {
  const { t } = useTranslation()
  const account = useParvolen()
  const { isConnected } = account
  const badges = useModuleBadges()
  const placeholder = useRef<HTMLDivElement | null>(null)
  const [loading, setLoading] = useState(true)
  const [showError, setShowError] = useState<string | null>(null)
  const unavailable = availabilityOf(badges, module) === false
  const needsWebLogin = badges.needsWebLogin
  const placing = isConnected && !unavailable && !needsWebLogin

  useEffect(() => {
    const element = placeholder.current
    if (!placing || !element) return
    let lastSent = ''
    let shown = false
    let hiddenByOverlay = false
    const place = () => {
      const placement = measurePlacement(element)
      const text = JSON.stringify(placement)
      if (text === lastSent) return
      lastSent = text
      if (placement.hidden) {
        hiddenByOverlay = true
        parvolenService.moduleHideAll().catch(() => {})
        return
      }
      if (!shown || hiddenByOverlay) {
        shown = true
        hiddenByOverlay = false
        parvolenService
          .moduleShow(module, placement.bounds)
          .then(() => setLoading(false))
          .catch((failure) => setShowError(asText(failure)))
        return
      }
      parvolenService.moduleSetBounds(module, placement.bounds).catch(() => {})
    }
    place()
    const sizes = new ResizeObserver(place)
    sizes.observe(element)
    const changes = new MutationObserver(place)
    changes.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-state', 'style'] })
    window.addEventListener('resize', place)
    // Toasts slide in and out by transitions, which change no attribute once they have begun: measure
    // again where they come to rest, or the view would end above the toast's starting point.
    document.addEventListener('transitionend', place)
    document.addEventListener('animationend', place)
    return () => {
      sizes.disconnect()
      changes.disconnect()
      window.removeEventListener('resize', place)
      document.removeEventListener('transitionend', place)
      document.removeEventListener('animationend', place)
      parvolenService.moduleHideAll().catch(() => {})
    }
  }, [placing, module])

  if (!isConnected && !accountPending(account)) {
    const texts = TEXTS[module]
    return (
      <Centered>
        <Tile module={module} />
        <h2 className="text-lg font-semibold">{t(texts.title[0], texts.title[1])}</h2>
        <p className="mt-2 text-sm text-muted-foreground">{t(texts.body[0], texts.body[1])}</p>
        <ParvolenSignInButton className="mt-6 h-11 w-full max-w-xs" />
        <p className="mt-3 text-xs text-muted-foreground">
          {t('modules.oneLogin', 'One login. Recording, inbox, chat and calendar.')}
        </p>
      </Centered>
    )
  }
  if (unavailable) {
    return (
      <Centered>
        <Tile module={module} muted />
        <h2 className="text-lg font-semibold">{t(TEXTS[module].unavailable[0], TEXTS[module].unavailable[1])}</h2>
        <p className="mt-2 text-sm text-muted-foreground">
          {t('modules.unavailableBody', 'Ask your parvolen admin to turn it on, then restart the app.')}
        </p>
      </Centered>
    )
  }
  if (needsWebLogin) return <WebSignIn module={module} />
  return (
    <div ref={placeholder} data-testid="module-placeholder" className={cn('relative w-full', className ?? 'h-screen')}>
      {(loading || showError) && (
        <div className="absolute inset-0 flex items-center justify-center">
          {showError ? (
            <p className="max-w-xs text-center text-sm text-destructive">{showError}</p>
          ) : (
            <Loader2 className="h-6 w-6 animate-spin text-muted-foreground" aria-label={t('common.loading', 'Loading')} />
          )}
        </div>
      )}
    </div>
  )
}

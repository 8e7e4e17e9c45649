'use client'

import { Loader2 } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogTitle } from '@/components/ui/dialog'
import { VisuallyHidden } from '@/components/ui/visually-hidden'
import { useUpdate } from '@/contexts/UpdateContext'
import { updateService, type UpdateInfo } from '@/services/updateService'
import { windowService } from '@/services/windowService'

import { UpdateDialog } from './UpdateDialog'

const BOOKING_PAGE = 'https://parvolen.com/book-a-call'

export function AboutPanel() {
  const { t } = useTranslation()
  const [version, setVersion] = useState('')
  const [checking, setChecking] = useState(false)
  const [found, setFound] = useState<UpdateInfo | null>(null)
  const [dialogOpen, setDialogOpen] = useState(false)

  useEffect(() => {
    updateService
      .getCurrentVersion()
      .then(setVersion)
      .catch((error) => console.error('Failed to read the version:', error))
  }, [])

  const check = async () => {
    setChecking(true)
    try {
      const info = await updateService.checkForUpdates(true)
      if (info.available) {
        setFound(info)
        setDialogOpen(true)
      } else {
        toast.success(t('about.latestVersion', 'You are running the latest version'))
      }
    } catch (error) {
      const message = typeof error === 'string' ? error : error instanceof Error ? error.message : 'Unknown error'
      toast.error(`${t('errors.updateFailed', 'Failed to check for updates')}: ${message || 'Unknown error'}`)
    } finally {
      setChecking(false)
    }
  }

  const cards: Array<[string, string, string, string]> = [
    ['about.privacyFirst', 'Privacy-first', 'about.privacyFirstDesc', 'Your data & AI processing workflow can now stay within your premise. No cloud, no leaks.'],
    ['about.useAnyModel', 'Use Any Model', 'about.useAnyModelDesc', 'Prefer local open-source model? Great. Want to plug in an external API? Also fine. No lock-in.'],
    ['about.costSmart', 'Cost-Smart', 'about.costSmartDesc', 'Avoid pay-per-minute bills by running models locally (or pay only for the calls you choose).'],
    ['about.worksEverywhere', 'Works everywhere', 'about.worksEverywhereDesc', 'Google Meet, Zoom, Teams-online or offline.'],
  ]
  return (
    <div className="space-y-5 text-sm">
      <div className="flex flex-col items-center gap-2 text-center">
        {/* eslint-disable-next-line @next/next/no-img-element */}
        <img src="/parvolen-icon.png" alt="" width={64} height={64} />
        <p className="font-medium">{version && ` v${version}`}</p>
        <p className="text-muted-foreground">{t('about.description', 'Real-time notes and summaries, on this computer or with the services you choose.')}</p>
        <Button size="sm" variant="outline" disabled={checking} onClick={() => void check()}>
          {checking && <Loader2 className="animate-spin" />}
          {checking ? t('about.checking', 'Checking...') : t('about.checkUpdates', 'Check for Updates')}
        </Button>
        {found?.available && <p className="text-xs">Update available: v{found.version}</p>}
      </div>
      <div>
        <p className="mb-2 font-semibold">{t('about.whatMakesDifferent', 'What makes parvolen log different')}</p>
        <div className="grid grid-cols-2 gap-2">
          {cards.map(([titleKey, title, descKey, desc]) => (
            <div key={titleKey} className="rounded-lg border p-3">
              <p className="font-medium">{t(titleKey, title)}</p>
              <p className="text-xs text-muted-foreground">{t(descKey, desc)}</p>
            </div>
          ))}
        </div>
      </div>
      <p className="rounded-lg bg-primary/10 p-3">
        <b>{t('about.comingSoon', 'Coming soon:')}</b>{' '}
        {t('about.comingSoonDesc', 'A library of on-device AI agents-automating follow-ups, action tracking, and more.')}
      </p>
      <div>
        <p className="font-semibold">{t('about.customAi', 'Need custom AI solutions?')}</p>
        <p className="text-xs text-muted-foreground">
          {t(
            'about.customAiDesc',
            "If you're planning to build privacy-first custom AI agents or a fully tailored product for your business, we can help you build it.",
          )}
        </p>
        <Button
          size="sm"
          className="mt-2"
          onClick={() => windowService.openExternalUrl(BOOKING_PAGE).catch((error) => console.error('Failed to open link:', error))}
        >
          {t('about.contactTeam', 'Chat with the parvolen team')}
        </Button>
      </div>
      <p className="border-t pt-3 text-center text-xs text-muted-foreground">Made by the parvolen team</p>
      {found?.available && <UpdateDialog open={dialogOpen} onOpenChange={setDialogOpen} updateInfo={found} />}
    </div>
  )
}

export function AboutDialog() {
  const { aboutOpen, setAboutOpen } = useUpdate()
  const { t } = useTranslation()
  return (
    <Dialog open={aboutOpen} onOpenChange={setAboutOpen}>
      <DialogContent className="max-h-[80vh] overflow-y-auto">
        <VisuallyHidden>
          <DialogTitle>{t('about.title', 'About parvolen log')}</DialogTitle>
        </VisuallyHidden>
        <AboutPanel />
      </DialogContent>
    </Dialog>
  )
}

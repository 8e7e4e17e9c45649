'use client'

// Overlays and listeners whose behaviour arrives with their own pages. Each has its fixed place in the
// frame already, so filling one in changes nothing around it.

import { useTranslation } from 'react-i18next'

import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { useImportDialog } from '@/contexts/ImportDialogContext'
import { useUpdate } from '@/contexts/UpdateContext'

export function ModelDownloadToasts() {
  return null
}

export function DictationToasts() {
  return null
}

export function CalendarAutoStart() {
  return null
}

export function CommandPalette() {
  return null
}

export function DropOverlay() {
  return null
}

export function RecordingPostProcessing({ children }: { children: React.ReactNode }) {
  return <>{children}</>
}

export function OnboardingFlow({ onComplete }: { onComplete: () => void }) {
  const { t } = useTranslation()
  return (
    <main className="flex h-full flex-col items-center justify-center gap-4">
      {/* eslint-disable-next-line @next/next/no-img-element */}
      <img src="/parvolen-icon.png" alt="" width={64} height={64} />
      <h1 className="text-2xl font-semibold">{t('app.name', 'parvolen log')}</h1>
      <button type="button" className="sr-only" onClick={onComplete}>
        {t('common.done', 'Done')}
      </button>
    </main>
  )
}

export function ImportDialog() {
  const { isOpen, closeImportDialog } = useImportDialog()
  const { t } = useTranslation()
  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && closeImportDialog()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t('beta.importAudio', 'Import Audio')}</DialogTitle>
          <DialogDescription />
        </DialogHeader>
      </DialogContent>
    </Dialog>
  )
}

export function AboutDialog() {
  const { aboutOpen, setAboutOpen } = useUpdate()
  const { t } = useTranslation()
  return (
    <Dialog open={aboutOpen} onOpenChange={setAboutOpen}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{t('app.name', 'parvolen log')}</DialogTitle>
          <DialogDescription>{t('app.tagline', 'AI Meeting Assistant')}</DialogDescription>
        </DialogHeader>
      </DialogContent>
    </Dialog>
  )
}

'use client'

// Overlays and listeners whose behaviour arrives with their own pages. Each has its fixed place in the
// frame already, so filling one in changes nothing around it.

import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { useImportDialog } from '@/contexts/ImportDialogContext'
import { useUpdate } from '@/contexts/UpdateContext'
import { appService } from '@/services/appService'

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
  const [version, setVersion] = useState<string | null>(null)
  useEffect(() => {
    if (!aboutOpen) return
    let alive = true
    appService
      .version()
      .then((answer) => alive && setVersion(answer))
      .catch((error) => console.warn('[About] The application version is unknown:', error))
    return () => {
      alive = false
    }
  }, [aboutOpen])
  return (
    <Dialog open={aboutOpen} onOpenChange={setAboutOpen}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>
            {t('app.name', 'parvolen log')}
            {version && <span className="ml-1 text-sm font-normal text-muted-foreground"> v{version}</span>}
          </DialogTitle>
          <DialogDescription>{t('app.tagline', 'AI Meeting Assistant')}</DialogDescription>
        </DialogHeader>
      </DialogContent>
    </Dialog>
  )
}

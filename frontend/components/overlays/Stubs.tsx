'use client'

// Overlays and listeners whose behaviour arrives with their own pages. Each has its fixed place in the
// frame already, so filling one in changes nothing around it.

import { useTranslation } from 'react-i18next'

import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { useImportDialog } from '@/contexts/ImportDialogContext'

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

'use client'

import { AlertTriangle, X } from 'lucide-react'
import { useRouter } from 'next/navigation'
import { useEffect, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'

import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert'
import { Button } from '@/components/ui/button'
import { Switch } from '@/components/ui/switch'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import type { ModalName } from '@/hooks/useModalState'
import { settingsSectionHref } from '@/settings/navigation'

import { TranscriptionLanguageSelector } from './TranscriptionLanguageSelector'

function ModalCard({ title, onClose, children, wide }: { title: string; onClose: () => void; children: ReactNode; wide?: boolean }) {
  const { t } = useTranslation()
  // Escape closes these cards as it closes the kit's dialogs.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return
      event.preventDefault()
      onClose()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [onClose])
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50">
      <div role="dialog" aria-modal="true" aria-label={title} className={`relative max-h-[90vh] w-full overflow-y-auto rounded-xl bg-background p-6 shadow-xl ${wide ? 'max-w-2xl' : 'max-w-lg'}`}>
        <div className="mb-4 flex items-center justify-between">
          <h2 className="text-lg font-semibold">{title}</h2>
          <button type="button" aria-label={t('common.close', 'Close')} className="rounded p-1" onClick={onClose}>
            <X className="h-4 w-4" />
          </button>
        </div>
        {children}
      </div>
    </div>
  )
}

export interface RecordPageModalsProps {
  modals: Record<ModalName, boolean>
  messages: Record<Exclude<ModalName, 'languageSettings'>, string>
  onClose: (name: ModalName) => void
  // The transcription model panel of the settings, which closes the modal once a model is chosen.
  modelPanel?: ReactNode
}

export function RecordPageModals({ modals, messages, onClose, modelPanel }: RecordPageModalsProps) {
  const { t } = useTranslation()
  const { selectedLanguage, setSelectedLanguage, showConfidenceIndicator, toggleConfidenceIndicator } = usePreferences()
  const { transcriptModelConfig } = useModelConfig()
  const router = useRouter()
  const setup = !!messages.modelSelector
  // Until the model panel is built into this card, the AI models settings are where a model is downloaded.
  const openModelSettings = () => {
    onClose('modelSelector')
    router.push(settingsSectionHref('ai'))
  }

  return (
    <>
      {modals.languageSettings && (
        <ModalCard title={t('language.title', 'Language Settings')} onClose={() => onClose('languageSettings')}>
          <TranscriptionLanguageSelector
            selectedLanguage={selectedLanguage}
            onLanguageChange={setSelectedLanguage}
            provider={transcriptModelConfig.provider}
            model={transcriptModelConfig.model}
          />
          <div className="mt-4 flex justify-end">
            <Button onClick={() => onClose('languageSettings')}>{t('common.done', 'Done')}</Button>
          </div>
        </ModalCard>
      )}
      {modals.modelSelector && (
        <ModalCard
          title={setup ? t('transcription.setupRequired', 'Setup Required') : t('transcription.modelSettings', 'Transcription Model Settings')}
          onClose={() => onClose('modelSelector')}
          wide
        >
          {setup && <p className="mb-3 text-sm text-muted-foreground">{messages.modelSelector}</p>}
          {modelPanel ?? (
            <Button className="w-full" onClick={openModelSettings}>
              {t('transcription.downloadModel', 'Download a model in the AI models settings')}
            </Button>
          )}
          <div className="mt-4 flex items-center justify-between gap-4">
            <label className="flex items-center gap-3">
              <Switch checked={showConfidenceIndicator} onCheckedChange={toggleConfidenceIndicator} />
              <span>
                <span className="block text-sm font-medium">{t('transcription.showConfidence', 'Show confidence')}</span>
                <span className="block text-xs text-muted-foreground">
                  {t('transcription.showConfidenceDesc', 'Display confidence scores for transcriptions')}
                </span>
              </span>
            </label>
            <Button variant={setup ? 'outline' : 'default'} onClick={() => onClose('modelSelector')}>
              {setup ? t('common.cancel', 'Cancel') : t('common.done', 'Done')}
            </Button>
          </div>
        </ModalCard>
      )}
      {modals.errorAlert && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50">
          <Alert variant="destructive" className="max-w-md bg-background">
            <AlertTriangle className="h-4 w-4" />
            <AlertTitle>{t('alerts.recordingStopped', 'Recording Stopped')}</AlertTitle>
            <AlertDescription>
              {messages.errorAlert}
              <Button variant="link" className="ml-2 h-auto p-0" onClick={() => onClose('errorAlert')}>
                {t('common.dismiss', 'Dismiss')}
              </Button>
            </AlertDescription>
          </Alert>
        </div>
      )}
      {modals.chunkDropWarning && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50">
          <Alert className="max-w-md border-amber-400 bg-background">
            <AlertTriangle className="h-4 w-4 text-amber-500" />
            <AlertTitle>{t('alerts.transcriptionPerformance', 'Transcription Performance Warning')}</AlertTitle>
            <AlertDescription>
              {messages.chunkDropWarning}
              <Button variant="link" className="ml-2 h-auto p-0" onClick={() => onClose('chunkDropWarning')}>
                {t('common.dismiss', 'Dismiss')}
              </Button>
            </AlertDescription>
          </Alert>
        </div>
      )}
    </>
  )
}

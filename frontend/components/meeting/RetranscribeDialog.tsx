'use client'

import { AlertCircle, Globe, Loader2, RefreshCw, X } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { settingsFieldClass } from '@/components/settings/layout'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useTranscriptionModelOptions } from '@/hooks/useTranscriptionModelOptions'
import { transcriptionLanguages } from '@/lib/transcriptionLanguages'
import { cn, messageOf } from '@/lib/utils'
import { meetingService, type RetranscriptionProgress } from '@/services/meetingService'
import { canaryLanguages, isCanaryModel } from '@/services/parakeetService'

export interface RetranscribeDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  meetingId: string
  meetingFolderPath: string | null
  // Named lines without a time in the recording: their names cannot be carried over to the new segments.
  speakerNamesReset?: boolean
  onComplete?: () => void | Promise<void>
}

// The provider and the name of a model choice's key "provider:name".
export function splitModelKey(key: string): [string | null, string | null] {
  const at = key.indexOf(':')
  return at < 0 ? [null, null] : [key.slice(0, at), key.slice(at + 1)]
}

export function RetranscribeDialog({
  open,
  onOpenChange,
  meetingId,
  meetingFolderPath,
  speakerNamesReset,
  onComplete,
}: RetranscribeDialogProps) {
  const { t } = useTranslation()
  const { selectedLanguage } = usePreferences()
  const { transcriptModelConfig } = useModelConfig()
  const options = useTranscriptionModelOptions(transcriptModelConfig)
  const { resetSelection, fetchModels } = options
  const [processing, setProcessing] = useState(false)
  const [progress, setProgress] = useState<RetranscriptionProgress | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [language, setLanguage] = useState('auto')
  const wasOpen = useRef(false)

  useEffect(() => {
    if (open && !wasOpen.current) {
      resetSelection()
      setProcessing(false)
      setProgress(null)
      setError(null)
      setLanguage(selectedLanguage || 'auto')
      void fetchModels()
    }
    wasOpen.current = open
  }, [open, resetSelection, fetchModels, selectedLanguage])

  const completeRef = useRef(onComplete)
  completeRef.current = onComplete
  useEffect(() => {
    if (!open) return
    const offs = [
      meetingService.onRetranscriptionProgress((payload) => {
        if (payload?.meeting_id === meetingId) setProgress(payload)
      }),
      meetingService.onRetranscriptionComplete((payload) => {
        if (payload?.meeting_id !== meetingId) return
        setProcessing(false)
        toast.success(t('retranscribe.complete', 'Retranscription complete! {{count}} segments created.', { count: payload.segments_count }))
        void completeRef.current?.()
        onOpenChange(false)
      }),
      meetingService.onRetranscriptionError((payload) => {
        if (payload?.meeting_id !== meetingId) return
        setProcessing(false)
        setError(payload.error)
      }),
    ]
    return () => offs.forEach((off) => off())
  }, [open, meetingId, onOpenChange, t])

  const [provider, name] = splitModelKey(options.selectedModelKey)
  const canary = isCanaryModel(name)
  const parakeetPlain = provider === 'parakeet' && !canary
  const languages = canary
    ? transcriptionLanguages.filter((l) => l.code === 'auto' || (canaryLanguages as readonly string[]).includes(l.code))
    : transcriptionLanguages

  const start = async () => {
    if (!meetingFolderPath) {
      setError(t('retranscribe.noFolderPath', 'Meeting folder path not available'))
      return
    }
    setProcessing(true)
    setError(null)
    setProgress(null)
    try {
      await meetingService.startRetranscription({
        meetingId,
        meetingFolderPath,
        language: parakeetPlain || language === 'auto' ? null : language,
        model: name,
        provider,
      })
    } catch (reason) {
      setProcessing(false)
      setError(messageOf(reason))
    }
  }

  const cancel = async () => {
    try {
      await meetingService.cancelRetranscription()
      setProcessing(false)
      setProgress(null)
      toast.info(t('retranscribe.cancelled', 'Retranscription cancelled'))
    } catch (reason) {
      console.error('[Retranscribe] Failed to cancel:', reason)
    }
    onOpenChange(false)
  }

  const choosing = !processing && !error
  return (
    <Dialog open={open} onOpenChange={(next) => !processing && onOpenChange(next)}>
      <DialogContent
        className="max-w-[500px]"
        onEscapeKeyDown={(e) => processing && e.preventDefault()}
        onPointerDownOutside={(e) => processing && e.preventDefault()}
        onInteractOutside={(e) => processing && e.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            {processing ? <Loader2 className="h-4 w-4 animate-spin" /> : error ? <AlertCircle className="h-4 w-4 text-destructive" /> : <RefreshCw className="h-4 w-4" />}
            {processing
              ? t('retranscribe.processing', 'Retranscribing...')
              : error
                ? t('retranscribe.failed', 'Retranscription Failed')
                : t('retranscribe.title', 'Retranscribe Meeting')}
          </DialogTitle>
          <DialogDescription>
            {processing
              ? (progress?.message ?? t('retranscribe.processingDesc', 'Processing audio...'))
              : error
                ? t('retranscribe.failedDesc', 'An error occurred during retranscription')
                : t('retranscribe.description', 'Re-process the audio with different language settings')}
          </DialogDescription>
        </DialogHeader>
        {choosing && (
          <div className="space-y-3 text-sm">
            {speakerNamesReset && (
              <p role="note" className="flex items-start gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 p-2 text-xs">
                <AlertCircle className="mt-0.5 h-4 w-4 shrink-0" />
                {t(
                  'retranscribe.speakerNamesReset',
                  'Speaker names will be reset: some named lines of this transcript have no time in the recording, so their names cannot be carried over.',
                )}
              </p>
            )}
            <p className="flex items-center gap-2 font-medium">
              <Globe className="h-4 w-4" />
              {t('retranscribe.language', 'Language')}
            </p>
            {parakeetPlain ? (
              <p className="text-xs text-muted-foreground">
                {t('retranscribe.parakeetLanguageHint', "Language selection isn't supported for Parakeet. It always uses automatic detection.")}
              </p>
            ) : (
              <>
                <select
                  aria-label={t('retranscribe.selectLanguage', 'Select language')}
                  className={cn(settingsFieldClass, 'w-full')}
                  value={language}
                  onChange={(e) => setLanguage(e.target.value)}
                >
                  {languages.map((l) => (
                    <option key={l.code} value={l.code}>
                      {l.name}
                    </option>
                  ))}
                </select>
                <p className="text-xs text-muted-foreground">
                  {canary
                    ? t(
                        'retranscribe.canaryLanguageHint',
                        'Precision does not detect the spoken language on its own. Pick the language spoken in this recording — otherwise it transcribes in your app language.',
                      )
                    : t('retranscribe.languageHint', 'Select a specific language to improve accuracy, or use auto-detect')}
                </p>
              </>
            )}
            {options.availableModels.length > 0 && (
              <>
                <p className="font-medium">{t('retranscribe.model', 'Model')}</p>
                <select
                  aria-label={t('retranscribe.model', 'Model')}
                  className={cn(settingsFieldClass, 'w-full')}
                  disabled={options.loadingModels}
                  value={options.selectedModelKey}
                  onChange={(e) => options.setSelectedModelKey(e.target.value)}
                >
                  {options.availableModels.map((m) => (
                    <option key={`${m.provider}:${m.name}`} value={`${m.provider}:${m.name}`}>
                      {m.displayName} ({Math.round(m.size_mb)} MB)
                    </option>
                  ))}
                </select>
                <p className="text-xs text-muted-foreground">{t('retranscribe.modelHint', 'Choose a transcription model')}</p>
              </>
            )}
          </div>
        )}
        {processing && progress && (
          <div className="space-y-1 text-sm">
            <div className="h-3 overflow-hidden rounded bg-muted">
              <div className="h-full bg-primary transition-[width] duration-300" style={{ width: `${Math.min(100, progress.progress_percentage)}%` }} />
            </div>
            <div className="flex justify-between text-xs">
              <span>{progress.stage}</span>
              <span>{Math.round(progress.progress_percentage)}%</span>
            </div>
            <p className="text-center text-xs text-muted-foreground">{progress.message}</p>
          </div>
        )}
        {error && <p className="rounded-md border border-destructive/40 bg-destructive/5 p-3 text-sm text-destructive">{error}</p>}
        <DialogFooter>
          {processing ? (
            <Button variant="outline" onClick={() => void cancel()}>
              <X className="h-4 w-4" />
              {t('common.cancel', 'Cancel')}
            </Button>
          ) : error ? (
            <>
              <Button variant="outline" onClick={() => onOpenChange(false)}>
                {t('retranscribe.close', 'Close')}
              </Button>
              <Button
                onClick={() => {
                  setError(null)
                  setProgress(null)
                }}
              >
                {t('retranscribe.tryAgain', 'Try Again')}
              </Button>
            </>
          ) : (
            <>
              <Button variant="outline" onClick={() => onOpenChange(false)}>
                {t('retranscribe.cancel', 'Cancel')}
              </Button>
              <Button disabled={!meetingFolderPath} onClick={() => void start()}>
                {t('retranscribe.start', 'Start Retranscription')}
              </Button>
            </>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

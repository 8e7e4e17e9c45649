'use client'

import { AlertCircle, CheckCircle2, FileAudio, Loader2, Upload } from 'lucide-react'
import { useRouter } from 'next/navigation'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { settingsFieldClass } from '@/components/settings/layout'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useSidebar } from '@/contexts/SidebarContext'
import { useTranscriptionModelOptions } from '@/hooks/useTranscriptionModelOptions'
import { transcriptionLanguages } from '@/lib/transcriptionLanguages'
import { cn } from '@/lib/utils'
import { formatsText, importService, isImportLink, type AudioFileInfo, type ImportProgress, type ImportResult } from '@/services/importService'
import { canaryLanguages, isCanaryModel } from '@/services/parakeetService'

type Status = 'idle' | 'validating' | 'processing' | 'complete' | 'error'

function messageOf(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error) return error
  if (error instanceof Error && error.message) return error.message
  return fallback
}

export function formatDuration(seconds: number): string {
  const s = Math.floor(seconds)
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  const rest = String(s % 60).padStart(2, '0')
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${rest}` : `${m}:${rest}`
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`
  if (bytes < 1_073_741_824) return `${(bytes / 1_048_576).toFixed(1)} MB`
  return `${(bytes / 1_073_741_824).toFixed(1)} GB`
}

export function useAudioImport(onComplete: (result: ImportResult) => void, onError: (error: string) => void) {
  const [status, setStatus] = useState<Status>('idle')
  const [fileInfo, setFileInfo] = useState<AudioFileInfo | null>(null)
  const [progress, setProgress] = useState<ImportProgress | null>(null)
  const [error, setError] = useState<string | null>(null)
  // A file from the browser goes to the core first: the share of it received so far, in percent.
  const [uploaded, setUploaded] = useState<number | null>(null)
  const cancelled = useRef(false)
  const handlers = useRef({ onComplete, onError })
  handlers.current = { onComplete, onError }

  useEffect(() => {
    const offs = [
      importService.onProgress((p) => {
        if (cancelled.current) return
        setProgress(p)
        setStatus('processing')
      }),
      importService.onComplete((result) => {
        if (cancelled.current) return
        setStatus('complete')
        setProgress(null)
        handlers.current.onComplete(result)
      }),
      importService.onError((payload) => {
        if (cancelled.current) return
        setStatus('error')
        setError(payload?.error ?? '')
        handlers.current.onError(payload?.error ?? '')
      }),
    ]
    return () => offs.forEach((off) => off())
  }, [])

  const fail = (reason: unknown, fallback: string) => {
    const text = messageOf(reason, fallback)
    setStatus('error')
    setError(text)
    handlers.current.onError(text)
  }
  const validateWith = async (run: () => Promise<AudioFileInfo | null>) => {
    setStatus('validating')
    setError(null)
    try {
      const info = await run()
      if (info) setFileInfo(info)
      setStatus('idle')
      return info
    } catch (reason) {
      fail(reason, 'Failed to validate file')
      return null
    } finally {
      setUploaded(null)
    }
  }
  const onUpload = (received: number, total: number) => setUploaded(total > 0 ? Math.floor((received / total) * 100) : 0)
  const start = async (run: () => Promise<unknown>) => {
    cancelled.current = false
    setStatus('processing')
    setError(null)
    setProgress(null)
    try {
      await run()
    } catch (reason) {
      fail(reason, 'Failed to start import')
    }
  }
  return {
    status,
    fileInfo,
    progress,
    error,
    uploaded,
    isProcessing: status === 'processing',
    selectFile: () => validateWith(() => importService.selectAndValidate(onUpload)),
    // A path the core can open (the desktop window's drop), or a file dropped in a browser.
    validateFile: (source: string | File) =>
      validateWith(() => (typeof source === 'string' ? importService.validate(source) : importService.uploadAndValidate(source, onUpload))),
    startImport: (sourcePath: string, title: string, language: string | null, model: string | null, provider: string | null) =>
      start(() => importService.startImport(sourcePath, title, { language, model, provider })),
    startUrlImport: (url: string, title: string | null, language: string | null, model: string | null, provider: string | null) =>
      start(() => importService.startUrlImport(url, title, { language, model, provider })),
    cancelImport: async () => {
      cancelled.current = true
      try {
        await importService.cancel()
      } catch (reason) {
        console.error('Failed to cancel import:', reason)
      }
      setStatus('idle')
      setProgress(null)
    },
    reset: useCallback(() => {
      cancelled.current = false
      setStatus('idle')
      setFileInfo(null)
      setProgress(null)
      setError(null)
    }, []),
  }
}

export function ImportAudioDialog({
  open,
  onOpenChange,
  preselectedFile,
  preselectedSerial = 0,
  onComplete,
}: {
  open: boolean
  onOpenChange: (open: boolean) => void
  preselectedFile?: string | File | null
  // Changes with every file handed over (a drop), also while the dialog is open.
  preselectedSerial?: number
  onComplete?: () => void
}) {
  const { t } = useTranslation()
  const router = useRouter()
  const { refetchMeetings } = useSidebar()
  const { selectedLanguage } = usePreferences()
  const { transcriptModelConfig } = useModelConfig()
  const options = useTranscriptionModelOptions(transcriptModelConfig)
  const [title, setTitle] = useState('')
  const [titleEdited, setTitleEdited] = useState(false)
  const [link, setLink] = useState('')
  const [linkTitleFetching, setLinkTitleFetching] = useState(false)
  const [language, setLanguage] = useState('auto')
  const [advancedOpen, setAdvancedOpen] = useState(false)
  const edited = useRef(false)
  edited.current = titleEdited
  const doneRef = useRef({ onComplete, onOpenChange })
  doneRef.current = { onComplete, onOpenChange }

  const importer = useAudioImport(
    (result) => {
      toast.success(t('importAudio.importCompleteSegments', 'Import complete! {{count}} segments created.', { count: result.segments_count }))
      void refetchMeetings()
      doneRef.current.onComplete?.()
      doneRef.current.onOpenChange(false)
      router.push(`/meeting-details?id=${result.meeting_id}`)
    },
    (error) => toast.error(t('importAudio.importFailed', 'Import Failed'), { description: error }),
  )
  const { reset, validateFile, fileInfo } = importer
  const { resetSelection, fetchModels } = options

  // A file handed over takes the dialog's file and its name the title, as a chosen one does: when the dialog opens
  // with it, and when one is dropped on the open dialog, its box included. A running import keeps its file.
  const takeFile = useCallback(
    (file: string | File) =>
      void validateFile(file).then((info) => {
        if (!info) return
        setTitle(info.filename)
        setTitleEdited(false)
        setLink('')
      }),
    [validateFile],
  )
  const wasOpen = useRef(false)
  const takenSerial = useRef(preselectedSerial)
  useEffect(() => {
    if (open && !wasOpen.current) {
      reset()
      resetSelection()
      setTitle('')
      setLink('')
      setTitleEdited(false)
      setLanguage(selectedLanguage || 'auto')
      setAdvancedOpen(false)
      void fetchModels()
      takenSerial.current = preselectedSerial
      if (preselectedFile) takeFile(preselectedFile)
    } else if (open && preselectedSerial !== takenSerial.current) {
      takenSerial.current = preselectedSerial
      if (preselectedFile && !importer.isProcessing) takeFile(preselectedFile)
    }
    wasOpen.current = open
  }, [open, preselectedFile, preselectedSerial, reset, resetSelection, fetchModels, takeFile, selectedLanguage, importer.isProcessing])

  useEffect(() => {
    if (fileInfo && !title && !edited.current) setTitle(fileInfo.filename)
    // Only a new file fills the title.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fileInfo])

  const trimmedLink = link.trim()
  const linkMode = !fileInfo && isImportLink(trimmedLink)
  useEffect(() => {
    if (!linkMode) return
    if (!edited.current) setTitle('')
    const timer = setTimeout(() => {
      setLinkTitleFetching(true)
      importService
        .fetchUrlTitle(trimmedLink)
        .then((found) => {
          if (found && !edited.current) setTitle(found)
        })
        .catch(() => {})
        .finally(() => setLinkTitleFetching(false))
    }, 500)
    return () => clearTimeout(timer)
  }, [linkMode, trimmedLink])

  const [provider, name] = options.selectedModelKey
    ? [options.selectedModelKey.slice(0, options.selectedModelKey.indexOf(':')), options.selectedModelKey.slice(options.selectedModelKey.indexOf(':') + 1)]
    : [null, null]
  const parakeetPlain = provider === 'parakeet' && !isCanaryModel(name)
  const canary = provider === 'parakeet' && isCanaryModel(name)
  useEffect(() => {
    if (parakeetPlain) setLanguage('auto')
  }, [parakeetPlain])
  const languageArg = parakeetPlain || language === 'auto' ? null : language
  const languages = canary
    ? transcriptionLanguages.filter((l) => l.code === 'auto' || (canaryLanguages as readonly string[]).includes(l.code))
    : transcriptionLanguages

  const runImport = () => {
    if (linkMode) void importer.startUrlImport(trimmedLink, titleEdited && title ? title : null, languageArg, name, provider)
    else if (fileInfo) void importer.startImport(fileInfo.path, title || fileInfo.filename, languageArg, name, provider)
  }
  const pick = async () => {
    const info = await importer.selectFile()
    if (info) setTitle(info.filename)
  }

  const busy = importer.isProcessing
  return (
    <Dialog open={open} onOpenChange={(next) => !busy && onOpenChange(next)}>
      <DialogContent
        className="max-w-[500px]"
        onEscapeKeyDown={(e) => busy && e.preventDefault()}
        onPointerDownOutside={(e) => busy && e.preventDefault()}
        onInteractOutside={(e) => busy && e.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            {busy ? <Loader2 className="h-4 w-4 animate-spin" /> : importer.status === 'error' ? <AlertCircle className="h-4 w-4 text-destructive" /> : importer.status === 'complete' ? <CheckCircle2 className="h-4 w-4 text-green-600" /> : <Upload className="h-4 w-4" />}
            {busy
              ? t('importAudio.importing', 'Importing Audio...')
              : importer.status === 'error'
                ? t('importAudio.importFailed', 'Import Failed')
                : importer.status === 'complete'
                  ? t('importAudio.importComplete', 'Import Complete')
                  : t('importAudio.title', 'Import Audio File')}
          </DialogTitle>
          <DialogDescription>
            {busy
              ? (importer.progress?.message ?? t('importAudio.processingAudio', 'Processing audio...'))
              : importer.status === 'error'
                ? t('importAudio.errorDuringImport', 'An error occurred during import')
                : t('importAudio.description', 'Import an audio file to create a new meeting with transcripts')}
          </DialogDescription>
        </DialogHeader>
        {!busy && importer.status !== 'error' && (
          <div className="space-y-3 text-sm">
            {fileInfo ? (
              <>
                <div className="flex items-center gap-3 rounded-md border p-3">
                  <FileAudio className="h-5 w-5" />
                  <div className="min-w-0">
                    <p className="truncate font-medium">{fileInfo.filename}</p>
                    <p className="text-xs text-muted-foreground">
                      {formatDuration(fileInfo.duration_seconds)} · {formatFileSize(fileInfo.size_bytes)} · {fileInfo.format}
                    </p>
                  </div>
                </div>
                <label className="block">
                  {t('importAudio.meetingTitle', 'Meeting Title')}
                  <input
                    className={cn(settingsFieldClass, 'mt-1 w-full')}
                    placeholder={t('importAudio.enterMeetingTitle', 'Enter meeting title')}
                    value={title}
                    onChange={(e) => {
                      setTitle(e.target.value)
                      setTitleEdited(true)
                    }}
                  />
                </label>
                <Button size="sm" variant="outline" onClick={() => void pick()}>
                  {t('importAudio.chooseDifferentFile', 'Choose Different File')}
                </Button>
              </>
            ) : (
              <>
                <div className="flex flex-col items-center gap-2 rounded-md border border-dashed p-6">
                  <Button disabled={importer.status === 'validating'} onClick={() => void pick()}>
                    {importer.status === 'validating' && <Loader2 className="animate-spin" />}
                    {importer.status !== 'validating'
                      ? t('importAudio.selectFile', 'Select Audio File')
                      : importer.uploaded !== null
                        ? t('importAudio.uploading', 'Uploading… {{percent}}%', { percent: importer.uploaded })
                        : t('importAudio.validating', 'Validating...')}
                  </Button>
                  <p className="text-xs text-muted-foreground">{formatsText}</p>
                </div>
                <p className="font-medium">{t('importAudio.fromLink', 'Or import from a link')}</p>
                <input
                  type="url"
                  inputMode="url"
                  spellCheck={false}
                  aria-label={t('importAudio.fromLink', 'Or import from a link')}
                  className={cn(settingsFieldClass, 'w-full')}
                  placeholder={t('importAudio.linkPlaceholder', 'https://www.youtube.com/watch?v=…')}
                  value={link}
                  onChange={(e) => setLink(e.target.value)}
                />
                {linkMode && (
                  <input
                    aria-label={t('importAudio.meetingTitle', 'Meeting Title')}
                    className={cn(settingsFieldClass, 'w-full')}
                    placeholder={
                      linkTitleFetching
                        ? t('importAudio.fetchingLinkTitle', 'Fetching the video title…')
                        : t('importAudio.linkTitlePlaceholder', 'Meeting title (default: the video title)')
                    }
                    value={title}
                    onChange={(e) => {
                      setTitle(e.target.value)
                      setTitleEdited(true)
                    }}
                  />
                )}
                <p className="text-xs text-muted-foreground">
                  {t('importAudio.linkNote', 'Only the audio is downloaded. Only import recordings you have the right to use.')}
                </p>
              </>
            )}
            {(fileInfo || linkMode) && (
              <div>
                <button type="button" className="text-xs underline" onClick={() => setAdvancedOpen(!advancedOpen)}>
                  {t('importAudio.advancedOptions', 'Advanced Options')}
                </button>
                {advancedOpen && (
                  <div className="mt-2 space-y-2">
                    <p className="font-medium">{t('importAudio.language', 'Language')}</p>
                    {parakeetPlain ? (
                      <p className="text-xs text-muted-foreground">
                        {t('importAudio.parakeetLanguageNote', "Language selection isn't supported for Parakeet. It always uses automatic detection.")}
                      </p>
                    ) : (
                      <>
                        <select aria-label={t('language.selectLanguage', 'Select Language')} className={cn(settingsFieldClass, 'w-full')} value={language} onChange={(e) => setLanguage(e.target.value)}>
                          {languages.map((l) => (
                            <option key={l.code} value={l.code}>
                              {l.name}
                            </option>
                          ))}
                        </select>
                        {canary && (
                          <p className="text-xs text-muted-foreground">
                            {t('importAudio.canaryLanguageNote', 'Precision does not detect the language on its own — it transcribes in the language selected here.')}
                          </p>
                        )}
                      </>
                    )}
                    {options.availableModels.length > 0 && (
                      <>
                        <p className="font-medium">{t('importAudio.model', 'Model')}</p>
                        <select
                          aria-label={t('importAudio.model', 'Model')}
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
                      </>
                    )}
                  </div>
                )}
              </div>
            )}
          </div>
        )}
        {busy && importer.progress && (
          <div className="space-y-1 text-sm">
            <div className="h-2 overflow-hidden rounded bg-muted">
              <div className="h-full bg-primary" style={{ width: `${Math.min(100, importer.progress.progress_percentage)}%` }} />
            </div>
            <div className="flex justify-between text-xs">
              <span>{importer.progress.stage}</span>
              <span>{Math.round(importer.progress.progress_percentage)}%</span>
            </div>
            <p className="text-xs text-muted-foreground">{importer.progress.message}</p>
          </div>
        )}
        {importer.status === 'error' && <p className="rounded-md border border-destructive/40 bg-destructive/5 p-3 text-sm text-destructive">{importer.error}</p>}
        <DialogFooter>
          {busy ? (
            <Button
              variant="outline"
              onClick={() => {
                void importer.cancelImport()
                toast.info(t('importAudio.importCancelled', 'Import cancelled'))
                onOpenChange(false)
              }}
            >
              {t('common.cancel', 'Cancel')}
            </Button>
          ) : importer.status === 'error' ? (
            <>
              <Button variant="outline" onClick={() => onOpenChange(false)}>
                {t('common.close', 'Close')}
              </Button>
              <Button onClick={reset}>{t('importAudio.tryAgain', 'Try Again')}</Button>
            </>
          ) : (
            <>
              <Button variant="outline" onClick={() => onOpenChange(false)}>
                {t('common.cancel', 'Cancel')}
              </Button>
              <Button disabled={!fileInfo && !linkMode} onClick={runImport}>
                {t('importAudio.import', 'Import')}
              </Button>
            </>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

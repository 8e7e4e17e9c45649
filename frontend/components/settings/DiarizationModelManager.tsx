'use client'

import { Trash2 } from 'lucide-react'
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Skeleton } from '@/components/ui/skeleton'
import { Switch } from '@/components/ui/switch'
import { usePreferences } from '@/contexts/PreferencesContext'
import { diarizationService, type DiarizationModel } from '@/services/diarizationService'

import { SettingRow, SettingsSection } from './layout'

// Progress re-renders at most every 250 ms, unless it moved 3 points or more.
export function acceptDiarizationProgress(
  last: { progress: number; timestamp: number } | undefined,
  progress: number,
  now: number,
): boolean {
  return !last || now - last.timestamp > 250 || Math.abs(progress - last.progress) >= 3
}

export const diarizationKeyPart = (id: string) => id.replace(/[^A-Za-z0-9]/g, '_')

interface Meta {
  stage: string
  downloadedMb: number
  totalMb: number
  speedMbps: number
}

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return ''
}

export function DiarizationModelManager({
  title,
  description,
  className,
  children,
}: {
  title: string
  description: string
  className?: string
  children?: ReactNode
}) {
  const { t } = useTranslation()
  const { diarizationEnabled, setDiarizationEnabled } = usePreferences()
  const [models, setModels] = useState<DiarizationModel[]>([])
  const [currentModelId, setCurrentModelId] = useState<string | null>(null)
  const [initializing, setInitializing] = useState(true)
  const [loadError, setLoadError] = useState<string | null>(null)
  const [downloadingIds, setDownloadingIds] = useState<Set<string>>(new Set())
  const [meta, setMeta] = useState<Record<string, Meta>>({})
  const accepted = useRef(new Map<string, { progress: number; timestamp: number }>())
  const downloadingRef = useRef(downloadingIds)
  downloadingRef.current = downloadingIds
  const alive = useRef(true)

  const setIds = (update: (ids: Set<string>) => void) =>
    setDownloadingIds((ids) => {
      const next = new Set(ids)
      update(next)
      return next
    })

  const loadModels = useCallback(async () => {
    try {
      const [list, current] = await Promise.all([diarizationService.getModels(), diarizationService.getCurrentModel()])
      if (!alive.current) return
      setModels(list ?? [])
      setCurrentModelId(current ?? null)
      setIds((ids) => {
        for (const model of list ?? []) {
          if (model.status.kind === 'downloading') ids.add(model.id)
          else ids.delete(model.id)
        }
      })
    } catch (error) {
      if (alive.current) setLoadError(messageOf(error) || 'Failed to load models')
    }
  }, [])

  useEffect(() => {
    alive.current = true
    ;(async () => {
      try {
        await diarizationService.init()
        await Promise.all([
          diarizationService
            .isEnabled()
            .then((enabled) => enabled === true)
            .catch(() => false)
            .then(() => undefined),
          loadModels(),
        ])
      } catch (error) {
        if (alive.current) setLoadError(messageOf(error) || 'Failed to initialize')
      } finally {
        if (alive.current) setInitializing(false)
      }
    })()
    const offs = [
      diarizationService.onDownloadProgress((p) => {
        const progress = p.progress ?? 0
        const now = Date.now()
        if (!acceptDiarizationProgress(accepted.current.get(p.modelId), progress, now)) return
        accepted.current.set(p.modelId, { progress, timestamp: now })
        setMeta((all) => {
          const old = all[p.modelId]
          return {
            ...all,
            [p.modelId]: {
              stage: p.stage ?? '',
              downloadedMb: p.downloaded_mb ?? old?.downloadedMb ?? 0,
              totalMb: p.total_mb ?? old?.totalMb ?? 0,
              speedMbps: p.speed_mbps ?? old?.speedMbps ?? 0,
            },
          }
        })
        setModels((list) => list.map((m) => (m.id === p.modelId ? { ...m, status: { kind: 'downloading', progress } } : m)))
        setIds((ids) => ids.add(p.modelId))
      }),
      diarizationService.onDownloadComplete(({ modelId }) => {
        accepted.current.delete(modelId)
        setIds((ids) => ids.delete(modelId))
        setMeta(({ [modelId]: _gone, ...rest }) => rest)
        toast.success(t('diarization.downloadComplete', 'Speaker recognition model ready'), { duration: 3000 })
        void loadModels()
      }),
      diarizationService.onDownloadError(({ modelId, error }) => {
        accepted.current.delete(modelId)
        setIds((ids) => ids.delete(modelId))
        setModels((list) => list.map((m) => (m.id === modelId ? { ...m, status: { kind: 'error', message: error } } : m)))
        toast.error(t('diarization.downloadFailed', 'Speaker recognition download failed'), { description: error, duration: 5000 })
      }),
    ]
    return () => {
      alive.current = false
      offs.forEach((off) => off())
    }
  }, [loadModels, t])

  const download = async (id: string) => {
    if (downloadingRef.current.has(id)) return
    downloadingRef.current = new Set(downloadingRef.current).add(id)
    setIds((ids) => ids.add(id))
    setModels((list) => list.map((m) => (m.id === id ? { ...m, status: { kind: 'downloading', progress: 0 } } : m)))
    try {
      await diarizationService.downloadModel(id)
    } catch (error) {
      console.error('Speaker model download failed:', error)
      toast.error(t('diarization.downloadFailed', 'Speaker recognition download failed'), { description: messageOf(error) })
      setIds((ids) => ids.delete(id))
      void loadModels()
    }
  }
  const cancel = async (id: string) => {
    try {
      await diarizationService.cancelDownload(id)
      setIds((ids) => ids.delete(id))
      void loadModels()
    } catch (error) {
      console.error('Failed to cancel the speaker model download:', error)
    }
  }
  const remove = async (id: string) => {
    try {
      await diarizationService.deleteModel(id)
      toast.success(t('diarization.deleted', 'Model deleted'))
      void loadModels()
    } catch (error) {
      toast.error(t('errors.generic', 'Something went wrong'), { description: messageOf(error) })
    }
  }
  const activate = async (id: string) => {
    try {
      await diarizationService.loadModel(id)
      toast.success(t('diarization.modelActivated', 'Speaker recognition model activated'))
      setCurrentModelId(id)
    } catch (error) {
      toast.error(t('errors.modelLoadFailed', 'Failed to load model'), { description: messageOf(error) })
    }
  }

  const firstCard = (content: ReactNode) => (
    <SettingsSection title={title} description={description} className={className}>
      {content}
      {children}
    </SettingsSection>
  )
  if (initializing) return firstCard(<Skeleton className="m-4 h-6" />)
  if (loadError)
    return firstCard(
      <div role="alert" className="m-4 rounded-md border border-destructive/40 bg-destructive/5 p-3 text-sm">
        <p className="font-medium text-destructive">{t('errors.modelLoadFailed', 'Failed to load model')}</p>
        <p>{loadError}</p>
      </div>,
    )

  return (
    <>
      {firstCard(
        <SettingRow
          label={t('diarization.enableTitle', 'Enable speaker recognition')}
          description={t(
            'diarization.enableDesc',
            'Identify individual speakers after each recording. Local, private. When off, downloaded models stay on disk but no diarization runs.',
          )}
          htmlFor="diarization-enabled"
          control={
            <Switch
              id="diarization-enabled"
              aria-label={t('diarization.enableTitle', 'Enable speaker recognition')}
              checked={diarizationEnabled}
              onCheckedChange={(on) =>
                setDiarizationEnabled(on, () => toast.error(t('errors.generic', 'Something went wrong')))
              }
            />
          }
        />,
      )}
      <SettingsSection title={t('diarization.modelsTitle', 'Speaker recognition models')}>
        {models.length === 0 ? (
          <p className="p-4 text-sm text-muted-foreground">{t('diarization.noModels', 'No speaker recognition models available.')}</p>
        ) : (
          models.map((model) => {
            const key = diarizationKeyPart(model.id)
            const name = t(`diarization.catalog.${key}.name`, model.display_name)
            const downloading = downloadingIds.has(model.id)
            const percent = model.status.kind === 'downloading' ? (model.status.progress ?? 0) : 0
            const info = meta[model.id]
            const active = model.id === currentModelId && model.status.kind === 'available'
            return (
              <div key={model.id} className="group px-4 py-3 animate-in fade-in duration-200">
                <div className="flex items-start justify-between gap-3">
                  <div>
                    <p className="text-sm font-medium">
                      {name}
                      {model.is_default && (
                        <span className="ml-2 rounded-full bg-primary/10 px-2 py-0.5 text-xs">{t('models.recommended', 'Recommended')}</span>
                      )}
                      {active && (
                        <span className="ml-2 rounded-full bg-green-100 px-2 py-0.5 text-xs text-green-800">{t('diarization.active', 'Active')}</span>
                      )}
                    </p>
                    <p className="text-xs text-muted-foreground">{t(`diarization.catalog.${key}.description`, model.description)}</p>
                    <p className="text-xs text-muted-foreground">{model.size_mb} MB</p>
                  </div>
                  {!downloading && (
                    <div className="flex items-center gap-2">
                      {model.status.kind === 'available' && (
                        <>
                          <Button
                            size="icon"
                            variant="ghost"
                            className="opacity-0 transition-all duration-150 group-hover:opacity-100"
                            title={t('models.deleteTooltip', 'Delete model to free up space')}
                            aria-label={t('models.deleteTooltip', 'Delete model to free up space')}
                            onClick={() => void remove(model.id)}
                          >
                            <Trash2 />
                          </Button>
                          {active ? (
                            <span className="flex items-center gap-1 text-xs text-green-700">
                              <span className="h-2 w-2 rounded-full bg-green-500" />
                              {t('models.ready', 'Ready')}
                            </span>
                          ) : (
                            <Button size="sm" variant="outline" onClick={() => void activate(model.id)}>
                              {t('diarization.setActive', 'Set as active')}
                            </Button>
                          )}
                        </>
                      )}
                      {model.status.kind === 'missing' && (
                        <Button size="sm" onClick={() => void download(model.id)}>
                          {t('common.download', 'Download')}
                        </Button>
                      )}
                      {model.status.kind === 'error' && (
                        <Button size="sm" variant="destructive" onClick={() => void download(model.id)}>
                          {t('common.retry', 'Retry')}
                        </Button>
                      )}
                      {model.status.kind === 'corrupted' && (
                        <>
                          <Button size="sm" variant="outline" className="text-destructive" onClick={() => void remove(model.id)}>
                            {t('common.delete', 'Delete')}
                          </Button>
                          <Button size="sm" onClick={() => void download(model.id)}>
                            {t('models.redownload', 'Re-download')}
                          </Button>
                        </>
                      )}
                    </div>
                  )}
                </div>
                {!downloading && model.status.kind === 'error' && (
                  <p className="mt-1 text-xs text-destructive">{model.status.message}</p>
                )}
                {downloading && (
                  <div className="mt-2 space-y-1 text-xs">
                    <div className="flex items-center gap-2">
                      <span>
                        {t('models.downloading', 'Downloading...')}
                        {info?.stage ? ` · ${info.stage}` : ''}
                      </span>
                      <span className="font-bold" data-testid={`diarization-percent-${model.id}`}>
                        {Math.round(percent)}%
                      </span>
                      <button type="button" className="ml-auto underline" onClick={() => void cancel(model.id)}>
                        {t('common.cancel', 'Cancel')}
                      </button>
                    </div>
                    <div className="h-1.5 overflow-hidden rounded bg-muted">
                      <div className="h-full bg-primary transition-[width] duration-300" style={{ width: `${percent}%` }} />
                    </div>
                    {info && info.totalMb > 0 && (
                      <p className="text-muted-foreground">
                        {info.downloadedMb.toFixed(1)} MB / {info.totalMb.toFixed(1)} MB
                        {info.speedMbps > 0 ? ` · ${info.speedMbps.toFixed(1)} MB/s` : ''}
                      </p>
                    )}
                  </div>
                )}
              </div>
            )
          })
        )}
      </SettingsSection>
    </>
  )
}

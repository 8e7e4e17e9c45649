'use client'

import { AlertTriangle, Loader2, Trash2 } from 'lucide-react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { cn } from '@/lib/utils'
import { builtinModelService, isInstalled, type BuiltinModel } from '@/services/builtinModelService'
import { modelDownloadService } from '@/services/modelDownloadService'

export const builtinCatalogKey = (name: string) => name.replace(/[^A-Za-z0-9]/g, '_')

interface Details {
  downloadedMb: number
  totalMb: number
  speedMbps: number
}

export function BuiltInModelManager({
  selectedModel,
  onModelSelect,
  layout = 'inline',
  onInstalledChange,
}: {
  selectedModel: string
  onModelSelect: (name: string) => void
  layout?: 'inline' | 'dialog'
  // The models that can run, each time the list is read.
  onInstalledChange?: (names: string[]) => void
}) {
  const { t } = useTranslation()
  const [models, setModels] = useState<BuiltinModel[]>([])
  const [loading, setLoading] = useState(true)
  const [loaded, setLoaded] = useState(false)
  const [percent, setPercent] = useState<Record<string, number>>({})
  const [details, setDetails] = useState<Record<string, Details>>({})
  const [downloading, setDownloading] = useState<Set<string>>(new Set())
  const selected = useRef(selectedModel)
  selected.current = selectedModel
  const select = useRef(onModelSelect)
  select.current = onModelSelect
  const installedChanged = useRef(onInstalledChange)
  installedChanged.current = onInstalledChange

  const change = (update: (set: Set<string>) => void) =>
    setDownloading((old) => {
      const next = new Set(old)
      update(next)
      return next
    })
  const drop = (name: string) => {
    setPercent(({ [name]: _p, ...rest }) => rest)
    setDetails(({ [name]: _d, ...rest }) => rest)
  }

  const load = useCallback(async () => {
    setLoading(true)
    try {
      const list = (await builtinModelService.listModels()) ?? []
      setModels(list)
      installedChanged.current?.(list.filter(isInstalled).map((model) => model.name))
      if (list.length > 0 && !selected.current) {
        const available = list.find((model) => isInstalled(model))
        if (available) select.current(available.name)
      }
    } catch (error) {
      console.error('Failed to fetch built-in AI models:', error)
      toast.error(t('errors.modelLoadFailed', 'Failed to load model'))
    } finally {
      setLoading(false)
      setLoaded(true)
    }
  }, [t])

  useEffect(() => {
    void load()
    return modelDownloadService.onBuiltinProgress((p) => {
      const name = p.model
      setPercent((all) => ({ ...all, [name]: p.progress ?? 0 }))
      setDetails((all) => ({
        ...all,
        [name]: { downloadedMb: p.downloaded_mb ?? 0, totalMb: p.total_mb ?? 0, speedMbps: p.speed_mbps ?? 0 },
      }))
      if (p.status === 'downloading') change((set) => set.add(name))
      if (p.status === 'completed' || p.status === 'cancelled' || p.status === 'error') {
        change((set) => set.delete(name))
        drop(name)
      }
      if (p.status === 'completed') {
        void load()
        toast.success(t('builtinModels.downloadSuccess', 'Model {{model}} downloaded successfully', { model: name }))
      }
      if (p.status === 'cancelled') void load()
      if (p.status === 'error')
        setModels((list) => list.map((m) => (m.name === name ? { ...m, status: { type: 'error', progress: 0 } } : m)))
    })
  }, [load, t])

  const download = async (name: string) => {
    change((set) => set.add(name))
    try {
      await builtinModelService.downloadModel(name)
    } catch (error) {
      // The user cancelled: the cancel already said so.
      if (String(error).startsWith('CANCELLED:')) return
      toast.error(t('builtinModels.downloadFailed', 'Failed to download {{model}}', { model: name }))
      change((set) => set.delete(name))
      void load()
    }
  }
  const cancel = async (name: string) => {
    try {
      await builtinModelService.cancelDownload(name)
      toast.info(t('builtinModels.downloadCancelled', 'Download of {{model}} cancelled', { model: name }))
      change((set) => set.delete(name))
    } catch (error) {
      console.error('Failed to cancel the download:', error)
    }
  }
  const remove = async (name: string) => {
    try {
      await builtinModelService.deleteModel(name)
      toast.success(t('builtinModels.deleteSuccess', 'Model {{model}} deleted', { model: name }))
      void load()
    } catch {
      toast.error(t('builtinModels.deleteFailed', 'Failed to delete {{model}}', { model: name }))
    }
  }

  if (loading && downloading.size === 0 && !loaded)
    return (
      <p className="flex items-center gap-2 text-sm text-muted-foreground">
        <Loader2 className="h-4 w-4 animate-spin" />
        {t('common.loading', 'Loading...')}
      </p>
    )
  if (loaded && models.length === 0)
    return (
      <p className="text-sm text-muted-foreground">
        {t('builtinModels.noModelsFound', 'No models found. Download a model to get started with Built-in AI.')}
      </p>
    )

  return (
    <div className="space-y-2">
      <p className="text-sm font-medium">{t('builtinModels.title', 'Built-in (Local)')}</p>
      <div className={cn('space-y-2', layout === 'dialog' && 'max-h-[50vh] overflow-y-auto')}>
        {models.map((model) => {
          const orphan = model.name.startsWith('orphan:')
          const key = builtinCatalogKey(model.name)
          const type = model.status?.type
          const busy = downloading.has(model.name)
          const isSelected = model.name === selectedModel
          const selectable = type === 'available' && !orphan && !busy
          const p = percent[model.name]
          const d = details[model.name]
          return (
            <div
              key={model.name}
              data-model={model.name}
              onClick={() => selectable && onModelSelect(model.name)}
              className={cn('rounded-lg border p-3', isSelected && 'border-primary', selectable && 'cursor-pointer', orphan && 'opacity-60')}
            >
              <div className="flex items-start justify-between gap-2">
                <div className="min-w-0">
                  <p className="text-sm font-medium">
                    {t(`builtinModels.catalog.${key}.name`, model.display_name || model.name)}
                    {orphan && <span className="ml-2 rounded bg-muted px-1.5 text-xs">{t('builtinModels.orphanBadge', 'Unused file')}</span>}
                    {!orphan && type === 'available' && (
                      <span className="ml-2 text-xs text-green-700">● {t('builtinModels.ready', 'Ready')}</span>
                    )}
                    {!orphan && type === 'available' && isSelected && (
                      <span className="ml-2 rounded bg-primary/10 px-1.5 text-xs">{t('builtinModels.selected', 'Selected')}</span>
                    )}
                    {type === 'corrupted' && (
                      <span className="ml-2 inline-flex items-center gap-1 text-xs text-yellow-700">
                        <AlertTriangle className="h-3 w-3" />
                        {t('builtinModels.corrupted', 'Corrupted')}
                      </span>
                    )}
                    {type === 'error' && <span className="ml-2 text-xs text-destructive">{t('builtinModels.error', 'Error')}</span>}
                    {type === 'not_downloaded' && !busy && (
                      <span className="ml-2 text-xs text-muted-foreground">{t('builtinModels.notDownloaded', 'Not downloaded')}</span>
                    )}
                  </p>
                  <p className="text-xs text-muted-foreground">
                    {orphan
                      ? t(
                          'builtinModels.orphanDescription',
                          'Leftover model file from a previous version — no longer used by the app. Delete it to free up disk space.',
                        )
                      : t(`builtinModels.catalog.${key}.description`, model.description ?? '')}
                  </p>
                  {type === 'corrupted' && (
                    <p className="text-xs text-destructive">{t('builtinModels.fileCorrupted', 'File is corrupted. Retry download or delete.')}</p>
                  )}
                  {type === 'error' && <p className="text-xs text-destructive">{t('builtinModels.errorOccurred', 'An error occurred')}</p>}
                  <p className="text-xs text-muted-foreground">
                    {orphan ? `${model.size_mb}MB` : t('builtinModels.sizeAndContext', '{{size}}MB • {{tokens}} tokens', { size: model.size_mb, tokens: model.context_size })}
                  </p>
                </div>
                <div className="flex shrink-0 gap-1" onClick={(event) => event.stopPropagation()}>
                  {type === 'not_downloaded' && !busy && (
                    <Button size="sm" onClick={() => void download(model.name)}>
                      {t('common.download', 'Download')}
                    </Button>
                  )}
                  {busy && (
                    <Button size="sm" variant="outline" onClick={() => void cancel(model.name)}>
                      {t('common.cancel', 'Cancel')}
                    </Button>
                  )}
                  {(type === 'error' || type === 'corrupted') && !busy && (
                    <Button size="sm" variant="outline" onClick={() => void download(model.name)}>
                      {t('common.retry', 'Retry')}
                    </Button>
                  )}
                  {type === 'corrupted' && !busy && (
                    <Button size="sm" variant="outline" onClick={() => void remove(model.name)}>
                      {t('common.delete', 'Delete')}
                    </Button>
                  )}
                  {(orphan || (type === 'available' && !busy && !isSelected)) && (
                    <Button size="icon" variant="ghost" title={t('builtinModels.deleteModel', 'Delete model')} aria-label={t('builtinModels.deleteModel', 'Delete model')} onClick={() => void remove(model.name)}>
                      <Trash2 />
                    </Button>
                  )}
                </div>
              </div>
              {busy && p !== undefined && (
                <div className="mt-2 space-y-1 text-xs">
                  <div className="flex justify-between">
                    <span>{t('builtinModels.downloading', 'Downloading...')}</span>
                    <span>{Math.round(p)}%</span>
                  </div>
                  <p className="text-muted-foreground">
                    {d && d.totalMb > 0
                      ? `${d.downloadedMb.toFixed(1)} MB / ${d.totalMb.toFixed(1)} MB${d.speedMbps > 0 ? ` (${d.speedMbps.toFixed(1)} MB/s)` : ''}`
                      : `${model.size_mb} MB`}
                  </p>
                  <div className="h-1.5 overflow-hidden rounded bg-muted">
                    <div className="h-full bg-primary" style={{ width: `${p}%` }} />
                  </div>
                </div>
              )}
            </div>
          )
        })}
      </div>
    </div>
  )
}

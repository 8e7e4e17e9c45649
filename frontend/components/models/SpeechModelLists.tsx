'use client'

import { ChevronDown, ChevronRight } from 'lucide-react'
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Skeleton } from '@/components/ui/skeleton'
import { readJson, writeStorage } from '@/lib/storage'
import {
  describeWhisperModel,
  joinDescriptionParts,
  speechModelSize,
  whisperDisplayName,
  whisperPrimaryModels,
  whisperQuantizationLabel,
} from '@/lib/whisperModels'
import { transcriptConfigService } from '@/services/transcriptConfigService'
import type { UnlistenFn } from '@/services/coreEvents'
import { modelDownloadService } from '@/services/modelDownloadService'
import { defaultParakeetModel, getParakeetModelInfo, parakeetService } from '@/services/parakeetService'
import { whisperService } from '@/services/whisperService'

import { ModelRow, statusKind, type SpeechModelStatus } from './ModelRow'

export interface SpeechModelEntry {
  name: string
  size_mb: number
  status: SpeechModelStatus
  description: string
  accuracy?: string
  speed?: string
}

export interface SpeechModelListProps {
  selectedModel?: string | null
  onModelSelect?: (modelId: string) => void
  className?: string
  autoSave?: boolean
}

const DOWNLOADING_KEY = 'downloading-models'

function storedDownloading(): Set<string> {
  const stored = readJson<unknown>('local', DOWNLOADING_KEY)
  return new Set(Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string') : [])
}

// Progress events come fast: one is shown when the last shown is older than 300 ms or 5 points away.
export function acceptProgress(
  last: { progress: number; time: number } | undefined,
  progress: number,
  now: number,
): boolean {
  return !last || now - last.time > 300 || Math.abs(progress - last.progress) >= 5
}

interface Engine {
  provider: 'localWhisper' | 'parakeet'
  init: () => Promise<unknown>
  list: () => Promise<SpeechModelEntry[]>
  download: (id: string) => Promise<unknown>
  cancel: (id: string) => Promise<unknown>
  remove: (id: string) => Promise<unknown>
  onProgress: (handler: (p: { modelName: string; progress?: number }) => void) => UnlistenFn
  onComplete: (handler: (p: { modelName: string }) => void) => UnlistenFn
  onError: (handler: (p: { modelName: string; error?: string }) => void) => UnlistenFn
  persistDownloading: boolean
  name: (id: string) => string
}

function useSpeechModelList(engine: Engine, { selectedModel, onModelSelect, autoSave = false }: SpeechModelListProps) {
  const { t } = useTranslation()
  const [models, setModels] = useState<SpeechModelEntry[]>([])
  const [loading, setLoading] = useState(true)
  const [loadError, setLoadError] = useState<string | null>(null)
  const downloading = useRef<Set<string>>(new Set())
  const accepted = useRef(new Map<string, { progress: number; time: number }>())
  const live = useRef({ models, selectedModel, onModelSelect, autoSave })
  live.current = { models, selectedModel, onModelSelect, autoSave }
  const whisper = engine.provider === 'localWhisper'

  const setStatus = useCallback((id: string, status: SpeechModelStatus) => {
    setModels((list) => list.map((model) => (model.name === id ? { ...model, status } : model)))
  }, [])
  const forgetDownload = useCallback(
    (id: string) => {
      downloading.current.delete(id)
      accepted.current.delete(id)
      if (engine.persistDownloading) writeStorage('local', DOWNLOADING_KEY, JSON.stringify(Array.from(downloading.current)))
    },
    [engine.persistDownloading],
  )

  const save = useCallback(
    (id: string) => {
      transcriptConfigService
        .save(engine.provider, id, null)
        .catch((error) => console.error('Failed to save model selection:', error))
    },
    [engine.provider],
  )

  const reload = useCallback(async () => {
    const list = (await engine.list()) ?? []
    setModels(list)
    return list
  }, [engine])

  useEffect(() => {
    let alive = true
    ;(async () => {
      try {
        await engine.init()
        let list = (await engine.list()) ?? []
        if (engine.persistDownloading) {
          const stored = storedDownloading()
          list = list.map((model) => {
            if (!stored.has(model.name) || model.status === 'Available') return model
            const kind = statusKind(model.status)
            if (kind === 'corrupted' || kind === 'missing') {
              stored.delete(model.name)
              return model
            }
            return { ...model, status: { Downloading: 0 } }
          })
          writeStorage('local', DOWNLOADING_KEY, JSON.stringify(Array.from(stored)))
          downloading.current = stored
        }
        if (alive) setModels(list)
      } catch (error) {
        console.error('Failed to load models:', error)
        if (!alive) return
        setLoadError(t('models.loadFailed', 'Failed to load models'))
        if (whisper)
          toast.error(t('models.transcriptionLoadFailed', 'Failed to load transcription models'), {
            description: t('models.unknownError', 'Unknown error'),
            duration: 5000,
          })
        else
          toast.error(t('errors.modelLoadFailed', 'Failed to load model'), {
            description: t('errors.generic', 'Something went wrong'),
            duration: 5000,
          })
      } finally {
        if (alive) setLoading(false)
      }
    })()
    return () => {
      alive = false
    }
  }, [engine, t, whisper])

  const download = useCallback(
    async (id: string) => {
      if (downloading.current.has(id)) return
      downloading.current.add(id)
      if (engine.persistDownloading) writeStorage('local', DOWNLOADING_KEY, JSON.stringify(Array.from(downloading.current)))
      setStatus(id, { Downloading: 0 })
      if (whisper)
        toast.info(t('models.downloadingModel', 'Downloading {{model}}...', { model: engine.name(id) }), {
          description: t('models.downloadingDesc', 'This may take a few minutes'),
          duration: 5000,
        })
      else
        toast.info(`${t('models.downloading', 'Downloading...')} ${engine.name(id)}`, {
          description: t('models.downloadingDesc', 'This may take a few minutes'),
          duration: 5000,
        })
      try {
        await engine.download(id)
      } catch (error) {
        console.error('Download failed:', error)
        forgetDownload(id)
        setStatus(id, { Error: 'Download failed' })
      }
    },
    [engine, forgetDownload, setStatus, t, whisper],
  )

  useEffect(() => {
    const offs = [
      engine.onProgress((p) => {
        const progress = p.progress ?? 0
        const now = Date.now()
        if (!acceptProgress(accepted.current.get(p.modelName), progress, now)) return
        accepted.current.set(p.modelName, { progress, time: now })
        setStatus(p.modelName, { Downloading: progress })
      }),
      engine.onComplete(({ modelName }) => {
        setStatus(modelName, 'Available')
        forgetDownload(modelName)
        if (whisper) {
          const accuracy = live.current.models.find((m) => m.name === modelName)?.accuracy
          const icon = accuracy === 'High' ? '🔥' : accuracy === 'Good' ? '⚡' : accuracy === 'Decent' ? '🚀' : '📊'
          toast.success(t('models.modelReady', '{{icon}} {{model}} ready!', { icon, model: engine.name(modelName) }), {
            description: t('models.downloadedReady', 'Model downloaded and ready to use'),
            duration: 4000,
          })
        } else {
          const icon = getParakeetModelInfo(modelName)?.icon ?? '✓'
          toast.success(`${icon} ${engine.name(modelName)} ${t('models.ready', 'Ready')}!`, {
            description: t('models.downloadedReady', 'Model downloaded and ready to use'),
            duration: 4000,
          })
        }
        live.current.onModelSelect?.(modelName)
        if (live.current.autoSave) save(modelName)
      }),
      engine.onError(({ modelName, error }) => {
        setStatus(modelName, { Error: error ?? '' })
        forgetDownload(modelName)
        const title = t('models.downloadModelFailed', 'Failed to download {{model}}', { model: engine.name(modelName) })
        toast.error(title, {
          description: error,
          duration: 6000,
          action: { label: t('common.retry', 'Retry'), onClick: () => void download(modelName) },
        })
      }),
    ]
    return () => offs.forEach((off) => off())
  }, [engine, download, forgetDownload, save, setStatus, t, whisper])

  const cancel = async (id: string) => {
    try {
      await engine.cancel(id)
      forgetDownload(id)
      setStatus(id, 'Missing')
      toast.info(t('models.downloadCancelled', '{{model}} download cancelled', { model: engine.name(id) }), { duration: 3000 })
    } catch {
      if (whisper)
        toast.error(t('models.cancelFailed', 'Failed to cancel download'), {
          description: t('models.unknownError', 'Unknown error'),
          duration: 4000,
        })
      else
        toast.error(t('errors.downloadFailed', 'Download failed'), {
          description: t('errors.generic', 'Something went wrong'),
          duration: 4000,
        })
    }
  }

  const choose = (id: string) => {
    if (live.current.models.find((m) => m.name === id)?.status !== 'Available') return
    onModelSelect?.(id)
    if (autoSave) save(id)
    toast.success(
      whisper ? `Switched to ${engine.name(id)}` : t('models.switchedTo', 'Switched to {{model}}', { model: engine.name(id) }),
      { duration: 3000 },
    )
  }

  const remove = async (id: string) => {
    try {
      await engine.remove(id)
      await reload()
      toast.success(
        whisper ? `${engine.name(id)} deleted` : t('models.modelDeleted', '{{model}} deleted', { model: engine.name(id) }),
        {
          description: whisper ? 'Model removed to free up space' : t('models.modelDeletedDesc', 'Model removed to free up space'),
          duration: 3000,
        },
      )
      if (id === live.current.selectedModel) onModelSelect?.('')
    } catch {
      toast.error(
        whisper ? `Failed to delete ${engine.name(id)}` : t('models.deleteModelFailed', 'Failed to delete {{model}}', { model: engine.name(id) }),
        { description: whisper ? 'Delete failed' : 'Something went wrong', duration: 4000 },
      )
    }
  }

  return { models, loading, loadError, download, cancel, choose, remove, downloadingIds: downloading.current }
}

function LoadFailure({ heading, text }: { heading: string; text: string }) {
  return (
    <div role="alert" className="rounded-md border border-destructive/40 bg-destructive/5 p-3 text-sm">
      <p className="font-medium text-destructive">{heading}</p>
      <p>{text}</p>
    </div>
  )
}

const whisperEngine: Engine = {
  provider: 'localWhisper',
  init: whisperService.init,
  list: () => whisperService.getAvailableModels() as Promise<SpeechModelEntry[]>,
  download: whisperService.downloadModel,
  cancel: whisperService.cancelDownload,
  remove: whisperService.deleteCorruptedModel,
  onProgress: whisperService.onProgress,
  onComplete: whisperService.onComplete,
  onError: whisperService.onError,
  persistDownloading: true,
  name: whisperDisplayName,
}

export function ModelManager(props: SpeechModelListProps) {
  const { t } = useTranslation()
  const list = useSpeechModelList(whisperEngine, props)
  const [expanded, setExpanded] = useState<boolean | null>(null)
  const primary = whisperPrimaryModels
    .map((id) => list.models.find((model) => model.name === id))
    .filter((model): model is SpeechModelEntry => !!model)
  const others = list.models.filter((model) => !whisperPrimaryModels.includes(model.name))
  const open =
    expanded ??
    others.some((model) => model.name === props.selectedModel || statusKind(model.status) === 'downloading')

  if (list.loading)
    return (
      <div className={props.className}>
        {[0, 1, 2].map((i) => (
          <Skeleton key={i} className="mb-2 h-14" />
        ))}
      </div>
    )
  if (list.loadError) return <LoadFailure heading="Failed to load models" text={list.loadError} />

  const row = (model: SpeechModelEntry) => (
    <ModelRow
      key={model.name}
      name={whisperDisplayName(model.name)}
      description={joinDescriptionParts([speechModelSize(model.size_mb), describeWhisperModel(model.name, model.speed ?? '', model.accuracy ?? '')])}
      status={model.status}
      sizeMb={model.size_mb}
      isSelected={model.name === props.selectedModel}
      isRecommended={model.name === 'large-v3-turbo'}
      badges={whisperQuantizationLabel(model.name)}
      onSelect={() => list.choose(model.name)}
      onDownload={() => void list.download(model.name)}
      onCancel={() => void list.cancel(model.name)}
      onDelete={() => void list.remove(model.name)}
    />
  )
  return (
    <div className={props.className}>
      <div className="space-y-2">{primary.map(row)}</div>
      {others.length > 0 && (
        <>
          <button
            type="button"
            aria-expanded={open}
            className="mt-3 flex items-center gap-1 text-sm font-medium"
            onClick={() => setExpanded(!open)}
          >
            {open ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
            {t('models.moreModels', 'More models')} ({others.length})
          </button>
          {open && <div className="mt-2 space-y-2">{others.map(row)}</div>}
        </>
      )}
    </div>
  )
}

function parakeetName(id: string): string {
  return getParakeetModelInfo(id)?.friendlyName ?? id
}

export function ParakeetModelManager(props: SpeechModelListProps) {
  const { t } = useTranslation()
  const engine = useMemo<Engine>(
    () => ({
      provider: 'parakeet',
      init: parakeetService.init,
      list: () => parakeetService.getAvailableModels() as Promise<SpeechModelEntry[]>,
      download: parakeetService.downloadModel,
      cancel: parakeetService.cancelDownload,
      remove: parakeetService.deleteCorruptedModel,
      onProgress: modelDownloadService.onParakeetProgress,
      onComplete: modelDownloadService.onParakeetComplete,
      onError: modelDownloadService.onParakeetError,
      persistDownloading: false,
      name: (id) => {
        const key = id.replace(/[^A-Za-z0-9]/g, '_')
        return t(`transcription.catalog.${key}.name`, parakeetName(id))
      },
    }),
    [t],
  )
  const list = useSpeechModelList(engine, props)
  if (list.loading)
    return (
      <div className={props.className}>
        {[0, 1].map((i) => (
          <Skeleton key={i} className="mb-2 h-14" />
        ))}
      </div>
    )
  if (list.loadError) return <LoadFailure heading={t('errors.modelLoadFailed', 'Failed to load model')} text={list.loadError} />
  const ordered = [
    ...list.models.filter((model) => model.name === defaultParakeetModel),
    ...list.models.filter((model) => model.name !== defaultParakeetModel),
  ]
  return (
    <div className={props.className}>
      <div className="space-y-2">
        {ordered.map((model) => {
          const key = model.name.replace(/[^A-Za-z0-9]/g, '_')
          const tagline = t(`transcription.catalog.${key}.tagline`, getParakeetModelInfo(model.name)?.tagline ?? model.description)
          return (
            <ModelRow
              key={model.name}
              name={engine.name(model.name)}
              description={joinDescriptionParts([speechModelSize(model.size_mb), tagline])}
              status={model.status}
              sizeMb={model.size_mb}
              isSelected={model.name === props.selectedModel}
              isRecommended={model.name === defaultParakeetModel}
              onSelect={() => list.choose(model.name)}
              onDownload={() => void list.download(model.name)}
              onCancel={() => void list.cancel(model.name)}
              onDelete={() => void list.remove(model.name)}
            />
          )
        })}
      </div>
    </div>
  )
}

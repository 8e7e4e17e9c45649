'use client'

import { Check, Cloud, Cpu, Lock } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import type { TranscriptModelConfig } from '@/contexts/ModelConfigContext'
import { useParvolen } from '@/contexts/ParvolenContext'
import { readJson, writeStorage } from '@/lib/storage'
import { cn } from '@/lib/utils'
import { applyHostedPresets, hostedInferenceUrl, hostedTranscribeModel, isHostedInferenceUrl } from '@/services/hostedPresets'
import { defaultParakeetModel, parakeetService } from '@/services/parakeetService'
import { activateCustomEndpoint, transcriptConfigService } from '@/services/transcriptConfigService'
import { whisperService } from '@/services/whisperService'

import { CustomEndpointFields, emptyEndpointForm, useStoredEndpointForm } from './CustomEndpointForm'
import { LockedKeyField } from './LockedKeyField'
import { ModelManager, ParakeetModelManager } from './SpeechModelLists'

type Choice = 'parakeet' | 'localWhisper' | 'parvolenCloud' | 'customEndpoint'
type LocalEngine = 'localWhisper' | 'parakeet'
const LEGACY = ['deepgram', 'elevenLabs', 'openai', 'groq']
const MAP_KEY = 'transcriptProviderModelMap'
const defaultModels: Record<string, string> = { parakeet: defaultParakeetModel, localWhisper: 'large-v3-turbo' }

function rememberedModel(provider: string): string | null {
  const map = readJson<Record<string, unknown>>('local', MAP_KEY)
  const value = map && typeof map === 'object' ? map[provider] : null
  return typeof value === 'string' ? value : null
}
function rememberModel(provider: string, model: string) {
  const map = readJson<Record<string, unknown>>('local', MAP_KEY)
  const next = map && typeof map === 'object' && !Array.isArray(map) ? { ...map } : {}
  next[provider] = model
  writeStorage('local', MAP_KEY, JSON.stringify(next))
}

// The models of a local engine that can run now, in the engine's listing order; none when the list cannot be
// read, since nothing is known to run then.
async function installedModels(engine: LocalEngine): Promise<string[]> {
  try {
    const list =
      engine === 'localWhisper'
        ? await whisperService.getAvailableModels()
        : await parakeetService.init().then(() => parakeetService.getAvailableModels())
    return (list ?? []).filter((model) => model?.status === 'Available').map((model) => model.name)
  } catch (error) {
    console.error(`Failed to list the ${engine} models:`, error)
    return []
  }
}

function failureText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

export interface TranscriptionModelPanelProps {
  transcriptModelConfig: TranscriptModelConfig
  setTranscriptModelConfig: (config: TranscriptModelConfig) => void
  onModelSelect?: () => void
  showLabel?: boolean
}

export function TranscriptionModelPanel({
  transcriptModelConfig,
  setTranscriptModelConfig,
  onModelSelect,
  showLabel = true,
}: TranscriptionModelPanelProps) {
  const { t } = useTranslation()
  const { isConnected } = useParvolen()
  const [shown, setShown] = useState<string>(transcriptModelConfig.provider)
  // The endpoint as the core keeps it (`stored`). The hosted card is told by it, not by the form: a form being
  // typed into must stay until it is saved or left.
  const { form, setForm, stored: storedEndpoint, setStored: setStoredEndpoint, loaded } = useStoredEndpointForm()
  const [saving, setSaving] = useState(false)
  // An engine clicked while none of its models can run: shown with its list, not made the choice.
  const [waitingFor, setWaitingFor] = useState<LocalEngine | null>(null)
  const [legacyKey, setLegacyKey] = useState<string | null>(transcriptModelConfig.apiKey ?? null)
  const [keyLocked, setKeyLocked] = useState(true)
  const config = useRef(transcriptModelConfig)
  config.current = transcriptModelConfig

  const provider = transcriptModelConfig.provider
  // What the stored choice shows; a card clicked since stays shown until this changes. For an engine it is
  // the engine whatever the form loads or holds; a custom configuration waits for the stored endpoint.
  const storedChoice =
    provider !== 'customEndpoint'
      ? provider
      : !loaded
        ? null
        : isHostedInferenceUrl(storedEndpoint)
          ? 'parvolenCloud'
          : 'customEndpoint'
  useEffect(() => {
    if (storedChoice) setShown(storedChoice)
  }, [storedChoice])

  useEffect(() => {
    if (provider === 'localWhisper' || provider === 'parakeet') setLegacyKey(null)
    setWaitingFor((engine) => (engine === provider ? null : engine))
  }, [provider])

  const chooseCard = async (choice: Choice) => {
    if (choice === 'parvolenCloud') {
      if (!isConnected) {
        toast.error(t('transcription.parvolenRequired', 'parvolen account required'), {
          description: t('transcription.parvolenRequiredDesc', 'Connect your parvolen API key in Settings → parvolen first.'),
        })
        return
      }
      try {
        await applyHostedPresets()
        setShown('parvolenCloud')
        setStoredEndpoint(hostedInferenceUrl)
        setForm({ endpoint: hostedInferenceUrl, api_key: '', model: hostedTranscribeModel, protocol: 'openai' })
        setTranscriptModelConfig({ ...config.current, provider: 'customEndpoint', model: hostedTranscribeModel })
        toast.success(t('transcription.parvolenEnabled', 'parvolen cloud enabled'))
        onModelSelect?.()
      } catch (error) {
        toast.error(t('transcription.parvolenFailed', 'Could not enable parvolen cloud'), { description: failureText(error) })
      }
      return
    }
    if (choice === 'customEndpoint' && isHostedInferenceUrl(form.endpoint)) setForm(emptyEndpointForm)
    setShown(choice)
    setWaitingFor(null)
    if (choice === 'localWhisper' || choice === 'parakeet') {
      const current = config.current
      const wanted =
        (current.provider === choice && current.model ? current.model : null) ?? rememberedModel(choice) ?? defaultModels[choice]
      // The engine becomes the choice only with a model that runs: the wanted one, else the first installed.
      const installed = await installedModels(choice)
      const model = installed.includes(wanted) ? wanted : installed[0]
      if (!model) {
        setWaitingFor(choice)
        return
      }
      try {
        await transcriptConfigService.save(choice, model, null)
        setTranscriptModelConfig({ ...config.current, provider: choice, model, apiKey: null })
        rememberModel(choice, model)
        onModelSelect?.()
      } catch (error) {
        toast.error(t('transcription.saveFailed', 'Could not save transcription provider'), { description: failureText(error) })
      }
      return
    }
    try {
      setLegacyKey((await transcriptConfigService.getApiKey(choice)) ?? '')
    } catch {
      setLegacyKey(null)
    }
  }

  const modelChosen = (engine: 'localWhisper' | 'parakeet') => (model: string) => {
    if (model) rememberModel(engine, model)
    setTranscriptModelConfig({ ...config.current, provider: engine, model })
    onModelSelect?.()
  }

  const saveEndpoint = async () => {
    setSaving(true)
    try {
      const model = await activateCustomEndpoint(form)
      // Only now: a failed activation must not move the panel away from the form being saved.
      setStoredEndpoint(form.endpoint)
      setTranscriptModelConfig({ ...config.current, provider: 'customEndpoint', model })
      toast.success(t('transcription.customSaved', 'Custom endpoint saved and activated'))
      onModelSelect?.()
    } catch (error) {
      toast.error(t('transcription.customSaveFailed', 'Failed to save custom endpoint'), { description: failureText(error) })
    } finally {
      setSaving(false)
    }
  }

  const cards: Array<{ id: Choice; name: string; tradeoff: string; local: boolean; recommended?: boolean }> = [
    {
      id: 'parakeet',
      name: t('transcription.parakeetName', 'Parakeet'),
      tradeoff: t(
        'transcription.parakeetTradeoff',
        'Fast and accurate, detects the spoken language itself. The best default for most machines.',
      ),
      local: true,
      recommended: true,
    },
    {
      id: 'localWhisper',
      name: t('transcription.whisperName', 'Local Whisper'),
      tradeoff: t('transcription.whisperTradeoff', 'Slower, but the widest language coverage and a choice of model sizes.'),
      local: true,
    },
    {
      id: 'parvolenCloud',
      name: t('transcription.parvolenCloudName', 'parvolen cloud'),
      tradeoff: t(
        'transcription.parvolenCloudTradeoff',
        'No model to download and nothing to configure. Audio is processed on parvolen servers and billed to your account.',
      ),
      local: false,
    },
    {
      id: 'customEndpoint',
      name: t('transcription.customEndpointName', 'Custom endpoint'),
      tradeoff: t(
        'transcription.customEndpointTradeoff',
        'Point at your own OpenAI-compatible or Deepgram service. You supply the URL and key.',
      ),
      local: false,
    },
  ]

  return (
    <div className="space-y-4">
      {showLabel && <p className="text-sm font-medium">{t('models.transcription', 'Transcription Model')}</p>}
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
        {cards.map((card) => (
          <button
            key={card.id}
            type="button"
            aria-pressed={shown === card.id}
            onClick={() => void chooseCard(card.id)}
            className={cn('rounded-lg border p-3 text-left', shown === card.id && 'border-primary bg-primary/5')}
          >
            <span className="flex items-center gap-2 text-sm font-medium">
              {card.name}
              {card.recommended && (
                <span className="rounded-full bg-primary/10 px-2 py-0.5 text-xs text-primary">
                  {t('transcription.recommended', 'Recommended')}
                </span>
              )}
              {shown === card.id && <Check className="ml-auto h-4 w-4 text-primary" />}
            </span>
            <span className="mt-1 flex items-center gap-1 text-xs text-muted-foreground">
              {card.local ? <Cpu className="h-3 w-3" /> : <Cloud className="h-3 w-3" />}
              {card.local && <Lock className="h-3 w-3" />}
              {card.local
                ? t('transcription.runsLocally', 'Runs on this device')
                : t('transcription.sendsAudio', 'Sends audio off this device')}
            </span>
            <span className="mt-1 block text-xs">{card.tradeoff}</span>
            {card.id === 'parvolenCloud' && !isConnected && (
              <span className="mt-1 block text-xs text-yellow-700">
                {t('transcription.needsParvolenAccount', 'Needs a connected parvolen account.')}
              </span>
            )}
          </button>
        ))}
      </div>
      {waitingFor && shown === waitingFor && (
        <p role="status" className="rounded-md border border-yellow-600/40 bg-yellow-500/10 p-3 text-sm">
          {t(
            'transcription.engineNeedsModel',
            '{{engine}} has no downloaded model yet. Download one below: it becomes active as soon as the download is done. Until then, recordings keep the engine that is active now.',
            { engine: cards.find((card) => card.id === waitingFor)?.name },
          )}
        </p>
      )}
      {shown === 'localWhisper' && (
        <ModelManager
          selectedModel={provider === 'localWhisper' ? transcriptModelConfig.model : null}
          onModelSelect={modelChosen('localWhisper')}
          autoSave
        />
      )}
      {shown === 'parakeet' && (
        <ParakeetModelManager
          selectedModel={provider === 'parakeet' ? transcriptModelConfig.model : null}
          onModelSelect={modelChosen('parakeet')}
          autoSave
        />
      )}
      {shown === 'parvolenCloud' && (
        <div className="rounded-lg border bg-muted/50 p-3 text-sm">
          <p className="font-medium">{t('transcription.parvolenCloudActive', 'parvolen cloud is active')}</p>
          <p className="text-xs text-muted-foreground">
            {t(
              'transcription.parvolenCloudHint',
              'Transcription runs on parvolen’s servers and is authenticated by your connected parvolen account — there is nothing to configure. Audio leaves your device when this is active.',
            )}
          </p>
        </div>
      )}
      {shown === 'customEndpoint' && (
        <CustomEndpointFields form={form} onChange={setForm} loaded={loaded} saving={saving} onSave={() => void saveEndpoint()} />
      )}
      {LEGACY.includes(provider) && (
        <div className="space-y-1">
          <p className="text-sm font-medium">{t('models.apiKey', 'API Key')}</p>
          <LockedKeyField
            value={legacyKey ?? ''}
            onChange={setLegacyKey}
            placeholder={t('models.enterApiKey', 'Enter API key')}
            locked={keyLocked}
            onLockedChange={setKeyLocked}
            lockable
            unlockTitle="Unlock to edit"
            lockTitle="Lock to prevent editing"
          />
        </div>
      )}
    </div>
  )
}

'use client'

import { Loader2, Server } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { CustomEndpointFields, useStoredEndpointForm } from '@/components/models/CustomEndpointForm'
import { settingsFieldClass } from '@/components/settings/layout'
import { Button } from '@/components/ui/button'
import { useOnboarding, type OwnServers } from '@/contexts/OnboardingContext'
import { cn } from '@/lib/utils'
import { configService } from '@/services/configService'

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

// The host of an address as the user would recognise it, or the text itself when it is no URL.
export function hostOf(address: string): string {
  try {
    return new URL(address).host || address
  } catch {
    return address
  }
}

// A transcription service of the user's own and, optionally, a language model for the summaries, set up in
// place of the downloads. `onDone` follows a successful save.
export function OwnServersForm({ onDone }: { onDone: () => void }) {
  const { t } = useTranslation()
  const { setUpOwnServers } = useOnboarding()
  const { form, setForm, loaded } = useStoredEndpointForm()
  const [summary, setSummary] = useState({ endpoint: '', model: '', apiKey: '' })
  const [saving, setSaving] = useState(false)
  const [error, setError] = useState<string | null>(null)

  useEffect(() => {
    configService
      .getCustomOpenAIConfig()
      .then((stored) => {
        if (stored) setSummary({ endpoint: stored.endpoint ?? '', model: stored.model ?? '', apiKey: stored.apiKey ?? '' })
      })
      .catch((reason) => console.error('[OwnServersForm] Failed to load the custom language model:', reason))
  }, [])

  const summaryGiven = summary.endpoint.trim() !== ''
  const blocked = saving || !loaded || !form.endpoint.trim() || (summaryGiven && !summary.model.trim())

  const save = async () => {
    setSaving(true)
    setError(null)
    const servers: OwnServers = {
      transcription: { ...form, endpoint: form.endpoint.trim(), model: form.model.trim(), api_key: form.api_key.trim() },
      summary: summaryGiven
        ? { endpoint: summary.endpoint.trim(), model: summary.model.trim(), apiKey: summary.apiKey.trim() || null }
        : null,
    }
    try {
      await setUpOwnServers(servers)
      onDone()
    } catch (reason) {
      setError(t('onboarding.ownServersFailed', 'Your servers could not be saved: {{message}}', { message: messageOf(reason) }))
    } finally {
      setSaving(false)
    }
  }

  return (
    <div className="space-y-4 rounded-lg border p-4">
      <div>
        <p className="flex items-center gap-2 text-sm font-medium">
          <Server className="h-4 w-4" />
          {t('onboarding.ownServersTitle', 'Your own servers')}
        </p>
        <p className="mt-1 text-xs text-muted-foreground">
          {t(
            'onboarding.ownServersDesc',
            'Recordings are transcribed by your transcription server; summaries are written by your language model if you add one. Nothing is downloaded.',
          )}
        </p>
      </div>
      <section aria-label={t('onboarding.transcriptionServer', 'Transcription server')} className="space-y-2">
        <p className="text-sm font-medium">{t('onboarding.transcriptionServer', 'Transcription server')}</p>
        <CustomEndpointFields form={form} onChange={setForm} loaded={loaded} />
      </section>
      <section aria-label={t('onboarding.summaryServer', 'Language model for summaries (optional)')} className="space-y-2">
        <p className="text-sm font-medium">{t('onboarding.summaryServer', 'Language model for summaries (optional)')}</p>
        <div className="space-y-3 rounded-lg border p-3">
          <p className="text-xs text-muted-foreground">
            {t(
              'onboarding.summaryServerHint',
              'An OpenAI-compatible chat server such as llama-server, vLLM or Ollama. Leave it empty to choose one later in Settings → AI models.',
            )}
          </p>
          <label className="block text-sm">
            {t('modelSettings.customOpenai.endpointUrl', 'Endpoint URL')}
            <input
              className={cn(settingsFieldClass, 'mt-1 w-full font-mono')}
              placeholder={t('modelSettings.customOpenai.endpointPlaceholder', 'http://localhost:8000/v1')}
              value={summary.endpoint}
              onChange={(event) => setSummary({ ...summary, endpoint: event.target.value })}
            />
          </label>
          <label className="block text-sm">
            {t('modelSettings.customOpenai.modelName', 'Model Name')}
            <input
              className={cn(settingsFieldClass, 'mt-1 w-full font-mono')}
              placeholder={t('modelSettings.customOpenai.modelPlaceholder', 'gpt-4, llama-3-70b, etc.')}
              value={summary.model}
              onChange={(event) => setSummary({ ...summary, model: event.target.value })}
            />
          </label>
          <label className="block text-sm">
            {t('modelSettings.customOpenai.apiKeyOptional', 'API Key (optional)')}
            <input
              type="password"
              className={cn(settingsFieldClass, 'mt-1 w-full')}
              placeholder={t('modelSettings.customOpenai.apiKeyPlaceholder', 'Leave empty if not required')}
              value={summary.apiKey}
              onChange={(event) => setSummary({ ...summary, apiKey: event.target.value })}
            />
          </label>
        </div>
      </section>
      {error && (
        <p role="alert" className="text-sm text-destructive">
          {error}
        </p>
      )}
      <Button className="w-full" disabled={blocked} onClick={() => void save()}>
        {saving && <Loader2 className="mr-2 h-4 w-4 animate-spin" />}
        {t('onboarding.useTheseServers', 'Use these servers')}
      </Button>
    </div>
  )
}

// What the onboarding will use instead of the downloads, with a way back into the form.
export function OwnServersSummary({ servers, onEdit }: { servers: OwnServers; onEdit: () => void }) {
  const { t } = useTranslation()
  return (
    <div role="status" className="rounded-lg border p-4 text-sm">
      <p className="flex items-center gap-2 font-medium">
        <Server className="h-4 w-4" />
        {t('onboarding.ownServersActive', 'Using your own servers')}
      </p>
      <p className="mt-1 text-xs text-muted-foreground">
        {t('onboarding.ownTranscription', 'Transcription: {{host}}', { host: hostOf(servers.transcription.endpoint) })}
      </p>
      {servers.summary && (
        <p className="text-xs text-muted-foreground">
          {t('onboarding.ownSummary', 'Summaries: {{host}}', { host: hostOf(servers.summary.endpoint) })}
        </p>
      )}
      <Button size="sm" variant="outline" className="mt-2" onClick={onEdit}>
        {t('common.edit', 'Edit')}
      </Button>
    </div>
  )
}

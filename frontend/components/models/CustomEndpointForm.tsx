'use client'

import { Loader2 } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { settingsFieldClass } from '@/components/settings/layout'
import { Button } from '@/components/ui/button'
import { cn } from '@/lib/utils'
import { transcriptConfigService, type CustomTranscriptConfig, type EndpointForm } from '@/services/transcriptConfigService'

export type { EndpointForm }
export const emptyEndpointForm: EndpointForm = { endpoint: '', api_key: '', model: '', protocol: 'openai' }

export function endpointFormOf(stored: CustomTranscriptConfig): EndpointForm {
  return {
    endpoint: stored.endpoint ?? '',
    api_key: stored.api_key ?? '',
    model: stored.model ?? '',
    protocol: stored.protocol === 'deepgram' ? 'deepgram' : 'openai',
  }
}

// The stored endpoint read once into a form; `loaded` turns true whether or not the read succeeded.
export function useStoredEndpointForm() {
  const [form, setForm] = useState<EndpointForm>(emptyEndpointForm)
  const [stored, setStored] = useState('')
  const [loaded, setLoaded] = useState(false)
  useEffect(() => {
    transcriptConfigService
      .getCustom()
      .then((config) => {
        if (!config) return
        setStored(config.endpoint ?? '')
        setForm(endpointFormOf(config))
      })
      .catch((error) => console.error('Failed to load custom transcript config:', error))
      .finally(() => setLoaded(true))
  }, [])
  return { form, setForm, stored, setStored, loaded }
}

export interface CustomEndpointFieldsProps {
  form: EndpointForm
  onChange: (form: EndpointForm) => void
  loaded: boolean
  saving?: boolean
  // Without it the fields have no button of their own: a larger form saves them.
  onSave?: () => void
}

// Protocol, address, model and key of a transcription service of the user's own; disabled until the stored
// configuration has been read, so a half-loaded form is never saved over it.
export function CustomEndpointFields({ form, onChange, loaded, saving = false, onSave }: CustomEndpointFieldsProps) {
  const { t } = useTranslation()
  return (
    <div className="space-y-3 rounded-lg border p-3">
      <p className="text-xs text-muted-foreground">
        {t(
          'transcription.customEndpointHint',
          'Send audio to your own transcription service — a Deepgram endpoint or any OpenAI-compatible /audio/transcriptions API (OpenAI, Groq, self-hosted Whisper servers). Audio leaves your device when this is active.',
        )}
      </p>
      <label className="block text-sm">
        {t('transcription.customProtocol', 'Protocol')}
        <select
          className={cn(settingsFieldClass, 'mt-1 w-full')}
          value={form.protocol}
          disabled={!loaded}
          onChange={(event) => onChange({ ...form, protocol: event.target.value === 'deepgram' ? 'deepgram' : 'openai' })}
        >
          <option value="openai">{t('transcription.protocolOpenai', 'OpenAI-compatible (/audio/transcriptions)')}</option>
          <option value="deepgram">{t('transcription.protocolDeepgram', 'Deepgram (/v1/listen)')}</option>
        </select>
      </label>
      <label className="block text-sm">
        {t('transcription.customEndpointUrl', 'Endpoint URL')}
        <input
          className={cn(settingsFieldClass, 'mt-1 w-full font-mono')}
          disabled={!loaded}
          placeholder={form.protocol === 'deepgram' ? 'https://api.deepgram.com' : 'https://api.openai.com/v1'}
          value={form.endpoint}
          onChange={(event) => onChange({ ...form, endpoint: event.target.value })}
        />
      </label>
      <label className="block text-sm">
        {t('transcription.customModel', 'Model (optional)')}
        <input
          className={cn(settingsFieldClass, 'mt-1 w-full font-mono')}
          disabled={!loaded}
          placeholder={form.protocol === 'deepgram' ? 'nova-3' : 'whisper-large-v3'}
          value={form.model}
          onChange={(event) => onChange({ ...form, model: event.target.value })}
        />
      </label>
      <label className="block text-sm">
        {t('models.apiKey', 'API Key')}
        <input
          type="password"
          className={cn(settingsFieldClass, 'mt-1 w-full')}
          disabled={!loaded}
          placeholder={t('models.enterApiKey', 'Enter API key')}
          value={form.api_key}
          onChange={(event) => onChange({ ...form, api_key: event.target.value })}
        />
      </label>
      {onSave && (
        <Button className="w-full" disabled={saving || !form.endpoint.trim()} onClick={onSave}>
          {saving && <Loader2 className="animate-spin" />}
          {t('transcription.customSave', 'Save & activate endpoint')}
        </Button>
      )}
    </div>
  )
}

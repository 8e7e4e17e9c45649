'use client'

import type { TFunction } from 'i18next'
import { ChevronDown, Loader2, Plus, Send, Trash2, X } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Switch } from '@/components/ui/switch'
import { cn } from '@/lib/utils'
import {
  newWebhookEndpoint,
  webhookService,
  type WebhookDeliveryResult,
  type WebhookEndpoint,
  type WebhookIncludes,
} from '@/services/webhookService'

import { SettingPlainRow, SettingsSection, settingsFieldClass } from './layout'

function failureText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

// Field by field, headers and switches included: what "Unsaved" compares.
export function sameEndpoint(a: WebhookEndpoint, b: WebhookEndpoint): boolean {
  const includeKeys = Object.keys(a.includes) as Array<keyof WebhookIncludes>
  return (
    a.id === b.id &&
    a.label === b.label &&
    a.url === b.url &&
    a.enabled === b.enabled &&
    a.secret === b.secret &&
    a.autoSend === b.autoSend &&
    a.headers.length === b.headers.length &&
    a.headers.every((h, i) => h.name === b.headers[i].name && h.value === b.headers[i].value) &&
    includeKeys.every((key) => a.includes[key] === b.includes[key])
  )
}

// "Test delivery failed · HTTP 503 · 3 attempts"
export function testResultLine(result: WebhookDeliveryResult, t: TFunction) {
  let line = result.success
    ? t('webhooks.testSucceeded', 'Test delivery succeeded')
    : t('webhooks.testFailed', 'Test delivery failed')
  if (result.status != null) line += ` · HTTP ${result.status}`
  if (result.attempts > 1) line += ` · ${t('webhooks.attempts', '{{count}} attempts', { count: result.attempts })}`
  return line
}

interface SwitchRow {
  key: string
  label: string
  hint?: [string, string]
  field: keyof WebhookIncludes | 'autoSend'
}

const SWITCHES: SwitchRow[] = [
  { key: 'webhooks.includeSummary', label: 'Summary', hint: ['webhooks.includeSummaryHint', 'Markdown and structured sections'], field: 'summary' },
  { key: 'webhooks.includeTranscript', label: 'Transcript text', hint: ['webhooks.includeTranscriptHint', 'Full transcript as one block'], field: 'transcript' },
  { key: 'webhooks.includeSegments', label: 'Transcript segments', hint: ['webhooks.includeSegmentsHint', 'Per-utterance rows with speakers — large'], field: 'segments' },
  { key: 'webhooks.includeActionItems', label: 'Action items', field: 'actionItems' },
  { key: 'webhooks.includeParvolen', label: 'parvolen metadata', hint: ['webhooks.includeParvolenHint', 'Appointment ID and attendees'], field: 'parvolenMetadata' },
  { key: 'webhooks.autoSend', label: 'Send automatically', hint: ['webhooks.autoSendHint', 'Fire when a summary finishes'], field: 'autoSend' },
]

export function WebhookEndpointEditor({
  endpoint,
  onSave,
  onDelete,
  defaultOpen = false,
}: {
  endpoint: WebhookEndpoint
  onSave: (endpoint: WebhookEndpoint) => Promise<void>
  onDelete?: (endpoint: WebhookEndpoint) => Promise<void>
  defaultOpen?: boolean
}) {
  const { t } = useTranslation()
  const [form, setForm] = useState(endpoint)
  const [open, setOpen] = useState(defaultOpen)
  const [saving, setSaving] = useState(false)
  const [testing, setTesting] = useState(false)
  const [testResult, setTestResult] = useState<WebhookDeliveryResult | null>(null)

  useEffect(() => setForm(endpoint), [endpoint])

  const change = (patch: Partial<WebhookEndpoint>) => setForm((current) => ({ ...current, ...patch }))
  const setSwitch = (field: keyof WebhookIncludes | 'autoSend', on: boolean) =>
    field === 'autoSend'
      ? change({ autoSend: on })
      : setForm((current) => ({ ...current, includes: { ...current.includes, [field]: on } }))
  const setHeader = (index: number, patch: Partial<{ name: string; value: string }>) =>
    setForm((current) => ({ ...current, headers: current.headers.map((h, i) => (i === index ? { ...h, ...patch } : h)) }))

  const label = form.label.trim()
  const url = form.url.trim()
  const title = label || url || t('webhooks.untitled', 'New webhook')
  const blankUrl = url === ''
  const unsaved = !sameEndpoint(form, endpoint)
  const saved = endpoint.id !== ''
  const idBase = `webhook-${endpoint.id || 'draft'}`

  async function save() {
    setSaving(true)
    try {
      await onSave(form)
    } finally {
      setSaving(false)
    }
  }

  async function sendTest() {
    setTesting(true)
    setTestResult(null)
    try {
      const result = await webhookService.test(form)
      setTestResult(result)
      if (result.success) {
        toast.success(t('webhooks.testSucceeded', 'Test delivery succeeded'), {
          description: t('webhooks.testStatus', 'Endpoint responded with HTTP {{status}}', { status: result.status ?? 200 }),
        })
      } else {
        toast.error(t('webhooks.testFailed', 'Test delivery failed'), { description: result.error ?? undefined })
      }
    } catch (error) {
      toast.error(t('webhooks.testFailed', 'Test delivery failed'), { description: failureText(error) })
    } finally {
      setTesting(false)
    }
  }

  return (
    <div className="px-4 py-3">
      <div className="flex items-center gap-3">
        <button
          type="button"
          className="flex min-w-0 flex-1 items-center gap-2 text-left"
          aria-expanded={open}
          onClick={() => setOpen((value) => !value)}
        >
          <ChevronDown className={cn('h-4 w-4 shrink-0 transition-transform', !open && '-rotate-90')} />
          <span className="min-w-0">
            <span className="block truncate text-sm font-medium">{title}</span>
            {label && url && <span className="block truncate font-mono text-xs text-muted-foreground">{url}</span>}
          </span>
        </button>
        {unsaved && (
          <span className="rounded-full bg-amber-100 px-2 py-0.5 text-xs font-medium text-amber-800 dark:bg-amber-900/40 dark:text-amber-200">
            {t('webhooks.unsaved', 'Unsaved')}
          </span>
        )}
        <label className="flex items-center gap-2 text-sm" htmlFor={`${idBase}-enabled`}>
          <Switch id={`${idBase}-enabled`} checked={form.enabled} onCheckedChange={(on) => change({ enabled: on })} />
          {t('webhooks.enabled', 'Enabled')}
        </label>
      </div>

      {open && (
        <div className="mt-4 space-y-4">
          <div className="grid gap-3 sm:grid-cols-2">
            <label className="space-y-1 text-sm">
              <span className="font-medium">{t('webhooks.label', 'Name')}</span>
              <input
                className={cn(settingsFieldClass, 'w-full')}
                value={form.label}
                placeholder={t('webhooks.labelPlaceholder', 'e.g. Zapier, Internal CRM')}
                onChange={(e) => change({ label: e.target.value })}
              />
            </label>
            <label className="space-y-1 text-sm">
              <span className="font-medium">{t('webhooks.url', 'Endpoint URL')}</span>
              <input
                className={cn(settingsFieldClass, 'w-full font-mono')}
                value={form.url}
                placeholder="https://example.com/hooks/meetings"
                onChange={(e) => change({ url: e.target.value })}
              />
            </label>
          </div>

          <label className="block space-y-1 text-sm">
            <span className="font-medium">{t('webhooks.secret', 'Signing secret')}</span>
            <input
              type="password"
              autoComplete="off"
              className={cn(settingsFieldClass, 'w-full font-mono')}
              value={form.secret}
              placeholder={t('webhooks.secretPlaceholder', 'Optional — leave empty to skip signing')}
              onChange={(e) => change({ secret: e.target.value })}
            />
            <span className="block text-xs text-muted-foreground">
              {t(
                'webhooks.secretHint',
                'When set, each request carries an X-Parvolen-Signature: sha256=… header — an HMAC-SHA256 of the raw request body. Recompute it on your side to verify the request came from this app.',
              )}
            </span>
          </label>

          <div>
            <div className="mb-2 text-sm font-medium">{t('webhooks.include', 'Include in payload')}</div>
            <div className="divide-y rounded-md border">
              {SWITCHES.map(({ key, label: text, hint, field }) => {
                const id = `${idBase}-${field}`
                const checked = field === 'autoSend' ? form.autoSend : form.includes[field]
                return (
                  <div key={field} className="flex items-center justify-between gap-4 px-3 py-2">
                    <label htmlFor={id} className="min-w-0 text-sm">
                      <span className="block">{t(key, text)}</span>
                      {hint && <span className="block text-xs text-muted-foreground">{t(hint[0], hint[1])}</span>}
                    </label>
                    <Switch id={id} checked={checked} onCheckedChange={(on) => setSwitch(field, on)} />
                  </div>
                )
              })}
            </div>
          </div>

          <div>
            <div className="mb-2 flex items-center justify-between">
              <span className="text-sm font-medium">{t('webhooks.headers', 'Custom headers')}</span>
              <Button size="sm" variant="ghost" onClick={() => change({ headers: [...form.headers, { name: '', value: '' }] })}>
                <Plus />
                {t('webhooks.addHeader', 'Add header')}
              </Button>
            </div>
            {form.headers.length === 0 ? (
              <p className="text-xs text-muted-foreground">
                {t('webhooks.noHeaders', 'No custom headers. Add one for bearer tokens or API keys.')}
              </p>
            ) : (
              <div className="space-y-2">
                {form.headers.map((header, index) => (
                  <div key={index} className="flex items-center gap-2">
                    <input
                      className={cn(settingsFieldClass, 'w-40 font-mono')}
                      aria-label={t('webhooks.headerName', 'Header name')}
                      placeholder="Authorization"
                      value={header.name}
                      onChange={(e) => setHeader(index, { name: e.target.value })}
                    />
                    <input
                      className={cn(settingsFieldClass, 'min-w-0 flex-1 font-mono')}
                      aria-label={t('webhooks.headerValue', 'Header value')}
                      placeholder="Bearer …"
                      value={header.value}
                      onChange={(e) => setHeader(index, { value: e.target.value })}
                    />
                    <Button
                      size="icon"
                      variant="ghost"
                      aria-label={t('webhooks.removeHeader', 'Remove header')}
                      onClick={() => change({ headers: form.headers.filter((_, i) => i !== index) })}
                    >
                      <X />
                    </Button>
                  </div>
                ))}
              </div>
            )}
          </div>

          {testResult && (
            <div
              role="status"
              className={cn(
                'rounded-md border p-3 text-sm',
                testResult.success
                  ? 'border-green-300 bg-green-50 text-green-900 dark:border-green-800 dark:bg-green-950/40 dark:text-green-200'
                  : 'border-destructive/40 bg-destructive/10 text-destructive',
              )}
            >
              <div className="font-medium">{testResultLine(testResult, t)}</div>
              {testResult.error && <div className="mt-1">{testResult.error}</div>}
              {testResult.responseExcerpt && (
                <pre className="mt-2 max-h-24 overflow-auto whitespace-pre-wrap break-all font-mono text-xs">
                  {testResult.responseExcerpt}
                </pre>
              )}
            </div>
          )}

          <div className="flex items-center gap-2">
            <Button size="sm" disabled={saving || blankUrl} onClick={() => void save()}>
              {saving && <Loader2 className="animate-spin" />}
              {t('webhooks.save', 'Save')}
            </Button>
            <Button size="sm" variant="outline" disabled={testing || blankUrl} onClick={() => void sendTest()}>
              {testing ? <Loader2 className="animate-spin" /> : <Send />}
              {t('webhooks.sendTest', 'Send test')}
            </Button>
            {saved && onDelete && (
              <Button size="sm" variant="ghost" className="ml-auto text-destructive" onClick={() => void onDelete(endpoint)}>
                <Trash2 />
                {t('webhooks.delete', 'Delete')}
              </Button>
            )}
          </div>
        </div>
      )}
    </div>
  )
}

export function WebhookSettings() {
  const { t } = useTranslation()
  const [endpoints, setEndpoints] = useState<WebhookEndpoint[]>([])
  const [draft, setDraft] = useState<WebhookEndpoint | null>(null)
  const [loading, setLoading] = useState(true)

  useEffect(() => {
    let alive = true
    webhookService
      .list()
      .then((list) => alive && setEndpoints(list))
      .catch((error) => console.error('Failed to load webhooks:', error))
      .finally(() => alive && setLoading(false))
    return () => {
      alive = false
    }
  }, [])

  async function save(endpoint: WebhookEndpoint) {
    try {
      setEndpoints(await webhookService.save(endpoint))
      if (endpoint.id === '') setDraft(null)
      toast.success(t('webhooks.saved', 'Webhook saved'))
    } catch (error) {
      toast.error(t('webhooks.saveFailed', 'Could not save webhook'), { description: failureText(error) })
    }
  }

  async function remove(endpoint: WebhookEndpoint) {
    try {
      setEndpoints(await webhookService.remove(endpoint.id))
      toast.success(t('webhooks.deleted', 'Webhook removed'))
    } catch (error) {
      toast.error(t('webhooks.deleteFailed', 'Could not remove webhook'), { description: failureText(error) })
    }
  }

  return (
    <SettingsSection
      title={t('webhooks.title', 'Webhooks')}
      description={t(
        'webhooks.description',
        'POST each meeting’s transcript and summary to your own HTTP endpoint when the summary finishes. Each delivery is tried up to three times.',
      )}
      footer={
        <Button size="sm" variant="outline" disabled={draft !== null} onClick={() => setDraft(newWebhookEndpoint())}>
          <Plus />
          {t('webhooks.add', 'Add webhook')}
        </Button>
      }
    >
      {loading ? (
        <SettingPlainRow>
          <span className="flex items-center gap-2 text-sm text-muted-foreground">
            <Loader2 className="h-4 w-4 animate-spin" />
            {t('webhooks.loading', 'Loading webhooks…')}
          </span>
        </SettingPlainRow>
      ) : (
        <>
          {endpoints.map((endpoint) => (
            <WebhookEndpointEditor key={endpoint.id} endpoint={endpoint} onSave={save} onDelete={remove} />
          ))}
          {draft && <WebhookEndpointEditor key="draft" endpoint={draft} onSave={save} defaultOpen />}
          {endpoints.length === 0 && !draft && (
            <SettingPlainRow>
              <p className="text-center text-sm text-muted-foreground">{t('webhooks.empty', 'No webhooks configured yet.')}</p>
            </SettingPlainRow>
          )}
        </>
      )}
    </SettingsSection>
  )
}

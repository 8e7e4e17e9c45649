import { invoke } from '@/lib/bridge'

export interface WebhookHeader {
  name: string
  value: string
}

export interface WebhookIncludes {
  summary: boolean
  transcript: boolean
  segments: boolean
  parvolenMetadata: boolean
  actionItems: boolean
}

export interface WebhookEndpoint {
  id: string
  label: string
  url: string
  enabled: boolean
  secret: string
  headers: WebhookHeader[]
  includes: WebhookIncludes
  autoSend: boolean
}

export interface WebhookDeliveryResult {
  endpointId: string
  url: string
  success: boolean
  status?: number | null
  attempts: number
  error?: string | null
  responseExcerpt?: string | null
}

export interface WebhookContext {
  appointmentId: string | null
  attendeeNames: string[]
  hostEmail: string | null
  hostName: string | null
}

export interface WebhookDispatchSummary {
  dispatched: boolean
  results: WebhookDeliveryResult[]
}

// What "Add webhook" starts from; the core gives the empty id a new one on save.
export function newWebhookEndpoint(): WebhookEndpoint {
  return {
    id: '',
    label: '',
    url: '',
    enabled: true,
    secret: '',
    headers: [],
    includes: { summary: true, transcript: true, segments: false, parvolenMetadata: true, actionItems: true },
    autoSend: true,
  }
}

export const webhookService = {
  list: () => invoke<WebhookEndpoint[]>('webhook_list'),
  save: (endpoint: WebhookEndpoint) => invoke<WebhookEndpoint[]>('webhook_save', { endpoint }),
  remove: (endpointId: string) => invoke<WebhookEndpoint[]>('webhook_delete', { endpointId }),
  test: (endpoint: WebhookEndpoint) => invoke<WebhookDeliveryResult>('webhook_test', { endpoint }),
  dispatchMeeting: (meetingId: string, parvolen: WebhookContext, onlyAutoSend: boolean) =>
    invoke<WebhookDispatchSummary>('webhook_dispatch_meeting', { meetingId, parvolen, onlyAutoSend }),
}

import type { ModelConfig } from '@/contexts/ModelConfigContext'
import { isHostedInferenceUrl } from '@/services/hostedPresets'

// A service named by its provider's label, or an endpoint's host shown as typed.
export type RemoteAnswerer = { label: 'parvolenCloud' | 'claude' | 'openai' | 'groq' | 'openrouter' | 'customOpenaiShort' } | { host: string }

const KEYED = ['claude', 'openai', 'groq', 'openrouter'] as const

function hostOf(url: string | null | undefined): string | null {
  if (!url?.trim()) return null
  try {
    return new URL(url.trim()).hostname.replace(/^\[|\]$/g, '').toLowerCase() || null
  } catch {
    return null
  }
}

function isLoopback(host: string): boolean {
  return host === 'localhost' || host.endsWith('.localhost') || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host)
}

// Who answers with this language-model choice: null when the model runs on this device (the built-in
// model, an Ollama or custom server on a loopback address), otherwise the remote service.
export function remoteAnswerer(config: Pick<ModelConfig, 'provider' | 'ollamaEndpoint' | 'customOpenAIEndpoint'>): RemoteAnswerer | null {
  const { provider } = config
  if (provider === 'builtin-ai') return null
  if ((KEYED as readonly string[]).includes(provider)) return { label: provider as (typeof KEYED)[number] }
  if (provider === 'ollama') {
    const host = hostOf(config.ollamaEndpoint)
    return host === null || isLoopback(host) ? null : { host }
  }
  if (provider === 'custom-openai') {
    if (isHostedInferenceUrl(config.customOpenAIEndpoint)) return { label: 'parvolenCloud' }
    const host = hostOf(config.customOpenAIEndpoint)
    if (host === null) return { label: 'customOpenaiShort' }
    return isLoopback(host) ? null : { host }
  }
  return { host: provider }
}

import { describe, expect, test, vi } from 'vitest'

import { configService, withoutSecrets } from '@/services/configService'
import { applyHostedPresets, hostedInferenceUrl, isHostedInferenceUrl } from '@/services/hostedPresets'
import { formatModelSize, getParakeetModelInfo, isCanaryModel, parakeetService } from '@/services/parakeetService'
import { resolveSettingsSection, settingsSectionHref } from '@/settings/navigation'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

describe('model configuration announcements', () => {
  test('the event carries no key, at any depth', async () => {
    await configService.announceModelConfig({
      provider: 'openai',
      model: 'gpt',
      apiKey: 'sk-secret',
      customOpenAIApiKey: 'sk-other',
      nested: { api_key: 'k', keep: 1 },
    })
    expect(core.emitted).toEqual([
      { event: 'model-config-updated', payload: { provider: 'openai', model: 'gpt', nested: { keep: 1 } } },
    ])
    expect(JSON.stringify(core.emitted)).not.toContain('sk-')
  })

  test('a copy for logs leaves the original alone', () => {
    const config = { provider: 'groq', apiKey: 'gsk' }
    expect(withoutSecrets(config)).toEqual({ provider: 'groq' })
    expect(config.apiKey).toBe('gsk')
  })
})

describe('hosted presets', () => {
  const saveCommands = ['api_save_custom_transcript_config', 'api_save_transcript_config', 'api_save_custom_openai_config', 'api_save_model_config']

  test('four saves in order with the keys the commands read', async () => {
    for (const cmd of saveCommands) core.on(cmd, null)
    await applyHostedPresets()
    expect(core.calls).toEqual([
      {
        cmd: 'api_save_custom_transcript_config',
        args: { endpoint: hostedInferenceUrl, apiKey: null, model: 'parvolen-transcribe', protocol: 'openai' },
      },
      { cmd: 'api_save_transcript_config', args: { provider: 'customEndpoint', model: 'parvolen-transcribe', apiKey: null } },
      {
        cmd: 'api_save_custom_openai_config',
        args: { endpoint: hostedInferenceUrl, apiKey: null, model: 'parvolen-summary', maxTokens: null, temperature: null, topP: null },
      },
      {
        cmd: 'api_save_model_config',
        args: { provider: 'custom-openai', model: 'parvolen-summary', whisperModel: 'large-v3-turbo', apiKey: null, ollamaEndpoint: null, authToken: null },
      },
    ])
  })

  test('the first failure ends the sequence with the core text', async () => {
    for (const cmd of saveCommands) core.on(cmd, null)
    core.fail('api_save_transcript_config', 'Failed to save transcript config: locked')
    await expect(applyHostedPresets()).rejects.toBe('Failed to save transcript config: locked')
    expect(core.commands()).toEqual(['api_save_custom_transcript_config', 'api_save_transcript_config'])
  })

  test.each([
    [`  ${hostedInferenceUrl.toUpperCase()}//  `, true],
    [hostedInferenceUrl.replace(/v1$/, 'v2'), false],
    [null, false],
    ['', false],
  ])('%j is the hosted endpoint: %s', (url, hosted) => {
    expect(isHostedInferenceUrl(url)).toBe(hosted)
  })
})

describe('speech model catalogue', () => {
  test.each([
    [999, '999MB'],
    [670, '670MB'],
    [1000, '1.0GB'],
    [1049, '1.0GB'],
    [1500, '1.5GB'],
  ])('%i MB reads %s', (size, text) => {
    expect(formatModelSize(size)).toBe(text)
  })

  test.each([
    ['canary-1b-v2-int8', true],
    ['nvidia-canary', false],
    ['', false],
    [null, false],
  ])('%j is a Canary model: %s', (id, canary) => {
    expect(isCanaryModel(id)).toBe(canary)
  })

  test('display data decorates known ids only', () => {
    expect(getParakeetModelInfo('parakeet-tdt-0.6b-v3-int8')?.friendlyName).toBe('Lightning')
    expect(getParakeetModelInfo('toString')).toBeNull()
  })

  test('the engine operations send the model name', async () => {
    for (const cmd of ['parakeet_download_model', 'parakeet_cancel_download', 'parakeet_delete_corrupted_model']) core.on(cmd, null)
    await parakeetService.downloadModel('m')
    await parakeetService.cancelDownload('m')
    await parakeetService.deleteCorruptedModel('m')
    expect(core.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['parakeet_download_model', { modelName: 'm' }],
      ['parakeet_cancel_download', { modelName: 'm' }],
      ['parakeet_delete_corrupted_model', { modelName: 'm' }],
    ])
  })
})

describe('settings sections', () => {
  test.each([
    ['', 'general'],
    ['section=labs', 'labs'],
    ['section=Labs', 'general'],
    ['tab=parvolen', 'account'],
    ['tab=aiModels', 'ai'],
    ['section=recording&tab=parvolen', 'recording'],
    ['tab=constructor', 'general'],
  ])('?%s shows %s', (query, section) => {
    expect(resolveSettingsSection(new URLSearchParams(query))).toBe(section)
  })

  test('a section link', () => {
    expect(settingsSectionHref('dictation')).toBe('/settings?section=dictation')
  })
})

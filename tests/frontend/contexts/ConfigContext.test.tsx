import { act, renderHook, waitFor } from '@testing-library/react'
import type { ReactNode } from 'react'
import { describe, expect, test, vi } from 'vitest'

import { ConfigProvider, useConfig } from '@/contexts/ConfigContext'
import { configService } from '@/services/configService'
import type { NotificationSettings } from '@/services/notificationService'

import { core, deferred } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const wrapper = ({ children }: { children: ReactNode }) => <ConfigProvider>{children}</ConfigProvider>

async function mounted() {
  const view = renderHook(() => useConfig(), { wrapper })
  await waitFor(() => expect(core.commands()).toContain('diarization_is_enabled'))
  await act(async () => {})
  return view
}

describe('ConfigProvider', () => {
  test('empty storage gives the defaults', async () => {
    const { result } = await mounted()
    expect(result.current).toMatchObject({
      themeMode: 'system',
      resolvedTheme: 'light',
      selectedLanguage: 'auto',
      showConfidenceIndicator: true,
      isAutoSummary: false,
      speakerNames: { you: 'You', remote: 'Remote' },
      expectedSpeakerCount: null,
      betaFeatures: { importAndRetranscribe: true },
      modelConfig: { provider: 'ollama', model: 'gemma4:e4b', whisperModel: 'large-v3-turbo', ollamaEndpoint: null },
      transcriptModelConfig: { provider: 'parakeet', model: 'razed-azurar-pro-int8', apiKey: null },
      providerApiKeys: { claude: null, groq: null, openai: null, openrouter: null },
      diarizationEnabled: false,
    })
  })

  test('mount sends the language values and asks each provider key with its own key name', async () => {
    await mounted()
    expect(core.callsOf('set_language_preference')).toEqual([{ language: 'auto' }])
    expect(core.callsOf('set_ui_locale')).toEqual([{ locale: 'en' }])
    expect(core.callsOf('api_get_api_key')).toEqual([
      { provider: 'claude' },
      { provider: 'groq' },
      { provider: 'openai' },
      { provider: 'openrouter' },
    ])
  })

  test.each([
    ['0', null],
    ['21', null],
    ['abc', null],
    ['2.5', null],
    ['20', 20],
    ['1', 1],
  ])('stored expectedSpeakerCount %j reads %j', async (stored, expected) => {
    window.localStorage.setItem('expectedSpeakerCount', stored)
    const { result } = await mounted()
    expect(result.current.expectedSpeakerCount).toBe(expected)
  })

  test.each([
    ['blue', 'system'],
    ['dark', 'dark'],
    ['light', 'light'],
  ])('stored themeMode %j reads %j', async (stored, mode) => {
    window.localStorage.setItem('themeMode', stored)
    const { result } = await mounted()
    expect(result.current.themeMode).toBe(mode)
    expect(document.documentElement.classList.contains('dark')).toBe(mode === 'dark')
  })

  test('a saved custom endpoint takes the model of its own configuration', async () => {
    core
      .on('api_get_model_config', { provider: 'custom-openai', model: 'm0', whisperModel: '', apiKey: null, ollamaEndpoint: null })
      .on('api_get_custom_openai_config', {
        endpoint: 'http://127.0.0.1:9/v1',
        apiKey: 'secret',
        model: 'm1',
        maxTokens: 100,
        temperature: null,
        topP: null,
      })
    const { result } = await mounted()
    await waitFor(() => expect(result.current.modelConfig.model).toBe('m1'))
    expect(result.current.modelConfig).toMatchObject({
      provider: 'custom-openai',
      whisperModel: 'large-v3-turbo',
      customOpenAIEndpoint: 'http://127.0.0.1:9/v1',
      maxTokens: 100,
    })
    expect(JSON.parse(window.localStorage.getItem('providerModelMap')!)).toEqual({ 'custom-openai': 'm1' })
  })

  // The announcement never carries a key, so the keys stay those the core stores.
  test.each(['openai', 'custom-openai'])('a model choice announced for %s replaces the model config only', async (provider) => {
    core.on('api_get_api_key', ({ provider: asked }: Record<string, unknown>) => (asked === 'openai' ? 'sk-stored' : null))
    const { result } = await mounted()
    await act(() => configService.announceModelConfig({ provider, model: 'x', whisperModel: 'w', apiKey: 'sk-new' }))
    expect(result.current.modelConfig).toEqual({ provider, model: 'x', whisperModel: 'w' })
    expect(result.current.providerApiKeys).toEqual({ claude: null, groq: null, openai: 'sk-stored', openrouter: null })
  })

  test('two loads of the preferences in the same moment ask the core once', async () => {
    const settings = deferred<NotificationSettings>()
    core
      .on('get_notification_settings', () => settings.promise)
      .on('get_database_directory', '/data')
      .on('whisper_get_models_directory', '/data/models')
      .on('get_recording_preferences', { save_folder: '/rec' })
    const { result } = await mounted()
    let loads!: Promise<unknown>
    act(() => {
      loads = Promise.all([result.current.loadPreferences(), result.current.loadPreferences()])
    })
    expect(result.current.isLoadingPreferences).toBe(true)
    await act(async () => {
      settings.resolve({ consent_given: true } as NotificationSettings)
      await loads
    })
    expect(core.callsOf('get_notification_settings')).toHaveLength(1)
    expect(result.current.storageLocations).toEqual({ database: '/data', models: '/data/models', recordings: '/rec' })
    await act(() => result.current.loadPreferences())
    expect(core.callsOf('get_notification_settings')).toHaveLength(1)
  })

  test('a failed storage load is tried again on the next call', async () => {
    core.fail('get_database_directory', 'no database')
    const { result } = await mounted()
    await act(() => result.current.loadPreferences())
    expect(result.current.storageLocations).toBeNull()
    core.on('get_database_directory', '/data')
    await act(() => result.current.loadPreferences())
    expect(core.callsOf('get_notification_settings')).toHaveLength(2)
  })

  test('a refused notification save keeps the old settings and fails the caller', async () => {
    const old = { consent_given: false } as NotificationSettings
    core.on('get_notification_settings', old).fail('set_notification_settings', 'Notification manager not initialized')
    const { result } = await mounted()
    await act(() => result.current.loadPreferences())
    const next = { consent_given: true } as NotificationSettings
    await expect(act(() => result.current.updateNotificationSettings(next))).rejects.toBe(
      'Notification manager not initialized',
    )
    expect(core.callsOf('set_notification_settings')).toEqual([{ settings: next }])
    expect(result.current.notificationSettings).toBe(old)
  })

  test('a refused speaker-recognition switch is turned back', async () => {
    core.fail('diarization_set_enabled', 'Failed to persist diarization enabled setting: disk full')
    const { result } = await mounted()
    act(() => result.current.setDiarizationEnabled(true))
    expect(result.current.diarizationEnabled).toBe(true)
    await waitFor(() => expect(result.current.diarizationEnabled).toBe(false))
    expect(core.callsOf('diarization_set_enabled')).toEqual([{ enabled: true }])
  })

  test('setters store their values under their keys', async () => {
    const { result } = await mounted()
    act(() => {
      result.current.setSelectedLanguage('de')
      result.current.toggleBetaFeature('importAndRetranscribe', false)
      result.current.setExpectedSpeakerCount(4)
    })
    expect(window.localStorage.getItem('primaryLanguage')).toBe('de')
    expect(core.callsOf('set_language_preference').at(-1)).toEqual({ language: 'de' })
    expect(JSON.parse(window.localStorage.getItem('betaFeatures')!)).toEqual({ importAndRetranscribe: false })
    expect(window.localStorage.getItem('expectedSpeakerCount')).toBe('4')
    act(() => result.current.setExpectedSpeakerCount(null))
    expect(window.localStorage.getItem('expectedSpeakerCount')).toBeNull()
  })

  test('outside its provider the hook names both', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(() => renderHook(() => useConfig())).toThrow('useConfig must be used within a ConfigProvider')
  })
})

import { act, renderHook } from '@testing-library/react'
import type { ReactNode } from 'react'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { ModelConfigProvider, useModelConfig } from '@/contexts/ModelConfigContext'
import { ParvolenProvider, useParvolen } from '@/contexts/ParvolenContext'
import { invokeIfOffered, invokeWithDatabase } from '@/services/coreCalls'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const MISSING_STATE =
  'state not managed for field `state` on command `api_get_model_config`. You must call `.manage()` before using this command'

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('commands a build does not offer', () => {
  test('are asked once and answer the fallback from then on', async () => {
    expect(await invokeIfOffered('parvolen_module_badges', {}, 'none')).toBe('none')
    expect(await invokeIfOffered('parvolen_module_badges', {}, 'none')).toBe('none')
    expect(core.commands()).toEqual(['parvolen_module_badges'])
  })

  test.each([
    ['an answer', () => core.on('parvolen_get_status', { connected: true }), { connected: true }],
    ['another failure', () => core.fail('parvolen_get_status', 'Network error'), 'Network error'],
    ['the not-found text of another command', () => core.fail('parvolen_get_status', 'Command other not found'), 'Command other not found'],
  ])('pass on %s and are asked again', async (_, script, outcome) => {
    script()
    const call = () => invokeIfOffered('parvolen_get_status', {}, 'fallback')
    if (typeof outcome === 'string') await expect(call()).rejects.toBe(outcome)
    else expect(await call()).toEqual(outcome)
    await call().catch(() => {})
    expect(core.callsOf('parvolen_get_status')).toHaveLength(2)
  })

  test('the account status of a build without the account service: signed out, asked once, nothing logged', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] })
    const wrapper = ({ children }: { children: ReactNode }) => <ParvolenProvider>{children}</ParvolenProvider>
    const { result } = renderHook(() => useParvolen(), { wrapper })
    await act(async () => void (await vi.advanceTimersByTimeAsync(3 * 60_000)))
    expect(result.current).toMatchObject({ isConnected: false, isLoading: false })
    expect(core.callsOf('parvolen_get_status')).toHaveLength(1)
    expect(console.error).not.toHaveBeenCalled()
  })
})

describe('commands that need the database', () => {
  test('wait on a first launch for "database-initialized" and are asked again', async () => {
    let ready = false
    core.on('api_get_model_config', () => (ready ? Promise.resolve({ provider: 'groq' }) : Promise.reject(MISSING_STATE)))
    let answer: unknown = 'waiting'
    void invokeWithDatabase('api_get_model_config').then((value) => (answer = value))
    await act(async () => {})
    expect(answer).toBe('waiting')
    expect(core.listenerCount('database-initialized')).toBe(1)
    ready = true
    await act(async () => core.fire('database-initialized', null))
    expect(answer).toEqual({ provider: 'groq' })
    expect(core.callsOf('api_get_model_config')).toHaveLength(3)
    expect(core.listenerCount('database-initialized')).toBe(0)
  })

  test('pass other failures on at once', async () => {
    core.fail('api_get_model_config', 'Failed to get model config: disk I/O error')
    await expect(invokeWithDatabase('api_get_model_config')).rejects.toBe('Failed to get model config: disk I/O error')
    expect(core.listenerCount('database-initialized')).toBe(0)
  })

  test('the model choice of a first launch loads once the database is made, with nothing logged', async () => {
    let ready = false
    const stored = (value: unknown) => () => (ready ? Promise.resolve(value) : Promise.reject(MISSING_STATE))
    core
      .on('api_get_model_config', stored({ provider: 'openai', model: 'gpt-5', whisperModel: 'small', apiKey: null, ollamaEndpoint: null }))
      .on('api_get_transcript_config', stored({ provider: 'localWhisper', model: 'small', apiKey: null }))
      .on('api_get_api_key', stored(null))
    const wrapper = ({ children }: { children: ReactNode }) => <ModelConfigProvider>{children}</ModelConfigProvider>
    const { result } = renderHook(() => useModelConfig(), { wrapper })
    await act(async () => {})
    expect(result.current.transcriptModelConfig.provider).toBe('parakeet')
    ready = true
    await act(async () => core.fire('database-initialized', null))
    expect(result.current.modelConfig).toMatchObject({ provider: 'openai', model: 'gpt-5' })
    expect(result.current.transcriptModelConfig).toMatchObject({ provider: 'localWhisper', model: 'small' })
    expect(console.error).not.toHaveBeenCalled()
  })
})

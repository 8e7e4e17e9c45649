import { act, renderHook, waitFor } from '@testing-library/react'
import type { ReactNode } from 'react'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { OnboardingProvider, useOnboarding } from '@/contexts/OnboardingContext'
import { PreferencesProvider } from '@/contexts/PreferencesContext'

import { core, deferred } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const wrapper = ({ children }: { children: ReactNode }) => (
  <PreferencesProvider>
    <OnboardingProvider>{children}</OnboardingProvider>
  </PreferencesProvider>
)

const saved = (over: Record<string, unknown> = {}) => ({
  version: '1.0',
  completed: false,
  current_step: 3,
  model_status: { parakeet: 'not_downloaded', summary: 'not_downloaded' },
  last_updated: '2026-12-01T00:00:00Z',
  hosted: false,
  ...over,
})

function setPlatform(platform: string) {
  Object.defineProperty(window.navigator, 'platform', { configurable: true, get: () => platform })
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  setPlatform('Linux x86_64')
  core.on('check_first_launch', false).on('parakeet_has_available_models', false).on('parakeet_get_available_models', [])
})

describe('restoring the saved progress', () => {
  test.each([
    [7, 5],
    [4, 4],
    [0, 1],
  ])('saved step %i shows step %i', async (stored, shown) => {
    core.on('get_onboarding_status', saved({ current_step: stored }))
    const { result } = renderHook(() => useOnboarding(), { wrapper })
    await waitFor(() => expect(result.current.currentStep).toBe(shown))
  })

  test('a hosted record without models saves "not_needed" for both after the next change', async () => {
    core.on('get_onboarding_status', saved({ hosted: true }))
    const { result } = renderHook(() => useOnboarding(), { wrapper })
    await waitFor(() => expect(result.current.hostedMode).toBe(true))
    vi.useFakeTimers()
    act(() => result.current.goNext())
    await act(async () => vi.advanceTimersByTime(1000))
    expect(core.callsOf('save_onboarding_status_cmd').at(-1)?.status).toMatchObject({
      current_step: 4,
      hosted: true,
      model_status: { parakeet: 'not_needed', summary: 'not_needed' },
    })
  })
})

test('two step changes within a second make one save with the last step', async () => {
  core.on('get_onboarding_status', saved({ current_step: 1 }))
  const { result } = renderHook(() => useOnboarding(), { wrapper })
  await waitFor(() => expect(core.callsOf('parakeet_get_available_models')).toHaveLength(1))
  vi.useFakeTimers()
  act(() => result.current.goNext())
  await act(async () => vi.advanceTimersByTime(600))
  act(() => result.current.goNext())
  await act(async () => vi.advanceTimersByTime(999))
  expect(core.callsOf('save_onboarding_status_cmd')).toHaveLength(0)
  await act(async () => vi.advanceTimersByTime(1))
  expect(core.callsOf('save_onboarding_status_cmd').map((args) => (args.status as { current_step: number }).current_step)).toEqual([3])
})

describe('first launch', () => {
  test.each([
    {
      name: 'a Mac with the Homebrew database imports it and makes no fresh one',
      platform: 'MacIntel',
      homebrew: { exists: true, size: 4096 },
      legacy: null,
      imported: ['/usr/local/var/parvolen-log/velmorin.db'],
      fresh: 0,
    },
    {
      name: 'a Mac without it tries the default legacy location next',
      platform: 'MacIntel',
      homebrew: null,
      legacy: '/home/u/.local/share/com.parvolen.app/velmorin.db',
      imported: ['/home/u/.local/share/com.parvolen.app/velmorin.db'],
      fresh: 0,
    },
    { name: 'Linux with nothing older makes a fresh database', platform: 'Linux x86_64', homebrew: { exists: true, size: 1 }, legacy: null, imported: [], fresh: 1 },
  ])('$name', async ({ platform, homebrew, legacy, imported, fresh }) => {
    setPlatform(platform)
    core
      .on('check_first_launch', true)
      .on('check_homebrew_database', homebrew)
      .on('check_default_legacy_database', legacy)
      .on('get_onboarding_status', null)
      .on('import_and_initialize_database', null)
      .on('initialize_fresh_database', null)
    const { result } = renderHook(() => useOnboarding(), { wrapper })
    await waitFor(() => expect(result.current.databaseExists).toBe(true))
    expect(core.callsOf('import_and_initialize_database').map((args) => args.legacyDbPath)).toEqual(imported)
    expect(core.callsOf('initialize_fresh_database')).toHaveLength(fresh)
    expect(core.callsOf('check_homebrew_database')).toHaveLength(platform === 'MacIntel' ? 1 : 0)
  })

  test('providers mounted while the set-up runs share it: one fresh database, all told it exists', async () => {
    const made = deferred<null>()
    core
      .on('check_first_launch', true)
      .on('check_default_legacy_database', null)
      .on('get_onboarding_status', null)
      .on('initialize_fresh_database', () => made.promise)
    const first = renderHook(() => useOnboarding(), { wrapper })
    await waitFor(() => expect(core.callsOf('initialize_fresh_database')).toHaveLength(1))
    const second = renderHook(() => useOnboarding(), { wrapper })
    await waitFor(() => expect(core.callsOf('get_onboarding_status')).toHaveLength(2))
    // Whatever the second provider's own checks would start has started once the pending answers are in.
    for (let i = 0; i < 3; i++) await act(() => new Promise((settle) => setTimeout(settle, 0)))
    expect(core.callsOf('initialize_fresh_database')).toHaveLength(1)
    await act(async () => made.resolve(null))
    await waitFor(() => expect(second.result.current.databaseExists).toBe(true))
    expect(first.result.current.databaseExists).toBe(true)
    expect(core.callsOf('initialize_fresh_database')).toHaveLength(1)
  })

  test('a failing fresh database leaves databaseExists false', async () => {
    core.on('check_first_launch', true).on('get_onboarding_status', null).fail('initialize_fresh_database', 'disk full')
    const { result } = renderHook(() => useOnboarding(), { wrapper })
    await waitFor(() => expect(core.callsOf('initialize_fresh_database')).toHaveLength(1))
    expect(result.current.databaseExists).toBe(false)
  })
})

test('a summary event of another known model still advances the summary progress', async () => {
  core.on('get_onboarding_status', null).on('builtin_ai_get_recommended_model', 'gemma4:e4b')
  const { result } = renderHook(() => useOnboarding(), { wrapper })
  await waitFor(() => expect(result.current.selectedSummaryModel).toBe('gemma4:e4b'))
  act(() => core.fire('builtin-ai-download-progress', { model: 'gemma3:4b', progress: 40, downloaded_mb: 900, total_mb: 2374 }))
  expect(result.current.summaryModelProgress).toBe(40)
  act(() => core.fire('builtin-ai-download-progress', { model: 'other:1b', progress: 90 }))
  expect(result.current.summaryModelProgress).toBe(40)
})

test('a failed completion reaches the caller and later changes are saved again', async () => {
  core.on('get_onboarding_status', saved({ current_step: 4 })).fail('complete_onboarding', 'store locked')
  const { result } = renderHook(() => useOnboarding(), { wrapper })
  await waitFor(() => expect(result.current.currentStep).toBe(4))
  let failure: unknown
  await act(async () => {
    await result.current.completeOnboarding().catch((reason: unknown) => {
      failure = reason
    })
  })
  expect(failure).toBe('store locked')
  vi.useFakeTimers()
  act(() => result.current.goPrevious())
  await act(async () => vi.advanceTimersByTime(1000))
  expect(core.callsOf('save_onboarding_status_cmd').at(-1)?.status).toMatchObject({ current_step: 3, completed: false })
})

test('background downloads ask for the speech model first and the summary model 3 s later', async () => {
  core.on('get_onboarding_status', null).on('builtin_ai_get_recommended_model', 'gemma4:e2b')
  const { result } = renderHook(() => useOnboarding(), { wrapper })
  await waitFor(() => expect(result.current.selectedSummaryModel).toBe('gemma4:e2b'))
  vi.useFakeTimers()
  await act(() => result.current.startBackgroundDownloads(true))
  expect(core.callsOf('parakeet_download_model')).toEqual([{ modelName: 'razed-azurar-pro-int8' }])
  expect(core.callsOf('builtin_ai_download_model')).toHaveLength(0)
  await act(async () => vi.advanceTimersByTime(3000))
  expect(core.callsOf('builtin_ai_download_model')).toEqual([{ modelName: 'gemma4:e2b' }])
  expect(result.current.isBackgroundDownloading).toBe(true)
})

import { act, fireEvent, render, renderHook, screen, within } from '@testing-library/react'
import type { ReactNode } from 'react'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import {
  offeredLanguages,
  shownLanguage,
  TranscriptionLanguageSelector,
} from '@/components/record/TranscriptionLanguageSelector'
import { Toaster } from '@/components/frame/Toaster'
import { ConfigProvider } from '@/contexts/ConfigContext'
import { useTranscriptionModelOptions } from '@/hooks/useTranscriptionModelOptions'
import i18n from '@/i18n'

import { core } from '../fakeCore'
import { quietConsole } from './harness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const whisper = (name: string, status: unknown) => ({ name, size_mb: 100, status, path: '', accuracy: '', speed: '', description: '' })

beforeEach(() => quietConsole())

describe('transcription model choice', () => {
  function choose(choice: { provider: string; model: string } | null) {
    return renderHook(() => useTranscriptionModelOptions(choice))
  }

  test('a saved Whisper model that is missing falls back to the first ready model', async () => {
    core
      .on('whisper_get_available_models', [whisper('large-v3', 'Missing'), whisper('small', 'Available')])
      .on('parakeet_get_available_models', [whisper('razed-azurar-pro-int8', 'Available')])
    const { result } = choose({ provider: 'localWhisper', model: 'large-v3' })
    await act(() => result.current.fetchModels())
    expect(result.current.selectedModelKey).toBe('whisper:small')
    expect(result.current.availableModels.map((o) => o.displayName)).toEqual([
      '🏠 Whisper: small',
      '⚡ Parakeet: razed-azurar-pro-int8',
    ])
  })

  test('the saved choice is preselected; a custom endpoint without a model is named after its host', async () => {
    core
      .on('parakeet_get_available_models', [whisper('razed-azurar-pro-int8', 'Available')])
      .on('api_get_custom_transcript_config', { endpoint: 'http://127.0.0.1:9000/v1', model: '', protocol: 'openai' })
    const { result } = choose({ provider: 'customEndpoint', model: 'anything' })
    await act(() => result.current.fetchModels())
    expect(result.current.selectedModelKey).toBe('customEndpoint:custom')
    expect(result.current.availableModels[1].displayName).toBe('☁️ 127.0.0.1:9000')
  })

  test("the user's pick survives a second fetch until the selection is reset", async () => {
    core
      .on('whisper_get_available_models', [whisper('small', 'Available'), whisper('base', 'Available')])
    const { result } = choose({ provider: 'localWhisper', model: 'small' })
    await act(() => result.current.fetchModels())
    act(() => result.current.setSelectedModelKey('whisper:base'))
    await act(() => result.current.fetchModels())
    expect(result.current.selectedModelKey).toBe('whisper:base')
    act(() => result.current.resetSelection())
    await act(() => result.current.fetchModels())
    expect(result.current.selectedModelKey).toBe('whisper:small')
  })

  test('when every command fails nothing is offered or selected and loading ends', async () => {
    for (const cmd of ['whisper_get_available_models', 'parakeet_get_available_models', 'api_get_custom_transcript_config'])
      core.fail(cmd, 'engine not initialized')
    const { result } = choose({ provider: 'parakeet', model: 'x' })
    await act(() => result.current.fetchModels())
    expect(result.current).toMatchObject({ availableModels: [], selectedModelKey: '', loadingModels: false })
  })
})

describe('transcription language selector', () => {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <ConfigProvider>
      {children}
      <Toaster />
    </ConfigProvider>
  )

  function mount(props: { selectedLanguage: string; provider?: string; model?: string | null }) {
    const change = vi.fn()
    render(<TranscriptionLanguageSelector onLanguageChange={change} {...props} />, { wrapper })
    return { change, select: screen.getByRole('combobox', { name: 'Transcription Language' }) as HTMLSelectElement }
  }

  test('Canary offers its automatic option and its 25 languages; a stored "ja" shows as automatic', () => {
    const offered = offeredLanguages('parakeet', 'canary-1b-v2-int8').map((entry) => entry.code)
    expect(offered).toHaveLength(26)
    expect(offered[0]).toBe('auto')
    expect(offered).not.toContain('ja')
    expect(offered).toContain('mt')
    const { select } = mount({ selectedLanguage: 'ja', provider: 'parakeet', model: 'canary-1b-v2-int8' })
    expect(select.value).toBe('auto')
    expect(within(select).getAllByRole('option')).toHaveLength(26)
    expect(within(select).getAllByRole('option')[0]).toHaveTextContent('App language (English)')
    expect(within(select).getByRole('option', { name: 'German (de)' })).toBeInTheDocument()
  })

  test('Parakeet offers only the two automatic modes and leaves a stored language alone', () => {
    expect(offeredLanguages('parakeet', 'razed-azurar-pro-int8').map((e) => e.code)).toEqual(['auto', 'auto-translate'])
    expect(shownLanguage('de', offeredLanguages('parakeet', 'razed-azurar-pro-int8'))).toBe('auto')
    mount({ selectedLanguage: 'de', provider: 'parakeet', model: 'razed-azurar-pro-int8' })
    expect(screen.getByText('ℹ️ Parakeet language support')).toBeInTheDocument()
    expect(window.localStorage.getItem('primaryLanguage')).toBeNull()
  })

  test('Whisper offers all 101 entries', () => {
    expect(offeredLanguages('localWhisper', 'small')).toHaveLength(101)
  })

  test('choosing Swedish stores it and names it in the toast and the status line', async () => {
    const { change, select } = mount({ selectedLanguage: 'auto', provider: 'localWhisper', model: 'small' })
    fireEvent.change(select, { target: { value: 'sv' } })
    expect(change).toHaveBeenCalledWith('sv')
    expect(window.localStorage.getItem('primaryLanguage')).toBe('sv')
    expect(core.callsOf('set_language_preference')).toContainEqual({ language: 'sv' })
    expect(await screen.findByText('Transcription language set to Swedish')).toBeInTheDocument()
  })

  test('a custom endpoint on automatic offers the interface language', async () => {
    await act(() => i18n.changeLanguage('fr'))
    try {
      const { change } = mount({ selectedLanguage: 'auto', provider: 'customEndpoint', model: 'whisper-1' })
      expect(screen.getByText('Auto-detect is unreliable with cloud transcription')).toBeInTheDocument()
      fireEvent.click(screen.getByRole('button', { name: 'Use French' }))
      expect(change).toHaveBeenCalledWith('fr')
    } finally {
      await act(() => i18n.changeLanguage('en'))
    }
  })

  test('with the interface in a language outside the list no button is offered', async () => {
    await act(() => i18n.changeLanguage('xx'))
    try {
      mount({ selectedLanguage: 'auto', provider: 'customEndpoint', model: null })
      expect(screen.getByText('Auto-detect is unreliable with cloud transcription')).toBeInTheDocument()
      expect(screen.queryByRole('button', { name: /^Use / })).toBeNull()
    } finally {
      await act(() => i18n.changeLanguage('en'))
    }
  })
})

import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { ReactNode } from 'react'
import { Toaster } from 'sonner'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { BuiltInModelManager } from '@/components/models/BuiltInModelManager'
import { isOllamaUnavailableError, ModelSettingsModal } from '@/components/models/ModelSettingsModal'
import { acceptProgress, ModelManager } from '@/components/models/SpeechModelLists'
import { TranscriptionModelPanel } from '@/components/models/TranscriptionModelPanel'
import { ConfigProvider } from '@/contexts/ConfigContext'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { OllamaDownloadProvider } from '@/contexts/OllamaDownloadContext'
import { ParvolenProvider } from '@/contexts/ParvolenContext'
import { RecordingStateProvider } from '@/contexts/RecordingStateContext'
import { hostedInferenceUrl } from '@/services/hostedPresets'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

function Providers({ children }: { children: ReactNode }) {
  return (
    <RecordingStateProvider>
      <ConfigProvider>
        <ParvolenProvider>
          <OllamaDownloadProvider>
            {children}
            <Toaster />
          </OllamaDownloadProvider>
        </ParvolenProvider>
      </ConfigProvider>
    </RecordingStateProvider>
  )
}

function TranscriptionPanel() {
  const { transcriptModelConfig, setTranscriptModelConfig } = useModelConfig()
  return <TranscriptionModelPanel transcriptModelConfig={transcriptModelConfig} setTranscriptModelConfig={setTranscriptModelConfig} />
}

const onDisk = (names: string[]) => names.map((name) => ({ name, size_mb: 100, status: 'Available', description: '' }))

// The transcription panel over a core that stores `stored` and has the given speech models on disk (none by
// default).
function renderTranscriptionPanel(stored: { provider: string; model: string }, installed: { whisper?: string[]; parakeet?: string[] } = {}) {
  core
    .on('api_get_transcript_config', { ...stored, apiKey: null })
    .on('api_save_transcript_config', { status: 'success' })
    .on('whisper_init', null)
    .on('parakeet_init', null)
    .on('whisper_get_available_models', onDisk(installed.whisper ?? []))
    .on('parakeet_get_available_models', onDisk(installed.parakeet ?? []))
  render(
    <Providers>
      <TranscriptionPanel />
    </Providers>,
  )
}

describe('transcription engine choice', () => {
  const ALL = { whisper: ['small', 'large-v3-turbo', 'medium-q5_0'], parakeet: ['razed-azurar-pro-int8', 'canary-1b-v2-int8'] }
  const CARDS: Record<string, RegExp> = { parakeet: /^Parakeet/, localWhisper: /^Local Whisper/, customEndpoint: /^Custom endpoint/ }
  const cardOf = (choice: string) => CARDS[choice]

  // The user clicks once the panel shows the stored choice.
  async function choose(stored: { provider: string }, choice: string) {
    await waitFor(() => expect(core.callsOf('api_get_transcript_config')).toHaveLength(1))
    await act(async () => {})
    await waitFor(() => expect(screen.getByRole('button', { name: cardOf(stored.provider) })).toHaveAttribute('aria-pressed', 'true'))
    fireEvent.click(screen.getByRole('button', { name: cardOf(choice) }))
  }

  test.each([
    [{ provider: 'localWhisper', model: 'small' }, null, ALL, 'parakeet', 'razed-azurar-pro-int8'],
    [{ provider: 'parakeet', model: 'canary-1b-v2-int8' }, null, ALL, 'parakeet', 'canary-1b-v2-int8'],
    [{ provider: 'parakeet', model: 'razed-azurar-pro-int8' }, null, ALL, 'localWhisper', 'large-v3-turbo'],
    [{ provider: 'parakeet', model: 'razed-azurar-pro-int8' }, { localWhisper: 'medium-q5_0' }, ALL, 'localWhisper', 'medium-q5_0'],
    // The wanted model is not on disk but another one of the engine is: that one runs, so it is the choice.
    [{ provider: 'parakeet', model: 'razed-azurar-pro-int8' }, null, { whisper: ['small'] }, 'localWhisper', 'small'],
    [{ provider: 'localWhisper', model: 'small' }, { parakeet: 'canary-1b-v2-int8' }, { parakeet: ['razed-azurar-pro-int8'] }, 'parakeet', 'razed-azurar-pro-int8'],
  ])('from %j with the remembered %j and %j on disk, choosing %s saves %s', async (stored, remembered, installed, choice, saved) => {
    if (remembered) window.localStorage.setItem('transcriptProviderModelMap', JSON.stringify(remembered))
    renderTranscriptionPanel(stored, installed)
    // Choosing the card already shown still saves (the model may have been deleted meanwhile).
    await choose(stored, choice)
    await waitFor(() => expect(core.callsOf('api_save_transcript_config').at(-1)).toEqual({ provider: choice, model: saved, apiKey: null }))
    expect(screen.queryByRole('status')).toBeNull()
  })

  // An engine with nothing on disk, or whose list cannot be read, is shown with its list and not made the
  // choice: the engine that is active keeps recording.
  test.each([
    ['Local Whisper', { provider: 'parakeet', model: 'razed-azurar-pro-int8' }, 'localWhisper', { parakeet: ['razed-azurar-pro-int8'] }, null],
    ['Parakeet', { provider: 'localWhisper', model: 'small' }, 'parakeet', { whisper: ['small'] }, null],
    ['Parakeet', { provider: 'localWhisper', model: 'small' }, 'parakeet', { whisper: ['small'] }, 'parakeet_get_available_models'],
    ['Local Whisper', { provider: 'customEndpoint', model: 'whisper-1' }, 'localWhisper', {}, 'whisper_get_available_models'],
  ])('%s from %j (as %s, %j on disk, failing: %s) stays unsaved and says why', async (name, stored, choice, installed, failing) => {
    renderTranscriptionPanel(stored, installed)
    if (failing) core.fail(failing, 'engine not initialized')
    await choose(stored, choice)
    expect(await screen.findByText(new RegExp(`^${name} has no downloaded model yet`))).toHaveAttribute('role', 'status')
    expect(screen.getByRole('button', { name: cardOf(choice) })).toHaveAttribute('aria-pressed', 'true')
    expect(core.callsOf('api_save_transcript_config')).toEqual([])
  })
})

describe('custom transcription endpoint form', () => {
  const storedCard: Record<string, RegExp> = { parakeet: /^Parakeet/, localWhisper: /^Local Whisper/, customEndpoint: /^parvolen cloud/ }

  async function openForm(stored: { provider: string; model: string }, custom: unknown = null) {
    core.on('api_get_custom_transcript_config', custom).on('api_get_transcript_api_key', '').on('api_save_custom_transcript_config', null)
    renderTranscriptionPanel(stored)
    // The user looks at the panel once it shows what is stored.
    await waitFor(() => expect(screen.getByRole('button', { name: storedCard[stored.provider] })).toHaveAttribute('aria-pressed', 'true'))
    const card = screen.getByRole('button', { name: /^Custom endpoint/ })
    fireEvent.click(card)
    const url = await screen.findByRole('textbox', { name: 'Endpoint URL' })
    await waitFor(() => expect(url).toBeEnabled())
    return { card, url }
  }

  // Every key once went through the shown-choice rule, which sent the panel back to the stored engine.
  test.each([
    ['Parakeet', { provider: 'parakeet', model: 'razed-azurar-pro-int8' }, null],
    ['Whisper', { provider: 'localWhisper', model: 'small' }, null],
    ['the hosted endpoint', { provider: 'customEndpoint', model: 'parvolen-transcribe' }, { endpoint: hostedInferenceUrl, model: 'parvolen-transcribe' }],
  ])('from %s, an address typed key by key keeps the form and is what Save sends', async (_, stored, custom) => {
    const user = userEvent.setup()
    const { card, url } = await openForm(stored, custom)
    await user.type(url, 'http://127.0.0.1:8178/v1')
    await user.type(screen.getByRole('textbox', { name: 'Model (optional)' }), 'whisper-1')
    expect(card).toHaveAttribute('aria-pressed', 'true')
    expect(url).toHaveValue('http://127.0.0.1:8178/v1')
    expect(core.callsOf('api_save_transcript_config')).toEqual([])

    await user.click(screen.getByRole('button', { name: 'Save & activate endpoint' }))
    await waitFor(() => expect(core.callsOf('api_save_transcript_config')).toHaveLength(1))
    expect(core.callsOf('api_save_custom_transcript_config')).toEqual([
      { endpoint: 'http://127.0.0.1:8178/v1', apiKey: null, model: 'whisper-1', protocol: 'openai' },
    ])
    expect(core.callsOf('api_save_transcript_config')).toEqual([{ provider: 'customEndpoint', model: 'whisper-1', apiKey: null }])
    // The panel still shows the endpoint the user just saved, also after the hosted preset.
    await waitFor(() => expect(screen.getByRole('button', { name: /^Custom endpoint/ })).toHaveAttribute('aria-pressed', 'true'))
  })

  test('the hosted address typed into the form is a custom endpoint until it is saved', async () => {
    const user = userEvent.setup()
    const { card, url } = await openForm({ provider: 'parakeet', model: 'razed-azurar-pro-int8' })
    await user.type(url, hostedInferenceUrl)
    expect(card).toHaveAttribute('aria-pressed', 'true')
    expect(screen.queryByText('parvolen cloud is active')).toBeNull()
  })

  test('an activation the core refuses leaves the typed form in place', async () => {
    const user = userEvent.setup()
    const { card, url } = await openForm({ provider: 'parakeet', model: 'razed-azurar-pro-int8' })
    core.fail('api_save_transcript_config', 'Invalid provider')
    await user.type(url, 'http://127.0.0.1:8178/v1')
    await user.click(screen.getByRole('button', { name: 'Save & activate endpoint' }))
    await screen.findByText('Failed to save custom endpoint')
    expect(card).toHaveAttribute('aria-pressed', 'true')
    expect(url).toHaveValue('http://127.0.0.1:8178/v1')
  })
})

describe('speech model lists', () => {
  test('progress: 1, 2, 3 % within 300 ms show the first only, 6 % at once', () => {
    let last: { progress: number; time: number } | undefined
    const shown: number[] = []
    for (const [progress, now] of [
      [1, 0],
      [2, 100],
      [3, 200],
      [6, 250],
    ]) {
      if (acceptProgress(last, progress, now)) {
        last = { progress, time: now }
        shown.push(progress)
      }
    }
    expect(shown).toEqual([1, 6])
    expect(acceptProgress({ progress: 6, time: 0 }, 7, 301)).toBe(true)
  })

  test('a finished large-v3 becomes the choice, is saved and toasted with its pictograph and name', async () => {
    core
      .on('whisper_init', null)
      .on('api_save_transcript_config', { status: 'success' })
      .on('whisper_get_available_models', [
        { name: 'large-v3', size_mb: 3094, accuracy: 'High', speed: 'Slow', status: { Downloading: 40 }, description: '' },
        { name: 'tiny', size_mb: 75, accuracy: 'Decent', speed: 'Very Fast', status: 'Missing', description: '' },
      ])
    const chosen = vi.fn()
    render(
      <Providers>
        <ModelManager selectedModel="small" onModelSelect={chosen} autoSave />
      </Providers>,
    )
    await screen.findByText('Large V3')
    act(() => core.fire('model-download-complete', { modelName: 'large-v3' }))
    expect(await screen.findByText('🔥 Large V3 ready!')).toBeInTheDocument()
    expect(chosen).toHaveBeenCalledWith('large-v3')
    await waitFor(() => expect(core.callsOf('api_save_transcript_config')).toEqual([{ provider: 'localWhisper', model: 'large-v3', apiKey: null }]))
  })

  test('a damaged file shows what the check found beside Delete and Re-download', async () => {
    const reason = 'Invalid model file: unknown weight type 153 in the model header'
    core.on('whisper_init', null).on('whisper_get_available_models', [
      { name: 'small', size_mb: 466, accuracy: 'Good', speed: 'Medium', status: { Corrupted: { file_size: 9, expected_min_size: 1, reason } }, description: '' },
    ])
    render(
      <Providers>
        <ModelManager selectedModel="small" />
      </Providers>,
    )
    expect(await screen.findByText(reason)).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Delete' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Re-download' })).toBeInTheDocument()
  })

  test('with tiny selected the more-models group opens itself; closed by the user it stays closed', async () => {
    core.on('whisper_init', null).on('whisper_get_available_models', [
      { name: 'small', size_mb: 466, accuracy: 'Good', speed: 'Medium', status: 'Available', description: '' },
      { name: 'tiny', size_mb: 75, accuracy: 'Decent', speed: 'Very Fast', status: 'Available', description: '' },
    ])
    const view = render(
      <Providers>
        <ModelManager selectedModel="tiny" />
      </Providers>,
    )
    const toggle = await screen.findByRole('button', { name: /More models \(1\)/ })
    expect(toggle).toHaveAttribute('aria-expanded', 'true')
    expect(screen.getByText('Whisper tiny')).toBeInTheDocument()
    fireEvent.click(toggle)
    view.rerender(
      <Providers>
        <ModelManager selectedModel="tiny" />
      </Providers>,
    )
    expect(screen.queryByText('Whisper tiny')).not.toBeInTheDocument()
  })
})

test('a download that the user cancelled ("CANCELLED: …") shows no error toast', async () => {
  core
    .on('builtin_ai_list_models', [
      { name: 'gemma4:12b', display_name: 'Gemma 4 12B', status: { type: 'not_downloaded' }, size_mb: 6716, context_size: 65536 },
      { name: 'gemma4:e2b', display_name: 'Gemma 4 E2B', status: { type: 'available' }, size_mb: 2620, context_size: 32768 },
    ])
    .fail('builtin_ai_download_model', 'CANCELLED: Download cancelled by user')
    .on('builtin_ai_cancel_download', null)
  const selected = vi.fn()
  render(
    <Providers>
      <BuiltInModelManager selectedModel="" onModelSelect={selected} />
    </Providers>,
  )
  await waitFor(() => expect(selected).toHaveBeenCalledWith('gemma4:e2b'))
  fireEvent.click(await screen.findByRole('button', { name: 'Download' }))
  await waitFor(() => expect(core.callsOf('builtin_ai_download_model')).toHaveLength(1))
  fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }))
  expect(await screen.findByText('Download of gemma4:12b cancelled')).toBeInTheDocument()
  expect(screen.queryByText(/Failed to download/)).not.toBeInTheDocument()
})

// A leftover file listed beside the catalogue ("no longer used by the app") is never picked as the model.
test('with only a leftover file available no model is chosen; a catalogue model beside it is', async () => {
  const leftover = { name: 'orphan:leftover-old.gguf', display_name: 'leftover-old.gguf', status: { type: 'available' }, size_mb: 2, context_size: 0 }
  const missing = { name: 'gemma4:e4b', display_name: 'Gemma 4 E4B', status: { type: 'not_downloaded' }, size_mb: 4216, context_size: 131072 }
  core.on('builtin_ai_list_models', [missing, leftover])
  const selected = vi.fn()
  const { unmount } = render(
    <Providers>
      <BuiltInModelManager selectedModel="" onModelSelect={selected} />
    </Providers>,
  )
  expect(await screen.findByText('leftover-old.gguf')).toBeInTheDocument()
  expect(selected).not.toHaveBeenCalled()
  unmount()
  core.on('builtin_ai_list_models', [{ ...missing, name: 'gemma3:1b', status: { type: 'available' } }, leftover])
  render(
    <Providers>
      <BuiltInModelManager selectedModel="" onModelSelect={selected} />
    </Providers>,
  )
  await waitFor(() => expect(selected).toHaveBeenCalledWith('gemma3:1b'))
  expect(selected).toHaveBeenCalledTimes(1)
})

describe('language-model panel', () => {
  function mount(model: Record<string, unknown>) {
    core.on('api_get_model_config', { whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null, ...model })
    render(
      <Providers>
        <ModelSettingsModal onSave={vi.fn()} skipInitialFetch embedded />
      </Providers>,
    )
  }

  test('openai with a blank key offers the fallback ids and Save is disabled; a key asks for the list', async () => {
    mount({ provider: 'openai', model: 'gpt-6-luna' })
    const picker = await screen.findByRole('combobox', { name: 'Select model' })
    await waitFor(() => expect(screen.getByRole('button', { name: /OpenAI/, pressed: true })).toBeInTheDocument())
    expect(Array.from((picker as HTMLSelectElement).options).map((o) => o.value)).toEqual([
      'gpt-6-luna',
      'gpt-6.1-terra',
      'gpt-6.2-sol',
      'gpt-6.2-astra',
    ])
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled()
    expect(core.callsOf('get_openai_models')).toHaveLength(0)
    fireEvent.change(screen.getByPlaceholderText('Enter your API key'), { target: { value: 'sk-1' } })
    await waitFor(() => expect(core.callsOf('get_openai_models')).toEqual([{ apiKey: 'sk-1' }]))
    expect(screen.getByRole('button', { name: 'Save' })).toBeEnabled()
  })

  test('llama3 on ollama, then claude, then ollama again restores llama3', async () => {
    core.on('get_ollama_models', [
      { name: 'gemma4:e4b', id: '1', size: '5 GB' },
      { name: 'llama3', id: '2', size: '4 GB' },
    ])
    mount({ provider: 'ollama', model: 'llama3' })
    const entry = () => screen.getByText('llama3', { selector: 'b' }).closest('button')
    await waitFor(() => expect(entry()).toHaveClass('border-primary'))
    fireEvent.click(screen.getByRole('button', { name: /^Claude/ }))
    await screen.findByRole('combobox', { name: 'Select model' })
    fireEvent.click(screen.getByRole('button', { name: /^Ollama/ }))
    await waitFor(() => expect(entry()).toHaveClass('border-primary'))
    expect(JSON.parse(window.localStorage.getItem('providerModelMap')!).ollama).toBe('llama3')
  })

  // Built-in AI runs only with its model on this device: Save waits for one and says why.
  test.each([
    ['nothing on disk', [], 'gemma4:e4b', false],
    ['another model on disk than the stored one', ['gemma3:1b'], 'gemma4:e4b', false],
    ['the stored model on disk', ['gemma4:e4b'], 'gemma4:e4b', true],
  ])('Built-in AI with %s: Save enabled %s', async (_, installed, model, savable) => {
    const entry = (name: string) => ({
      name,
      display_name: name,
      status: { type: installed.includes(name) ? 'available' : 'not_downloaded' },
      size_mb: 800,
      context_size: 8192,
    })
    core.on('builtin_ai_list_models', ['gemma4:e4b', 'gemma3:1b'].map(entry))
    mount({ provider: 'builtin-ai', model })
    await waitFor(() => expect(core.callsOf('builtin_ai_list_models').length).toBeGreaterThan(0))
    const save = screen.getByRole('button', { name: 'Save' })
    if (savable) {
      await waitFor(() => expect(save).toBeEnabled())
      expect(screen.queryByText(/^Built-in AI has no downloaded model yet/)).toBeNull()
    } else {
      expect(await screen.findByText(/^Built-in AI has no downloaded model yet/)).toHaveAttribute('role', 'status')
      expect(save).toBeDisabled()
    }
  })

  test('an ftp endpoint is marked invalid after 500 ms and Fetch asks the core nothing', async () => {
    core.on('get_ollama_models', [])
    mount({ provider: 'ollama', model: '' })
    await waitFor(() => expect(core.callsOf('get_ollama_models')).toHaveLength(1))
    fireEvent.click(screen.getByRole('button', { name: 'Custom Endpoint (optional)' }))
    vi.useFakeTimers()
    const field = screen.getByRole('textbox', { name: 'Ollama endpoint' })
    fireEvent.change(field, { target: { value: 'ftp://host:11434' } })
    act(() => vi.advanceTimersByTime(499))
    expect(field).toHaveAttribute('data-validity', 'none')
    act(() => vi.advanceTimersByTime(1))
    expect(field).toHaveAttribute('data-validity', 'invalid')
    vi.useRealTimers()
    fireEvent.click(screen.getByRole('button', { name: 'Fetch Models' }))
    expect(await screen.findByText('Invalid Ollama endpoint URL. Must start with http:// or https://')).toBeInTheDocument()
    expect(core.callsOf('get_ollama_models')).toHaveLength(1)
  })

  test.each([
    ['Failed to connect: ECONNREFUSED 127.0.0.1:11434', true],
    ['Request timed out. Please check if the Ollama server is running.', true],
    ['Ollama CLI not found or not in PATH: No such file', true],
    ['connection refused', true],
    ['model "llama9" not found', false],
    ['', false],
    [null, false],
  ])('isOllamaUnavailableError(%j) is %s', (text, expected) => {
    expect(isOllamaUnavailableError(text)).toBe(expected)
  })
})

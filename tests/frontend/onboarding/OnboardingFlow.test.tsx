import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { Toaster } from 'sonner'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import { OnboardingFlow } from '@/components/onboarding/OnboardingFlow'
import { TooltipProvider } from '@/components/ui/tooltip'
import { ConfigProvider } from '@/contexts/ConfigContext'
import { OnboardingProvider } from '@/contexts/OnboardingContext'
import { ParvolenProvider } from '@/contexts/ParvolenContext'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15'
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/156.0 Safari/537.36'
const realLocation = window.location
const reload = vi.fn()

function setAgent(agent: string) {
  Object.defineProperty(window.navigator, 'userAgent', { configurable: true, get: () => agent })
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  reload.mockReset()
  Object.defineProperty(window, 'location', { configurable: true, value: { ...realLocation, reload } })
  core
    .on('check_first_launch', false)
    .on('parakeet_init', null)
    .on('parakeet_has_available_models', true)
    .on('parakeet_get_available_models', [])
    .on('builtin_ai_get_recommended_model', 'gemma4:e4b')
    .on('builtin_ai_get_available_summary_model', 'gemma4:e4b')
    .on('complete_onboarding', null)
    .on('parvolen_get_status', { connected: false, userEmail: null, userName: null, error: null })
})

afterEach(() => {
  Object.defineProperty(window, 'location', { configurable: true, value: realLocation })
})

const saved = (step: number) => ({
  version: '1.0',
  completed: false,
  current_step: step,
  model_status: { parakeet: 'downloaded', summary: 'downloaded' },
  last_updated: '2026-12-01T00:00:00Z',
  hosted: false,
})

function mount(step: number, onComplete: () => void = () => {}) {
  core.on('get_onboarding_status', saved(step))
  render(
    <ConfigProvider>
      <ParvolenProvider>
        <OnboardingProvider>
          <TooltipProvider>
            <OnboardingFlow onComplete={onComplete} />
          </TooltipProvider>
        </OnboardingProvider>
      </ParvolenProvider>
      <Toaster />
    </ConfigProvider>,
  )
}

describe('step 4 Continue', () => {
  test.each([
    [LINUX, 'finishes the onboarding and reloads', true],
    [MAC, 'goes on to the permissions', false],
  ])('with %s it %s', async (agent, _, finishes) => {
    setAgent(agent)
    mount(4)
    await screen.findByRole('heading', { name: 'Getting things ready' })
    const next = screen.getByRole('button', { name: 'Continue' })
    await waitFor(() => expect(next).toBeEnabled())
    fireEvent.click(next)
    if (finishes) {
      await waitFor(() => expect(reload).toHaveBeenCalledTimes(1))
      expect(core.callsOf('complete_onboarding')).toEqual([{ dictationOnly: false, model: 'gemma4:e4b', hosted: false }])
    } else {
      expect(await screen.findByRole('heading', { name: 'Grant Permissions' })).toBeInTheDocument()
      expect(core.callsOf('complete_onboarding')).toHaveLength(0)
    }
  })
})

// No network: nothing is on disk and every download fails, each in one of the ways a core reports it.
describe('step 4 without the downloads', () => {
  type Failure = 'refused' | 'event'
  function offline(speech: Failure, speaker: Failure | 'init') {
    setAgent(LINUX)
    core
      .on('parakeet_has_available_models', false)
      .on('builtin_ai_get_available_summary_model', null)
      .on('save_onboarding_status_cmd', null)
      .on('diarization_set_enabled', null)
      .on('parakeet_download_model', () => {
        if (speech === 'refused') return Promise.reject('error sending request: dns error: failed to lookup address')
        setTimeout(() => core.fire('parakeet-model-download-error', { modelName: 'razed-azurar-pro-int8', error: 'Connection failed' }), 0)
        return null
      })
      .on('diarization_init', () => (speaker === 'init' ? Promise.reject('Network is unreachable') : null))
      .on('diarization_download_model', () => {
        if (speaker === 'refused') return Promise.reject('Network is unreachable')
        setTimeout(() => core.fire('diarization-model-download-error', { modelId: 'nemotron-3-diarization', error: 'Network is unreachable' }), 0)
        return null
      })
      .on('builtin_ai_download_model', () => Promise.reject('Network is unreachable'))
  }

  // Through the overview with speaker recognition on, as a new user comes to the downloads.
  async function reachDownloads() {
    mount(3)
    await screen.findByRole('heading', { name: 'Setup Overview' })
    fireEvent.click(screen.getByRole('switch', { name: 'Speaker recognition (107 MB)' }))
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }))
    await screen.findByRole('heading', { name: 'Getting things ready' })
  }

  test.each([
    ['refused', 'refused'],
    ['refused', 'event'],
    ['event', 'init'],
    ['event', 'event'],
  ] as const)('a speech download %s and a speaker download failing (%s) end in errors with a way on', async (speech, speaker) => {
    offline(speech, speaker)
    await reachDownloads()
    const way = await screen.findByRole('alert')
    expect(within(way).getByText('The models could not be downloaded')).toBeInTheDocument()
    expect(within(way).getByRole('button', { name: 'Use my own servers' })).toBeEnabled()
    expect(within(way).getByRole('button', { name: 'Continue and download later' })).toBeEnabled()
    const speakerCard = screen.getByRole('region', { name: 'Speaker Recognition' })
    await waitFor(() => expect(within(speakerCard).getByText('Error')).toBeInTheDocument())
    expect(within(speakerCard).queryByText('Waiting...')).toBeNull()
    expect(within(speakerCard).getByText('Network is unreachable')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Continue' })).toBeDisabled()
  })

  test('continue and download later finishes with the on-device defaults', async () => {
    offline('event', 'event')
    await reachDownloads()
    fireEvent.click(await screen.findByRole('button', { name: 'Continue and download later' }))
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1))
    expect(core.callsOf('complete_onboarding')).toEqual([{ dictationOnly: false, model: 'gemma4:e4b', hosted: false }])
    expect(core.callsOf('api_save_transcript_config')).toEqual([])
  })

  test('servers typed key by key become the choice and stay it after the completion', async () => {
    offline('refused', 'event')
    const order: string[] = []
    for (const cmd of ['api_save_custom_transcript_config', 'api_save_transcript_config', 'api_save_custom_openai_config', 'api_save_model_config'])
      core.on(cmd, () => (order.push(cmd), null))
    core.on('complete_onboarding', () => (order.push('complete_onboarding'), null))
    core.on('api_get_custom_transcript_config', null).on('api_get_custom_openai_config', null)
    const user = userEvent.setup()
    await reachDownloads()
    await user.click(await screen.findByRole('button', { name: 'Use my own servers' }))
    const transcription = screen.getByRole('region', { name: 'Transcription server' })
    const url = within(transcription).getByRole('textbox', { name: 'Endpoint URL' })
    await waitFor(() => expect(url).toBeEnabled())
    await user.type(url, 'http://127.0.0.1:8178/v1')
    await user.type(within(transcription).getByRole('textbox', { name: 'Model (optional)' }), 'ggml-base')
    const summary = screen.getByRole('region', { name: 'Language model for summaries (optional)' })
    await user.type(within(summary).getByRole('textbox', { name: 'Endpoint URL' }), 'http://127.0.0.1:8080/v1')
    const use = screen.getByRole('button', { name: 'Use these servers' })
    // An address without a model names no model to ask for.
    expect(use).toBeDisabled()
    await user.type(within(summary).getByRole('textbox', { name: 'Model Name' }), 'qwen2.5-3b')
    await user.click(use)
    expect(await screen.findByText('Using your own servers')).toBeInTheDocument()
    expect(screen.getByText('Transcription: 127.0.0.1:8178')).toBeInTheDocument()
    expect(screen.getByText('Summaries: 127.0.0.1:8080')).toBeInTheDocument()
    expect(screen.queryByRole('region', { name: 'Download Transcription Engine' })).toBeNull()
    expect(core.callsOf('api_save_custom_transcript_config')).toEqual([
      { endpoint: 'http://127.0.0.1:8178/v1', apiKey: null, model: 'ggml-base', protocol: 'openai' },
    ])
    expect(core.callsOf('api_save_custom_openai_config')).toEqual([
      { endpoint: 'http://127.0.0.1:8080/v1', apiKey: null, model: 'qwen2.5-3b', maxTokens: null, temperature: null, topP: null },
    ])

    const next = screen.getByRole('button', { name: 'Continue' })
    await waitFor(() => expect(next).toBeEnabled())
    await user.click(next)
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1))
    // The completion writes the on-device defaults; the servers are written again after it.
    expect(order.slice(order.indexOf('complete_onboarding'))).toEqual([
      'complete_onboarding',
      'api_save_custom_transcript_config',
      'api_save_transcript_config',
      'api_save_custom_openai_config',
      'api_save_model_config',
    ])
    expect(core.callsOf('api_save_transcript_config').at(-1)).toEqual({ provider: 'customEndpoint', model: 'ggml-base', apiKey: null })
    expect(core.callsOf('api_save_model_config').at(-1)).toMatchObject({ provider: 'custom-openai', model: 'qwen2.5-3b' })
  })

  test('a server the core refuses is named and nothing moves on', async () => {
    offline('event', 'event')
    core.on('api_get_custom_transcript_config', null).on('api_get_custom_openai_config', null)
    core.fail('api_save_custom_transcript_config', 'Endpoint must start with http:// or https://')
    const user = userEvent.setup()
    await reachDownloads()
    await user.click(await screen.findByRole('button', { name: 'Use my own servers' }))
    const url = within(screen.getByRole('region', { name: 'Transcription server' })).getByRole('textbox', { name: 'Endpoint URL' })
    await waitFor(() => expect(url).toBeEnabled())
    await user.type(url, '127.0.0.1:8178')
    await user.click(screen.getByRole('button', { name: 'Use these servers' }))
    expect(await screen.findByText('Your servers could not be saved: Endpoint must start with http:// or https://')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Continue' })).toBeDisabled()
    expect(core.callsOf('api_save_transcript_config')).toEqual([])
  })

  test('while the downloads run the own servers are one quiet link away', async () => {
    setAgent(LINUX)
    core
      .on('parakeet_has_available_models', false)
      .on('save_onboarding_status_cmd', null)
      .on('parakeet_download_model', null)
      .on('builtin_ai_download_model', null)
    mount(4)
    await screen.findByRole('heading', { name: 'Getting things ready' })
    expect(await screen.findByRole('button', { name: 'Use my own transcription server instead' })).toBeInTheDocument()
    expect(screen.queryByRole('alert')).toBeNull()
  })
})

test.each([
  ['Microphone', 'trigger_microphone_permission', 'Privacy_Microphone'],
  ['System Audio', 'trigger_system_audio_permission_command', 'Privacy_ScreenCapture'],
])('a denied %s permission opens its own pane of the system settings', async (row, trigger, pane) => {
  setAgent(MAC)
  core.on(trigger, false).on('open_system_settings', null)
  mount(5)
  await screen.findByRole('heading', { name: 'Grant Permissions' })
  const rowButton = () =>
    screen.getByText(row, { selector: 'p' }).closest('div.flex')!.querySelector('button') as HTMLButtonElement
  fireEvent.click(rowButton())
  await screen.findAllByText('Access Denied - Please grant in System Settings')
  await act(async () => fireEvent.click(rowButton()))
  await waitFor(() => expect(core.callsOf('open_system_settings')).toEqual([{ preferencePane: pane }]))
})

test('saved step 2 without an account shows the welcome screen', async () => {
  setAgent(LINUX)
  core.on('save_onboarding_status_cmd', null)
  mount(2)
  // Restored at 2, sent back to 1: the progress saved a second later says so.
  await waitFor(() => expect(core.callsOf('save_onboarding_status_cmd').at(-1)?.status).toMatchObject({ current_step: 1 }), {
    timeout: 3000,
  })
  expect(screen.getByRole('heading', { name: 'Welcome to parvolen log' })).toBeInTheDocument()
  fireEvent.click(screen.getByRole('button', { name: 'Use an API key instead' }))
  fireEvent.change(screen.getByPlaceholderText('Paste your API key'), { target: { value: '   ' } })
  expect(screen.getByRole('button', { name: 'Connect' })).toBeDisabled()
})

describe('the dictation-only path', () => {
  const dictation = {
    enabled: false,
    shortcut: 'CmdRight',
    mode: 'hold',
    engine: 'automatic',
    language: 'auto',
    cleanup: 'light',
    styles: {},
    onboardingComplete: true,
    pasteLastShortcut: '',
    editShortcut: '',
  }

  beforeEach(() => {
    setAgent(MAC)
    core
      .on('save_onboarding_status_cmd', null)
      .on('dictation_capabilities', { appleSpeech: true })
      .on('dictation_get_settings', () => dictation)
      .on('dictation_save_settings', ({ settingsInput }: Record<string, unknown>) => {
        Object.assign(dictation, settingsInput)
        return settingsInput
      })
      .on('dictation_has_permission', true)
      .on('dictation_status', { state: 'idle' })
      .on('dictation_history', { entries: [], replacements: [] })
  })

  test('a core on Linux words the hint for its on-device speech, whatever browser shows the page', async () => {
    core.on('plugin:os|platform', 'linux')
    mount(1, vi.fn())
    fireEvent.click(await screen.findByRole('button', { name: 'Just want to dictate?' }))
    expect(await screen.findByText('Start with on-device PocketSphinx speech, English only. Set up meeting models later.')).toBeInTheDocument()
    expect(screen.queryByText(/Apple|Mac/)).toBeNull()
  })

  test('turns dictation on with the on-device engine, shows the studio and finishes from its ready button', async () => {
    const onComplete = vi.fn()
    mount(1, onComplete)
    fireEvent.click(await screen.findByRole('button', { name: 'Just want to dictate?' }))
    expect(await screen.findByRole('switch', { name: 'Turn on dictation' })).toBeChecked()
    expect(core.callsOf('dictation_save_settings')[0].settingsInput).toMatchObject({ enabled: true, engine: 'apple' })
    expect(screen.getByText('Start with Apple speech on this Mac. Set up meeting models later.')).toBeInTheDocument()
    core.fail('complete_onboarding', 'Try a dictation before finishing setup')
    const ready = screen.getAllByRole('button', { name: 'Ready to go' }).at(-1)!
    fireEvent.click(ready)
    expect(await screen.findByText('Try a dictation before finishing setup')).toBeInTheDocument()
    expect(onComplete).not.toHaveBeenCalled()
    core.on('complete_onboarding', null)
    await waitFor(() => expect(ready).toBeEnabled())
    fireEvent.click(ready)
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1))
    expect(core.callsOf('complete_onboarding').at(-1)).toMatchObject({ dictationOnly: true })
  })

  test('Back returns to the welcome screen', async () => {
    mount(1)
    fireEvent.click(await screen.findByRole('button', { name: 'Just want to dictate?' }))
    fireEvent.click(await screen.findByRole('button', { name: '← Back' }))
    expect(await screen.findByRole('heading', { name: 'Welcome to parvolen log' })).toBeInTheDocument()
  })
})

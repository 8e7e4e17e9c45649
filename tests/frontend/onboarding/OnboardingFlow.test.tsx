import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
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

function mount(step: number) {
  core.on('get_onboarding_status', saved(step))
  render(
    <ConfigProvider>
      <ParvolenProvider>
        <OnboardingProvider>
          <TooltipProvider>
            <OnboardingFlow onComplete={() => {}} />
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

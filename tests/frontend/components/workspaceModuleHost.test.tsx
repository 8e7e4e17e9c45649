import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import '@/i18n'
import { WorkspaceModuleHost } from '@/components/account/WorkspaceModuleHost'
import { ParvolenProvider } from '@/contexts/ParvolenContext'
import { UNKNOWN_BADGES } from '@/hooks/useModuleBadges'

import { core, ResizeObserverStandIn } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const signedIn = { connected: true, userEmail: 'ann@example.com', userName: 'Ann Lee' }

// jsdom lays nothing out: the placeholder and the toasts get their rectangles here.
function rect(top: number, height: number, left = 200, width = 800): DOMRect {
  return { x: left, y: top, left, top, width, height, right: left + width, bottom: top + height, toJSON: () => ({}) } as DOMRect
}

beforeEach(() => {
  vi.stubGlobal('ResizeObserver', ResizeObserverStandIn)
  core.reset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  core
    .on('parvolen_modules_prewarm', null)
    .on('parvolen_get_auto_start', true)
    .on('parvolen_refresh_appointments', [])
    .on('parvolen_module_show', null)
    .on('parvolen_module_set_bounds', null)
    .on('parvolen_module_hide_all', null)
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    if (this.dataset.testid === 'module-placeholder') return rect(50, 600)
    if (this.hasAttribute('data-sonner-toast')) return rect(Number(this.dataset.top), Number(this.dataset.height))
    return rect(0, 0)
  })
})

async function mount(status: object, badges = UNKNOWN_BADGES) {
  core.on('parvolen_get_status', status).on('parvolen_module_badges', badges)
  const view = render(
    <ParvolenProvider>
      <WorkspaceModuleHost module="inbox" />
    </ParvolenProvider>,
  )
  return view
}

function addToast(top: number, height: number) {
  const toast = document.createElement('li')
  toast.setAttribute('data-sonner-toast', '')
  toast.dataset.top = String(top)
  toast.dataset.height = String(height)
  document.body.appendChild(toast)
  return toast
}

describe('the workspace module host', () => {
  test('shows the view over its placeholder, follows toasts, hides under dialogs and when left', async () => {
    const view = await mount(signedIn)
    await waitFor(() => expect(core.callsOf('parvolen_module_show')).toHaveLength(1))
    expect(core.callsOf('parvolen_module_show')[0]).toEqual({
      module: 'inbox',
      bounds: { x: 200, y: 50, width: 800, height: 600, viewportHeight: window.innerHeight },
    })
    const heights = () => core.callsOf('parvolen_module_set_bounds').map((call) => (call.bounds as { height: number }).height)

    const over = addToast(500, 40) // ends the view 12 px above it
    await waitFor(() => expect(heights()).toEqual([438]))
    over.remove()
    await waitFor(() => expect(heights()).toEqual([438, 600]))
    const below = addToast(700, 40)
    const flat = addToast(300, 0)
    const tooHigh = addToast(55, 40) // would leave less than a pixel
    await waitFor(() => expect(heights()).toEqual([438, 600, 1]))
    for (const toast of [below, flat, tooHigh]) toast.remove()
    await waitFor(() => expect(heights()).toEqual([438, 600, 1, 600]))

    const dialog = document.createElement('div')
    dialog.setAttribute('role', 'dialog')
    document.body.appendChild(dialog)
    await waitFor(() => expect(core.callsOf('parvolen_module_hide_all')).toHaveLength(1))
    dialog.remove()
    await waitFor(() => expect(core.callsOf('parvolen_module_show')).toHaveLength(2))
    expect(heights()).toHaveLength(4)

    const sent = core.calls.length
    document.body.setAttribute('data-state', 'same') // a change that moves nothing sends nothing
    await act(async () => {})
    expect(core.calls.length).toBe(sent)
    view.unmount()
    expect(core.callsOf('parvolen_module_hide_all')).toHaveLength(2)
  })

  test('a toast sliding in is followed to where it comes to rest', async () => {
    await mount(signedIn)
    await waitFor(() => expect(core.callsOf('parvolen_module_show')).toHaveLength(1))
    const bottoms = () =>
      core.callsOf('parvolen_module_set_bounds').map(({ bounds }) => (bounds as { y: number; height: number }).y + (bounds as { height: number }).height)
    const toast = addToast(630, 40) // its first frame, still below where it stops
    await waitFor(() => expect(bottoms()).toEqual([618]))
    toast.dataset.top = '560'
    fireEvent.transitionEnd(toast)
    await waitFor(() => expect(bottoms()).toEqual([618, 548]))
    toast.remove()
  })

  test.each([
    ['unavailable wins over the web sign-in', { inboxAvailable: false, needsWebLogin: true }, 'The inbox is not enabled for your workspace'],
    ['the web sign-in', { needsWebLogin: true }, 'Sign in once for your calendar, inbox and team chat'],
  ])('%s', async (_name, badges, text) => {
    await mount(signedIn, { ...UNKNOWN_BADGES, ...badges })
    expect(await screen.findByText(text)).toBeTruthy()
    expect(screen.queryByTestId('module-placeholder')).toBeNull()
  })

  test('signed out: the teaser, and the badges are not asked for', async () => {
    await mount({ connected: false, userEmail: null, userName: null })
    expect(await screen.findByText('Your parvolen inbox, right here')).toBeTruthy()
    expect(core.callsOf('parvolen_module_badges')).toEqual([])
  })

  test('a cancelled web sign-in shows no text; another failure does', async () => {
    await mount(signedIn, { ...UNKNOWN_BADGES, needsWebLogin: true })
    core.fail('parvolen_web_sign_in', 'Sign-in was cancelled')
    fireEvent.click(await screen.findByRole('button', { name: /Sign in with parvolen/ }))
    await waitFor(() => expect(core.callsOf('parvolen_web_sign_in')).toHaveLength(1))
    await screen.findByRole('button', { name: /Sign in with parvolen/ })
    expect(screen.queryByText('Sign-in was cancelled')).toBeNull()
    core.fail('parvolen_web_sign_in', 'Failed to open URL: no browser')
    fireEvent.click(screen.getByRole('button', { name: /Sign in with parvolen/ }))
    expect(await screen.findByText('Failed to open URL: no browser')).toBeTruthy()
  })
})

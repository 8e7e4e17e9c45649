import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { toast, Toaster } from 'sonner'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import '@/i18n'
import { AccountSection, initialsOf } from '@/components/settings/AccountSection'
import { ParvolenProvider } from '@/contexts/ParvolenContext'
import type { UpcomingMeeting } from '@/services/parvolenService'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const signedOut = { connected: false, userEmail: null, userName: null }
const signedIn = { connected: true, userEmail: 'ann@example.com', userName: 'Ann Lee' }

beforeEach(() => {
  core.reset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  toast.dismiss()
  core.on('parvolen_modules_prewarm', null).on('parvolen_get_auto_start', true).on('parvolen_refresh_appointments', [])
})

async function mount(status: object) {
  core.on('parvolen_get_status', status)
  render(
    <ParvolenProvider>
      <AccountSection />
      <Toaster />
    </ParvolenProvider>,
  )
}

const meeting = (extra: Partial<UpcomingMeeting>): UpcomingMeeting => ({
  eventKey: 'e1',
  appointmentId: 'ap-1',
  title: 'Weekly',
  startTime: '2026-03-03T09:00:00Z',
  endTime: '2026-03-03T09:30:00Z',
  attendeeNames: ['Ana', 'Ben'],
  origin: 'local',
  minutesUntilStart: 5,
  isCurrent: false,
  coveredByNotetaker: false,
  ...extra,
})

describe('initials of the account', () => {
  test.each([
    ['Alpha Beta Gamma', null, 'AB'],
    [null, 'alpha.beta@x', 'AB'],
    ['Kim', null, 'KI'],
    [null, null, '?'],
    ['  ', '@x', '?'],
    ['jean-luc picard', null, 'JL'],
  ])('%s / %s → %s', (name, email, expected) => expect(initialsOf(name, email)).toBe(expected))
})

describe('the account section', () => {
  test('an API key of only spaces connects nothing; a real one connects and shows the account', async () => {
    await mount(signedOut)
    fireEvent.click(await screen.findByRole('button', { name: 'Use an API key instead' }))
    const field = screen.getByLabelText('API Key')
    fireEvent.change(field, { target: { value: '   ' } })
    fireEvent.keyDown(field, { key: 'Enter' })
    expect(screen.getByRole('button', { name: /Connect$/ })).toBeDisabled()
    expect(core.callsOf('parvolen_connect')).toEqual([])

    core.on('parvolen_connect', signedIn)
    fireEvent.change(field, { target: { value: ' key-1 ' } })
    fireEvent.keyDown(field, { key: 'Enter' })
    expect(await screen.findByText('Connected to parvolen!')).toBeTruthy()
    expect(core.callsOf('parvolen_connect')).toEqual([{ apiKey: 'key-1' }])
    expect(await screen.findByText('AL')).toBeTruthy()
    expect(screen.getByText('ann@example.com')).toBeTruthy()
  })

  test('a cancelled browser sign-in shows no toast; another failure shows its text', async () => {
    await mount(signedOut)
    core.fail('parvolen_sign_in', 'Sign-in was cancelled')
    fireEvent.click(await screen.findByRole('button', { name: /Sign in with parvolen/ }))
    await waitFor(() => expect(core.callsOf('parvolen_sign_in')).toHaveLength(1))
    await screen.findByRole('button', { name: /Sign in with parvolen/ })
    expect(screen.queryByText('Connection failed')).toBeNull()

    core.fail('parvolen_sign_in', 'Sign-in could not be completed (400 Bad Request)')
    fireEvent.click(screen.getByRole('button', { name: /Sign in with parvolen/ }))
    expect(await screen.findByText('Connection failed')).toBeTruthy()
    expect(screen.getByText('Sign-in could not be completed (400 Bad Request)')).toBeTruthy()
  })

  test('the meeting badge: the assistant alone, then happening now, then minutes away, else none', async () => {
    core.on('parvolen_refresh_appointments', [
      meeting({ eventKey: 'a', title: 'Assisted', coveredByNotetaker: true, isCurrent: true }),
      meeting({ eventKey: 'b', title: 'Now', isCurrent: true }),
      meeting({ eventKey: 'c', title: 'Soon', minutesUntilStart: 5, appointmentId: null }),
      meeting({ eventKey: 'd', title: 'Zero', minutesUntilStart: 0 }),
    ])
    await mount(signedIn)
    expect(await screen.findByText('Assisted')).toBeTruthy()
    expect(screen.getAllByText('The parvolen assistant records this')).toHaveLength(1)
    expect(screen.getAllByText('Happening now')).toHaveLength(1)
    expect(screen.getAllByText('in 5 min')).toHaveLength(1)
    expect(screen.getByText('Calendar')).toBeTruthy()
    expect(screen.getByText('Calendar monitoring enabled')).toBeTruthy()
  })

  test('a refused disconnect keeps the account and shows the core\'s text', async () => {
    await mount(signedIn)
    core.fail('parvolen_disconnect', 'Failed to clear credentials: locked')
    fireEvent.click(await screen.findByRole('button', { name: /Disconnect/ }))
    expect(await screen.findByText('Failed to clear credentials: locked')).toBeTruthy()
    expect(screen.queryByText('Disconnected from parvolen')).toBeNull()
    expect(screen.getByText('Ann Lee')).toBeTruthy()

    core.on('parvolen_disconnect', null)
    fireEvent.click(screen.getByRole('button', { name: /Disconnect/ }))
    expect(await screen.findByText('Disconnected from parvolen')).toBeTruthy()
    await act(async () => {})
    expect(await screen.findByText('Connect your parvolen account')).toBeTruthy()
  })
})

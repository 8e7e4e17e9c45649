import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react'
import type { ReactNode } from 'react'
import { toast, Toaster } from 'sonner'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import '@/i18n'
import { WebhookSettings } from '@/components/settings/WebhookSettings'
import { ParvolenProvider } from '@/contexts/ParvolenContext'
import { useWebhookDispatch, webhookContext } from '@/hooks/useWebhookDispatch'
import type { UpcomingMeeting } from '@/services/parvolenService'
import { newWebhookEndpoint, type WebhookEndpoint } from '@/services/webhookService'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  toast.dismiss()
})

const saved = (id: string, url: string, extra: Partial<WebhookEndpoint> = {}): WebhookEndpoint => ({
  ...newWebhookEndpoint(),
  id,
  url,
  ...extra,
})

async function mountCard(list: WebhookEndpoint[]) {
  core.on('webhook_list', list)
  render(
    <>
      <WebhookSettings />
      <Toaster />
    </>,
  )
  await screen.findByRole('button', { name: /Add webhook/ })
  await waitFor(() => expect(screen.queryByText('Loading webhooks…')).toBeNull())
}

const openEditor = (title: string) => fireEvent.click(screen.getByRole('button', { name: new RegExp(title) }))

describe('the webhook settings card', () => {
  test('a new endpoint with a blank URL can neither be saved nor tested; "Add webhook" waits for the draft', async () => {
    await mountCard([])
    expect(screen.getByText('No webhooks configured yet.')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: /Add webhook/ }))
    expect(screen.getByRole('button', { name: /Add webhook/ })).toBeDisabled()
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled()
    expect(screen.getByRole('button', { name: /Send test/ })).toBeDisabled()
    fireEvent.change(screen.getByPlaceholderText('https://example.com/hooks/meetings'), { target: { value: '   ' } })
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled()

    const stored = saved('new-id', 'https://hooks.test/m')
    core.on('webhook_save', ({ endpoint }: { endpoint: WebhookEndpoint }) => [{ ...endpoint, id: 'new-id', url: endpoint.url.trim() }])
    fireEvent.change(screen.getByPlaceholderText('https://example.com/hooks/meetings'), { target: { value: ' https://hooks.test/m ' } })
    fireEvent.click(screen.getByRole('button', { name: 'Save' }))
    expect(await screen.findByText('Webhook saved')).toBeTruthy()
    expect(core.callsOf('webhook_save')[0].endpoint).toMatchObject({ id: '', url: ' https://hooks.test/m ' })
    expect(screen.getByRole('button', { name: /Add webhook/ })).not.toBeDisabled()
    expect(screen.getByRole('button', { name: new RegExp(stored.url) })).toBeTruthy()
  })

  test.each([
    ['ftp://files.test/x', "Webhook URL must use http or https, got 'ftp'"],
    ['https://hooks.test', 'Custom header names cannot be empty'],
  ])('saving %s shows the core’s text and keeps what was typed', async (url, text) => {
    await mountCard([])
    core.fail('webhook_save', text)
    fireEvent.click(screen.getByRole('button', { name: /Add webhook/ }))
    fireEvent.change(screen.getByPlaceholderText('https://example.com/hooks/meetings'), { target: { value: url } })
    fireEvent.click(screen.getByRole('button', { name: 'Save' }))
    expect(await screen.findByText('Could not save webhook')).toBeTruthy()
    expect(screen.getByText(text)).toBeTruthy()
    expect(screen.getByDisplayValue(url)).toBeTruthy()
  })

  test('toggling Enabled shows "Unsaved" until Save', async () => {
    const endpoint = saved('a', 'https://hooks.test/a', { label: 'CRM' })
    await mountCard([endpoint])
    expect(screen.queryByText('Unsaved')).toBeNull()
    fireEvent.click(screen.getByRole('switch', { name: 'Enabled' }))
    expect(screen.getByText('Unsaved')).toBeTruthy()
    core.on('webhook_save', ({ endpoint: sent }: { endpoint: WebhookEndpoint }) => [sent])
    openEditor('CRM')
    fireEvent.click(screen.getByRole('button', { name: 'Save' }))
    await waitFor(() => expect(screen.queryByText('Unsaved')).toBeNull())
    expect(core.callsOf('webhook_save')[0].endpoint).toMatchObject({ id: 'a', enabled: false })
  })

  test.each([
    ['Test delivery failed · HTTP 503 · 3 attempts', { success: false, status: 503, attempts: 3, error: 'Endpoint responded with HTTP 503' }],
    ['Test delivery succeeded · HTTP 200', { success: true, status: 200, attempts: 1, error: null }],
    ['Test delivery failed · 3 attempts', { success: false, status: null, attempts: 3, error: 'Request failed: refused' }],
  ])('the test result box reads "%s"', async (line, answer) => {
    await mountCard([saved('a', 'https://hooks.test/a')])
    core.on('webhook_test', { endpointId: 'a', url: 'https://hooks.test/a', responseExcerpt: 'busy', ...answer })
    openEditor('https://hooks.test/a')
    fireEvent.click(screen.getByRole('button', { name: /Send test/ }))
    const box = await screen.findByRole('status')
    expect(within(box).getByText(line)).toBeTruthy()
    expect(within(box).getByText('busy')).toBeTruthy()
    expect(core.callsOf('webhook_test')[0].endpoint).toMatchObject({ id: 'a' })
  })

  test('a refused test shows only the toast; deleting adopts the list the core answers', async () => {
    await mountCard([saved('a', 'https://hooks.test/a'), saved('b', 'https://hooks.test/b')])
    core.fail('webhook_test', 'Webhook URL must include a host')
    openEditor('https://hooks.test/a')
    fireEvent.click(screen.getByRole('button', { name: /Send test/ }))
    expect(await screen.findByText('Webhook URL must include a host')).toBeTruthy()
    expect(screen.queryByRole('status')).toBeNull()
    core.on('webhook_delete', [saved('b', 'https://hooks.test/b')])
    fireEvent.click(screen.getByRole('button', { name: /Delete/ }))
    expect(await screen.findByText('Webhook removed')).toBeTruthy()
    expect(core.callsOf('webhook_delete')[0]).toEqual({ endpointId: 'a' })
    expect(screen.queryByRole('button', { name: /hooks\.test\/a/ })).toBeNull()
  })
})

const appointment = (id: string | null, extra: Partial<UpcomingMeeting> = {}): UpcomingMeeting => ({
  eventKey: `e-${id}`,
  appointmentId: id,
  title: `T ${id}`,
  startTime: '',
  endTime: '',
  attendeeNames: [`${id} guest`],
  origin: 'parvolen',
  minutesUntilStart: 0,
  isCurrent: false,
  coveredByNotetaker: false,
  ...extra,
})

describe('the webhook context of a meeting', () => {
  test.each([
    ['the bound appointment while listed', 'b', [appointment('a', { isCurrent: true }), appointment('b')], 'b'],
    ['the current one once the bound one left the list', 'gone', [appointment('a', { isCurrent: true }), appointment('b')], 'a'],
    ['a current calendar event without appointment is no context', null, [appointment(null, { isCurrent: true })], null],
    ['none', null, [], null],
  ])('%s', (_, bound, upcoming, expected) => {
    const context = webhookContext(bound, upcoming, 'ann@example.com', 'Ann')
    expect(context.appointmentId).toBe(expected)
    expect(context.attendeeNames).toEqual(expected ? [`${expected} guest`] : [])
    expect(context.hostEmail).toBe('ann@example.com')
  })
})

describe('sending a meeting to the webhooks', () => {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <ParvolenProvider>
      {children}
      <Toaster />
    </ParvolenProvider>
  )
  const result = (id: string, success: boolean, error: string | null = null) => ({
    endpointId: id,
    url: `https://hooks.test/${id}`,
    success,
    status: success ? 200 : 500,
    attempts: success ? 1 : 3,
    error,
    responseExcerpt: null,
  })

  async function dispatch(answer: unknown, options?: { auto?: boolean }) {
    core.on('parvolen_get_status', { connected: true, userEmail: 'ann@example.com', userName: 'Ann' })
    core.on('parvolen_get_auto_start', true).on('parvolen_modules_prewarm', null).on('parvolen_refresh_appointments', [])
    core.on('webhook_dispatch_meeting', answer)
    const { result: hook } = renderHook(() => useWebhookDispatch(), { wrapper })
    await waitFor(() => expect(core.callsOf('parvolen_refresh_appointments')).toHaveLength(1))
    let summary: unknown
    await act(async () => {
      summary = await hook.current.dispatchMeeting('m-1', options)
    })
    return summary
  }

  test('none configured: the menu says so, an automatic run stays silent', async () => {
    await dispatch({ dispatched: false, results: [] })
    expect(await screen.findByText('No webhooks are configured')).toBeTruthy()
    expect(core.callsOf('webhook_dispatch_meeting')[0]).toEqual({
      meetingId: 'm-1',
      parvolen: { appointmentId: null, attendeeNames: [], hostEmail: 'ann@example.com', hostName: 'Ann' },
      onlyAutoSend: false,
    })
  })

  test('an automatic run with nothing configured shows nothing and asks only for automatic endpoints', async () => {
    await dispatch({ dispatched: false, results: [] }, { auto: true })
    expect(core.callsOf('webhook_dispatch_meeting')[0].onlyAutoSend).toBe(true)
    expect(screen.queryByText('No webhooks are configured')).toBeNull()
  })

  test('one of two failing: the singular failure toast with its error and no success toast', async () => {
    await dispatch({ dispatched: true, results: [result('a', true), result('b', false, 'Endpoint responded with HTTP 500')] })
    expect(await screen.findByText('1 webhook delivery failed')).toBeTruthy()
    expect(screen.getByText('Endpoint responded with HTTP 500')).toBeTruthy()
    expect(screen.queryByText(/Sent to/)).toBeNull()
  })

  test('every delivery passing: "Sent to 2 webhooks"; a failure of an automatic run is still shown', async () => {
    await dispatch({ dispatched: true, results: [result('a', true), result('b', true)] })
    expect(await screen.findByText('Sent to 2 webhooks')).toBeTruthy()
  })

  test('failures are shown after an automatic run too, by url when there is no error', async () => {
    await dispatch({ dispatched: true, results: [result('a', false), result('b', false)] }, { auto: true })
    expect(await screen.findByText('2 webhook deliveries failed')).toBeTruthy()
    expect(screen.getByText('https://hooks.test/a')).toBeTruthy()
  })
})

import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { ReactNode } from 'react'
import { toast } from 'sonner'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import MeetingDetailsPage from '@/app/meeting-details/page'
import { MainWindow } from '@/components/frame/AppFrame'
import { speakerCountOf } from '@/components/meeting/SummaryPanel'
import { asksForModel } from '@/components/meeting/useSummaryGeneration'

import { core } from '../fakeCore'
import { quietConsole } from '../record/harness'
import { newRouterRecord, RouterHarness } from '../routerHarness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

async function mountWindow(page: ReactNode, path: string) {
  toast.dismiss()
  const record = newRouterRecord(path)
  render(
    <RouterHarness initial={path} record={record}>
      <MainWindow>{page}</MainWindow>
    </RouterHarness>,
  )
  await act(async () => {})
  return record
}

const rows = [
  { id: 't1', text: 'We ship on Friday.', audio_start_time: 0, audio_end_time: 2, speaker: 'You' },
  { id: 't2', text: 'Agreed.', audio_start_time: 2, audio_end_time: 3, speaker: 'Remote' },
]

// A meeting with two rows, a stored model choice and a summary job the test scripts answer by answer.
function meetingCore({ summaries = [{ status: 'idle' }] as unknown[], provider = 'custom-openai', model = 'fake-model' } = {}) {
  const queue = [...summaries]
  core
    .on('get_onboarding_status', { completed: true })
    .on('api_get_meetings', [])
    .on('api_get_model_config', { provider, model, whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null })
    .on('api_get_meeting_metadata', { id: 'm1', title: 'Harbour call', created_at: '2026-03-14T09:00:00Z', folder_path: null, participants: ['Anna'] })
    .on('api_get_meeting_transcripts', ({ limit, offset }: { limit: number; offset: number }) => ({
      transcripts: rows.slice(offset, offset + limit),
      total_count: rows.length,
      has_more: offset + limit < rows.length,
    }))
    .on('api_get_summary', () => (queue.length > 1 ? queue.shift() : queue[0]))
    .on('api_get_summary_language', 'auto')
    .on('api_process_transcript', { message: 'Summary generation started', process_id: 'p1' })
    .on('api_cancel_summary', 'Summary generation cancelled successfully')
    .on('api_save_meeting_summary', 'Meeting summary saved successfully')
    .on('api_save_meeting_title', 'Meeting title saved successfully')
  return { next: (...more: unknown[]) => queue.splice(0, queue.length, ...more) }
}

const openPage = (query = 'id=m1') => mountWindow(<MeetingDetailsPage />, `/meeting-details?${query}`)
// Without a summary the page opens on the transcript.
const generateButton = async () => {
  await userEvent.click(await screen.findByRole('tab', { name: 'Summary' }))
  return screen.findByRole('button', { name: 'Generate Summary' })
}

beforeEach(() => quietConsole())
afterEach(() => vi.restoreAllMocks())

describe('small rules', () => {
  test.each([
    ['0', null],
    ['abc', null],
    ['', null],
    ['-2', null],
    ['25', 25],
    ['3', 3],
  ])('speaker count %j → %s', (text, count) => {
    expect(speakerCountOf(text)).toBe(count)
  })

  test.each([
    ['Error: model is required', true],
    ['{"model":"required"}', true],
    ['The Model field is Required', true],
    ['Connection refused', false],
  ])('%j asks for a model: %s', (text, asks) => {
    expect(asksForModel(text)).toBe(asks)
  })
})

describe('summary generation', () => {
  test.each([
    ['auto', undefined],
    ['de', 'de'],
  ])('the summary language %s is sent as %s, with the fixed chunking and the model choice', async (language, sent) => {
    meetingCore().next({ status: 'idle' }, { status: 'pending' })
    core.on('api_get_summary_language', language)
    await openPage()
    await userEvent.click(await generateButton())
    await waitFor(() => expect(core.callsOf('api_process_transcript')).toHaveLength(1))
    const args = core.callsOf('api_process_transcript')[0]
    expect(args).toMatchObject({ model: 'custom-openai', modelName: 'fake-model', meetingId: 'm1', chunkSize: 40000, overlap: 1000, customPrompt: '' })
    expect(args.language).toBe(sent)
    expect(String(args.text)).toContain('We ship on Friday.')
  })

  test('a completed Markdown result is shown, names the meeting and can be edited and saved', async () => {
    const job = meetingCore()
    await openPage()
    job.next({ status: 'completed', data: { markdown: '# Harbour plan\n\n- ship **Friday**' }, meetingName: 'Harbour plan' })
    await userEvent.click(await generateButton())
    expect(await screen.findByText('Summary generated successfully!')).toBeInTheDocument()
    expect(screen.getByTestId('meeting-title')).toHaveTextContent('Harbour plan')
    const view = screen.getByTestId('summary-markdown')
    expect(within(view).getByText('Friday').tagName).toBe('STRONG')
    expect(screen.queryByTestId('unsaved-dot')).toBeNull()

    await userEvent.click(view)
    await userEvent.type(screen.getByRole('textbox', { name: 'Summary' }), '\n- add tests')
    expect(screen.getByTestId('unsaved-dot')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: /^Save/ }))
    expect(await screen.findByText('Changes saved successfully')).toBeInTheDocument()
    expect(core.callsOf('api_save_meeting_summary')).toEqual([
      { meetingId: 'm1', summary: { markdown: '# Harbour plan\n\n- ship **Friday**\n- add tests' } },
    ])
    expect(screen.queryByTestId('unsaved-dot')).toBeNull()
  })

  test('a finished summary goes to the automatic webhooks; the export menu sends to all of them', async () => {
    const job = meetingCore()
    core.on('parvolen_get_status', { connected: false }).on('webhook_dispatch_meeting', { dispatched: false, results: [] })
    await openPage()
    job.next({ status: 'completed', data: { markdown: '# Harbour plan' }, meetingName: 'Harbour plan' })
    await userEvent.click(await generateButton())
    await waitFor(() => expect(core.callsOf('webhook_dispatch_meeting')).toHaveLength(1))
    expect(core.callsOf('webhook_dispatch_meeting')[0]).toMatchObject({ meetingId: 'm1', onlyAutoSend: true })
    expect(screen.queryByText('No webhooks are configured')).toBeNull()

    await userEvent.click(screen.getByRole('button', { name: 'Export' }))
    await userEvent.click(await screen.findByRole('menuitem', { name: /Send to webhooks/ }))
    expect(await screen.findByText('No webhooks are configured')).toBeInTheDocument()
    expect(core.callsOf('webhook_dispatch_meeting')[1]).toEqual({
      meetingId: 'm1',
      parvolen: { appointmentId: null, attendeeNames: [], hostEmail: null, hostName: null },
      onlyAutoSend: false,
    })
  })

  test('"completed" without data keeps the panel generating until Stop, which always cancels', async () => {
    const job = meetingCore()
    await openPage()
    job.next({ status: 'completed' })
    await userEvent.click(await generateButton())
    expect(await screen.findByText('Generating AI Summary...')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Stop' }))
    expect(core.callsOf('api_cancel_summary')).toEqual([{ meetingId: 'm1' }])
    expect(await screen.findByText('Summary generation stopped')).toBeInTheDocument()
    expect(await generateButton()).toBeEnabled()
  })

  test('a legacy result without any block ends in an error without a toast', async () => {
    const job = meetingCore()
    await openPage()
    job.next({ status: 'completed', data: { MeetingName: 'x', Agenda: { title: 'Agenda', blocks: [] } } })
    await userEvent.click(await generateButton())
    expect(await screen.findByText('Summary generation completed but returned empty content.')).toBeInTheDocument()
    expect(screen.queryByText('Failed to generate summary')).toBeNull()
  })

  test.each([
    ['Connection refused (os error 111)', 'Could not connect to LLM service. Please ensure Ollama or your configured LLM provider is running.', false],
    ['Error: model is required', 'Error: model is required', true],
  ])('a failure %j is told as %j; the model settings open: %s', async (error, told, opens) => {
    const job = meetingCore()
    await openPage()
    job.next({ status: 'failed', error })
    await userEvent.click(await generateButton())
    expect(await screen.findByText('Failed to generate summary')).toBeInTheDocument()
    expect(screen.getAllByText(told).length).toBeGreaterThan(0)
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Model Settings' }) !== null).toBe(opens))
  })

  test('with Ollama and no model installed, the toolbar names gemma2:2b and opens the model settings', async () => {
    meetingCore({ provider: 'ollama', model: 'gemma4:e4b', summaries: [{ status: 'completed', data: { markdown: '# Old' } }] })
    core.on('get_ollama_models', [])
    await openPage()
    await userEvent.click(await screen.findByRole('button', { name: 'Generate Summary' }))
    expect(await screen.findByText('No Ollama models found. Please download gemma2:2b from Model Settings.')).toBeInTheDocument()
    expect(await screen.findByRole('dialog', { name: 'Model Settings' })).toBeInTheDocument()
    expect(core.callsOf('api_process_transcript')).toEqual([])
  })

  test('a generation already running when the page opens is followed on the Summary tab', async () => {
    meetingCore({ summaries: [{ status: 'pending' }, { status: 'pending' }, { status: 'completed', data: { markdown: '# Done' } }] })
    await openPage()
    expect(await screen.findByRole('tab', { name: 'Summary' })).toHaveAttribute('aria-selected', 'true')
    expect(await screen.findByText('Generating AI Summary...')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Generate Summary' })).toBeNull()
  })

  test('an edited legacy summary is stored by section with its order and the current title', async () => {
    meetingCore({
      summaries: [{ status: 'completed', data: { MeetingName: 'Old', _section_order: ['b', 'a'], a: { title: 'A', blocks: [{ id: 'a-1', type: 'text', content: 'one' }] }, b: { title: 'B', blocks: [{ id: 'b-1', type: 'text', content: 'two' }] } } }],
    })
    await openPage()
    const block = await screen.findByDisplayValue('two')
    await userEvent.type(block, '!')
    await userEvent.click(screen.getByRole('button', { name: /^Save/ }))
    await waitFor(() => expect(core.callsOf('api_save_meeting_summary')).toHaveLength(1))
    const stored = core.callsOf('api_save_meeting_summary')[0].summary as Record<string, unknown>
    expect(stored._section_order).toEqual(['b', 'a'])
    expect(stored.MeetingName).toBe('Harbour call')
    expect(stored.b).toMatchObject({ blocks: [{ content: 'two!' }] })
    expect(stored.MeetingNotes).toBeUndefined()
  })
})

describe('automatic summary', () => {
  test.each([
    ['from the stop flow', 'id=m1&source=recording', 1],
    ['from the feed', 'id=m1', 0],
  ])('%s with a stored model starts %s generation(s)', async (_, query, count) => {
    window.localStorage.setItem('isAutoSummary', 'true')
    meetingCore().next({ status: 'idle' }, { status: 'pending' })
    await openPage(query)
    await screen.findByTestId('meeting-title')
    await waitFor(() => expect(core.callsOf('api_process_transcript')).toHaveLength(count))
  })

  test('without a stored model an installed Gemma model is stored and used', async () => {
    window.localStorage.setItem('isAutoSummary', 'true')
    meetingCore({ provider: 'ollama', model: '' }).next({ status: 'idle' }, { status: 'pending' })
    core.on('get_ollama_models', [{ name: 'llama3:8b' }, { name: 'gemma3:1b' }]).on('api_save_model_config', 'ok')
    await openPage('id=m1&source=recording')
    await waitFor(() => expect(core.callsOf('api_save_model_config')).toHaveLength(1))
    expect(core.callsOf('api_save_model_config')[0]).toEqual({
      provider: 'ollama',
      model: 'gemma3:1b',
      whisperModel: 'large-v3-turbo',
      apiKey: null,
      ollamaEndpoint: null,
    })
    await waitFor(() => expect(core.callsOf('api_process_transcript')).toHaveLength(1))
    expect(core.callsOf('api_process_transcript')[0]).toMatchObject({ model: 'ollama', modelName: 'gemma3:1b' })
  })
})

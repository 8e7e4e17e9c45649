import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react'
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

// The block editor's editable document once it has loaded.
const editorBox = async () => {
  const view = await screen.findByTestId('summary-view')
  // The first use loads the editor's module, which takes a moment on a busy machine.
  await waitFor(() => expect(view.querySelector('[contenteditable="true"]')).not.toBeNull(), { timeout: 15_000 })
  return view.querySelector('[contenteditable="true"]') as HTMLElement
}
// Past the moment after loading in which the editor's own changes do not count as edits.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 150)))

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

  test('a completed Markdown result names the meeting and opens in the block editor without the unsaved dot', async () => {
    const job = meetingCore()
    await openPage()
    job.next({ status: 'completed', data: { markdown: '# Harbour plan\n\n- ship **Friday**' }, meetingName: 'Harbour plan' })
    await userEvent.click(await generateButton())
    expect(await screen.findByText('Summary generated successfully!')).toBeInTheDocument()
    expect(screen.getByTestId('meeting-title')).toHaveTextContent('Harbour plan')
    const editor = await editorBox()
    expect(within(editor).getByText('Friday').tagName).toBe('STRONG')
    expect(within(editor).getByRole('heading', { name: 'Harbour plan' })).toBeInTheDocument()
    await settle()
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

  test('with Ollama and no model installed, the toolbar names gemma4:e4b, the model the settings offer, and opens the model settings', async () => {
    meetingCore({ provider: 'ollama', model: 'gemma4:e4b', summaries: [{ status: 'completed', data: { markdown: '# Old' } }] })
    core.on('get_ollama_models', [])
    await openPage()
    await userEvent.click(await screen.findByRole('button', { name: 'Generate Summary' }))
    expect(await screen.findByText('No Ollama models found. Please download gemma4:e4b from Model Settings.')).toBeInTheDocument()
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
})

// A clipboard the page writes to and the test reads.
function stubClipboard() {
  const written: string[] = []
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: vi.fn(async (text: string) => void written.push(text)), readText: async () => written.at(-1) ?? '' },
  })
  return written
}

const legacy = (blocks: Record<string, string[]>, order = Object.keys(blocks)) => ({
  MeetingName: 'Old',
  _section_order: order,
  ...Object.fromEntries(
    Object.entries(blocks).map(([key, contents]) => [
      key,
      { title: key.toUpperCase(), blocks: contents.map((content, i) => ({ id: `${key}-${i}`, type: 'text', content, color: 'default' })) },
    ]),
  ),
})
const openLegacy = async (data: unknown) => {
  meetingCore({ summaries: [{ status: 'completed', data }] })
  await openPage()
  return screen.findByTestId('legacy-summary')
}
const fieldOf = (content: string) => screen.getByDisplayValue(content, { normalizer: (text) => text }) as HTMLTextAreaElement
const storedSummaries = () => core.callsOf('api_save_meeting_summary').map((args) => args.summary as Record<string, unknown>)

describe('summary view and editing', () => {
  test('an edited Markdown summary is stored as blocks with their Markdown, stays stored on a second Save and reopens as the same Markdown', async () => {
    meetingCore({ summaries: [{ status: 'completed', data: { markdown: '# Harbour plan\n\n- ship **Friday**' } }] })
    await openPage()
    const editor = await editorBox()
    await settle()
    expect(screen.queryByTestId('unsaved-dot')).toBeNull()
    await userEvent.type(editor, 'Plan: ')
    expect(screen.getByTestId('unsaved-dot')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: /^Save/ }))
    expect(await screen.findByText('Changes saved successfully')).toBeInTheDocument()
    const [saved] = storedSummaries()
    expect(Array.isArray(saved.summary_json)).toBe(true)
    expect(saved.markdown).toMatch(/Plan:/)
    expect(saved.markdown).toMatch(/\*\*Friday\*\*/)
    expect(screen.queryByTestId('unsaved-dot')).toBeNull()

    // Saving again (say after a title change) stores the edit once more, not the text the page opened with.
    toast.dismiss()
    await userEvent.click(screen.getByRole('button', { name: /^Save/ }))
    await waitFor(() => expect(storedSummaries()).toHaveLength(2))
    expect(storedSummaries()[1]).toEqual(saved)

    cleanup()
    const clipboard = stubClipboard()
    meetingCore({ summaries: [{ status: 'completed', data: saved }] })
    await openPage()
    expect(await screen.findByTestId('summary-view')).toHaveAttribute('data-form', 'blocks')
    expect(within(await editorBox()).getByText(/Plan:/)).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: /^Copy/ }))
    await waitFor(() => expect(clipboard).toHaveLength(1))
    expect(clipboard[0].endsWith(`---\n\n${saved.markdown}`)).toBe(true)
  })

  test('a new summary generated over unsaved edits replaces them and clears the dot', async () => {
    const stored = { summary_json: [{ type: 'paragraph', content: 'Old line' }], markdown: 'Old line' }
    const job = meetingCore({ summaries: [{ status: 'completed', data: stored }] })
    await openPage()
    const editor = await editorBox()
    await settle()
    await userEvent.type(editor, 'x')
    expect(screen.getByTestId('unsaved-dot')).toBeInTheDocument()
    job.next({ status: 'completed', data: { markdown: '- New line' } })
    await userEvent.click(screen.getByRole('button', { name: 'Generate Summary' }))
    expect(await screen.findByText('Summary generated successfully!')).toBeInTheDocument()
    expect(await within(await editorBox()).findByText('New line')).toBeInTheDocument()
    expect(screen.queryByTestId('unsaved-dot')).toBeNull()
  })

  test('a refused save shows the alert and the failure toast and keeps the unsaved dot', async () => {
    meetingCore({ summaries: [{ status: 'completed', data: { markdown: 'First line' } }] })
    core.fail('api_save_meeting_summary', 'disk full')
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    await openPage()
    const editor = await editorBox()
    await settle()
    await userEvent.type(editor, 'x')
    await userEvent.click(screen.getByRole('button', { name: /^Save/ }))
    expect(await screen.findByText('Failed to save changes')).toBeInTheDocument()
    expect(screen.getByText('disk full')).toBeInTheDocument()
    expect(alert).toHaveBeenCalledWith('Failed to save changes. Please try again.')
    expect(screen.getByTestId('unsaved-dot')).toBeInTheDocument()
  })

  test('stored blocks the editor cannot read show the stored Markdown', async () => {
    meetingCore({ summaries: [{ status: 'completed', data: { summary_json: [{ type: 'no-such-block' }], markdown: '# Kept heading' } }] })
    await openPage()
    expect(await within(await editorBox()).findByRole('heading', { name: 'Kept heading' })).toBeInTheDocument()
  })

  test('legacy sections follow _section_order, empty ones stay hidden, and Save stores them keyed with the order and the title', async () => {
    await openLegacy({
      MeetingName: 'Weekly',
      _section_order: ['b', 'a'],
      a: { title: 'Decisions', blocks: [{ id: 'a-1', type: 'text', content: 'ship it' }] },
      b: { title: '', blocks: [] },
      note: 'plain text',
    })
    expect(screen.getByRole('region', { name: 'Decisions' })).toBeInTheDocument()
    expect(screen.queryByRole('region', { name: 'b' })).toBeNull()
    expect(fieldOf('ship it')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: /^Save/ }))
    await waitFor(() => expect(storedSummaries()).toHaveLength(1))
    const [stored] = storedSummaries()
    expect(stored).toEqual({
      b: { title: 'b', blocks: [] },
      a: { title: 'Decisions', blocks: [{ id: 'a-1', type: 'text', content: 'ship it', color: 'default' }] },
      MeetingName: 'Harbour call',
      _section_order: ['b', 'a'],
    })
    expect(Object.keys(stored)).toEqual(['b', 'a', 'MeetingName', '_section_order'])
  })

  test('an edited legacy summary is stored by section and reopens edited', async () => {
    await openLegacy(legacy({ a: ['one'], b: ['two'] }, ['b', 'a']))
    await userEvent.type(fieldOf('two'), '!')
    await userEvent.click(screen.getByRole('button', { name: /^Save/ }))
    await waitFor(() => expect(storedSummaries()).toHaveLength(1))
    const [stored] = storedSummaries()
    expect(stored._section_order).toEqual(['b', 'a'])
    expect(stored.MeetingName).toBe('Harbour call')
    expect(stored.b).toMatchObject({ blocks: [{ content: 'two!' }] })
    expect(stored.MeetingNotes).toBeUndefined()

    cleanup()
    await openLegacy(stored)
    expect(fieldOf('two!')).toBeInTheDocument()
    const sections = within(screen.getByTestId('legacy-summary')).getAllByRole('region')
    expect(sections.map((section) => section.getAttribute('aria-label'))).toEqual(['B', 'A'])
  })

  test('the slash menu: "/he" offers Heading 1 and 2, Escape strips what was typed, a choice clears the block and sets its type', async () => {
    await openLegacy(legacy({ a: ['Notes', 'More'] }))
    await userEvent.type(fieldOf('Notes'), ' /he')
    const menu = screen.getByRole('listbox', { name: 'Block type' })
    expect(within(menu).getAllByRole('option').map((option) => option.textContent)).toEqual(['H1Heading 1Big section heading', 'H2Heading 2Medium section heading'])
    expect(within(menu).getByRole('option', { selected: true })).toHaveTextContent('Heading 1')
    await userEvent.keyboard('{Escape}')
    expect(screen.queryByRole('listbox')).toBeNull()
    expect(fieldOf('Notes')).toBeInTheDocument()

    await userEvent.type(fieldOf('More'), '/')
    expect(within(screen.getByRole('listbox')).getAllByRole('option')).toHaveLength(4)
    await userEvent.keyboard('{ArrowUp}{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}{ArrowUp}')
    expect(within(screen.getByRole('listbox')).getByRole('option', { selected: true })).toHaveTextContent('Heading 1')
    await userEvent.keyboard('{ArrowUp}{Enter}')
    expect(screen.queryByRole('listbox')).toBeNull()
    const blocks = screen.getAllByTestId('legacy-block')
    expect(blocks[1]).toHaveTextContent('•')
    expect(within(blocks[1]).getByRole('textbox')).toHaveValue('')
  })

  test('undo and redo step through the edits', async () => {
    await openLegacy(legacy({ a: ['two'] }))
    await userEvent.type(fieldOf('two'), '!?')
    await userEvent.keyboard('{Control>}z{/Control}')
    expect(fieldOf('two!')).toBeInTheDocument()
    await userEvent.keyboard('{Control>}z{/Control}{Control>}z{/Control}')
    expect(fieldOf('two')).toBeInTheDocument()
    await userEvent.keyboard('{Control>}{Shift>}z{/Shift}{/Control}')
    expect(fieldOf('two!')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: /^Save/ }))
    await waitFor(() => expect(storedSummaries()).toHaveLength(1))
    expect(storedSummaries()[0].a).toMatchObject({ blocks: [{ content: 'two!' }] })
  })

  test('Enter splits a block at the cursor, Backspace at its start joins it back, and at the first block deletes it', async () => {
    await openLegacy(legacy({ a: ['ship it'] }))
    await userEvent.type(fieldOf('ship it'), '{Enter}', { initialSelectionStart: 4, initialSelectionEnd: 4 })
    expect(screen.getAllByTestId('legacy-block').map((block) => within(block).getByRole('textbox'))).toEqual([fieldOf('ship'), fieldOf(' it')])
    expect(document.activeElement).toBe(fieldOf(' it'))
    await userEvent.keyboard('{Backspace}')
    const joined = fieldOf('ship it')
    expect(document.activeElement).toBe(joined)
    expect(joined.selectionStart).toBe(4)
    await userEvent.type(joined, '{Backspace}', { initialSelectionStart: 0, initialSelectionEnd: 0 })
    expect(screen.queryByDisplayValue('ship it')).toBeNull()
  })

  test('blocks selected with Shift are copied and deleted together, by key and by the context menu', async () => {
    const user = userEvent.setup()
    const clipboard = stubClipboard()
    await openLegacy(legacy({ a: ['one', '', 'three', 'four'] }))
    const blocks = () => screen.getAllByTestId('legacy-block')
    await user.click(fieldOf('one'))
    await user.keyboard('{Shift>}')
    await user.click(fieldOf('three'))
    await user.keyboard('{/Shift}')
    expect(blocks().map((block) => block.hasAttribute('data-selected'))).toEqual([true, true, true, false])

    await user.pointer({ keys: '[MouseRight]', target: fieldOf('three') })
    const menu = screen.getByRole('menu')
    await user.click(within(menu).getByRole('menuitem', { name: 'Copy 3 blocks' }))
    expect(clipboard).toEqual(['one\nthree'])
    expect(screen.queryByRole('menu')).toBeNull()

    await user.keyboard('{Delete}')
    expect(blocks()).toHaveLength(1)
    expect(fieldOf('four')).toBeInTheDocument()
    await user.pointer({ keys: '[MouseRight]', target: fieldOf('four') })
    expect(screen.getByRole('menuitem', { name: 'Delete block' })).toBeInTheDocument()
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

  test('with Ollama and no model installed, the automatic start names gemma4:e4b and opens nothing', async () => {
    window.localStorage.setItem('isAutoSummary', 'true')
    meetingCore({ provider: 'ollama', model: 'gemma4:e4b' })
    core.on('get_ollama_models', [])
    await openPage('id=m1&source=recording')
    expect(await screen.findByText('No Ollama models found. Please download gemma4:e4b from Model Settings.')).toBeInTheDocument()
    expect(screen.queryByRole('dialog', { name: 'Model Settings' })).toBeNull()
    expect(core.callsOf('api_process_transcript')).toEqual([])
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

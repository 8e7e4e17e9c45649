import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState, type ReactNode } from 'react'
import { Toaster, toast } from 'sonner'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import { ActionItemsPanel } from '@/components/meeting/ActionItemsPanel'
import { AskAiPanel } from '@/components/meeting/AskAiPanel'
import { sanitizeExportName, withExtension, exportMarkdown, copyWithToast, exportSummaryPdf, exportSummaryMarkdown } from '@/components/meeting/exportActions'
import { FollowupEmailDialog, mailtoAddress } from '@/components/meeting/FollowupEmailDialog'
import { MeetingNotesPanel, NOTES_AUTOSAVE_MS } from '@/components/meeting/MeetingNotesPanel'
import { ModelConfigProvider } from '@/contexts/ModelConfigContext'

import { core } from '../fakeCore'
import { quietConsole } from '../record/harness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const withModel = (children: ReactNode) => (
  <ModelConfigProvider>
    <Toaster />
    {children}
  </ModelConfigProvider>
)

beforeEach(() => {
  quietConsole()
  toast.dismiss()
  core.on('api_get_model_config', { provider: 'custom-openai', model: 'fake-model', whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null })
  core.on('api_get_custom_openai_config', { endpoint: 'http://127.0.0.1:1/v1', model: 'fake-model' })
})
afterEach(() => vi.restoreAllMocks())

const item = (id: string, text: string, status: 'open' | 'done' = 'open', owner: string | null = null) => ({
  id,
  meetingId: 'm1',
  text,
  owner,
  dueDate: null,
  status,
  source: 'manual',
  createdAt: '',
  updatedAt: '',
})

describe('action items', () => {
  test('the pill counts open items; a cleared text keeps the old one and sends nothing; a blank owner is none', async () => {
    core
      .on('api_get_action_items', [item('a', 'Book the room'), item('b', 'Send notes', 'done'), item('c', 'Call Anna')])
      .on('api_update_action_item', (args: Record<string, unknown>) => ({ ...item(String(args.id), String(args.text)), ...args }))
    render(withModel(<ActionItemsPanel meetingId="m1" ownerSuggestions={['You']} hasTranscript={false} />))
    expect(await screen.findByTestId('action-items-count')).toHaveTextContent('2/3')
    expect(screen.queryByRole('button', { name: 'Extract with AI' })).toBeNull()

    const first = screen.getAllByRole('textbox', { name: 'Action item' })[0]
    await userEvent.clear(first)
    await userEvent.tab()
    expect(first).toHaveValue('Book the room')
    expect(core.callsOf('api_update_action_item')).toEqual([])

    const owner = screen.getAllByPlaceholderText('Owner')[0]
    await userEvent.type(owner, '   {Enter}')
    expect(core.callsOf('api_update_action_item')).toEqual([])
    const due = screen.getAllByPlaceholderText('Due')[0]
    await userEvent.type(due, ' next Friday {Enter}')
    expect(core.callsOf('api_update_action_item')).toEqual([{ id: 'a', text: 'Book the room', owner: null, dueDate: 'next Friday', status: 'open' }])
  })

  test('ticking saves the whole item as done; adding sends the trimmed text without owner and due', async () => {
    core
      .on('api_get_action_items', [item('a', 'Book the room', 'open', 'Anna')])
      .on('api_update_action_item', null)
      .on('api_create_action_item', (args: Record<string, unknown>) => item('n', String(args.text)))
    render(withModel(<ActionItemsPanel meetingId="m1" ownerSuggestions={[]} hasTranscript />))
    await userEvent.click(await screen.findByRole('button', { name: 'Mark as done' }))
    expect(core.callsOf('api_update_action_item')).toEqual([{ id: 'a', text: 'Book the room', owner: 'Anna', dueDate: null, status: 'done' }])
    expect(await screen.findByRole('button', { name: 'Mark as open' })).toBeInTheDocument()
    await userEvent.type(screen.getByRole('textbox', { name: 'Add an action item…' }), '  Write the minutes  {Enter}')
    expect(core.callsOf('api_create_action_item')).toEqual([{ meetingId: 'm1', text: 'Write the minutes', owner: null, dueDate: null }])
    expect(await screen.findByDisplayValue('Write the minutes')).toBeInTheDocument()
  })
})

describe('notes', () => {
  test('saved once five seconds after the last key, and once more on leaving with new text', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    core.on('api_get_meeting_notes', null).on('api_save_meeting_notes', null)
    const view = render(<MeetingNotesPanel meetingId="m1" />)
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)))
    const field = screen.getByRole('textbox', { name: 'Notes' })
    const type = async (text: string) => {
      await act(async () => void fireEvent.change(field, { target: { value: text } }))
    }
    await type('Decisions')
    await act(async () => void (await vi.advanceTimersByTimeAsync(NOTES_AUTOSAVE_MS - 1000)))
    await type('Decisions: ship')
    await act(async () => void (await vi.advanceTimersByTimeAsync(NOTES_AUTOSAVE_MS - 1000)))
    expect(core.callsOf('api_save_meeting_notes')).toEqual([])
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)))
    expect(core.callsOf('api_save_meeting_notes')).toEqual([{ meetingId: 'm1', notesMarkdown: 'Decisions: ship' }])
    await type('Decisions: ship Friday')
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)))
    view.unmount()
    expect(core.callsOf('api_save_meeting_notes')).toEqual([
      { meetingId: 'm1', notesMarkdown: 'Decisions: ship' },
      { meetingId: 'm1', notesMarkdown: 'Decisions: ship Friday' },
    ])
  })

  test('stored notes are shown; Ctrl+S without a change saves nothing', async () => {
    core.on('api_get_meeting_notes', { meeting_id: 'm1', notes_markdown: 'Kept' }).on('api_save_meeting_notes', null)
    render(<MeetingNotesPanel meetingId="m1" />)
    const field = await screen.findByRole('textbox', { name: 'Notes' })
    expect(field).toHaveValue('Kept')
    await userEvent.type(field, '{Control>}s{/Control}')
    expect(core.callsOf('api_save_meeting_notes')).toEqual([])
  })
})

describe('Ask AI', () => {
  test('each question carries the conversation before it; a failure is quoted; links open outside the window', async () => {
    let n = 0
    core
      .on('api_ask_meeting', ({ question }: { question: string }) => {
        n += 1
        if (question === 'why?') return Promise.reject('Meeting has no transcript')
        return n === 1 ? 'See [the notes](https://example.com/notes), [a script](javascript:alert(1)) and <b>raw</b> ![x](https://example.com/x.png)' : `answer ${n}`
      })
      .on('open_external_url', null)
    render(withModel(<AskAiPanel meetingId="m1" hasTranscript />))
    const field = await screen.findByRole('textbox', { name: 'Ask about this meeting…' })
    await userEvent.click(screen.getByRole('button', { name: 'What was decided in this meeting?' }))
    await screen.findByRole('link', { name: 'the notes' })
    await userEvent.type(field, 'second{Enter}')
    await screen.findByText('answer 2')
    await userEvent.type(field, 'third{Enter}')
    await screen.findByText('answer 3')
    const calls = core.callsOf('api_ask_meeting')
    expect(calls[0].history).toEqual([])
    expect(calls[2].history).toHaveLength(4)
    expect(calls[2]).toMatchObject({ meetingId: 'm1', question: 'third' })
    // Raw HTML stays text; a link that is no web address and an image are plain text.
    expect(document.querySelector('b, img')).toBeNull()
    expect(screen.getAllByTestId('ask-ai-answer')[0]).toHaveTextContent('<b>raw</b>')
    expect(screen.queryByRole('link', { name: 'a script' })).toBeNull()

    await userEvent.click(screen.getByRole('link', { name: 'the notes' }))
    expect(core.callsOf('open_external_url')).toEqual([{ url: 'https://example.com/notes' }])
    expect(window.location.href).not.toContain('example.com')

    await userEvent.type(field, 'why?{Enter}')
    await waitFor(() => expect(screen.getAllByTestId('ask-ai-answer')).toHaveLength(4))
    const last = screen.getAllByTestId('ask-ai-answer').at(-1)!
    expect(last).toHaveTextContent('Sorry, I could not answer that.')
    expect(within(last).getByText('Meeting has no transcript').closest('blockquote')).not.toBeNull()
    expect(JSON.parse(window.sessionStorage.getItem('ask-ai-chat-m1')!)).toHaveLength(8)
  })
})

describe('Ask AI names who answers', () => {
  const local = 'Answers are generated locally from the transcript and summary.'
  const by = (who: string) => `Answers are generated by ${who} from the transcript and summary.`
  test.each([
    ['the built-in model', { provider: 'builtin-ai' }, null, local],
    ['Ollama on this machine', { provider: 'ollama', ollamaEndpoint: null }, null, local],
    ['Ollama on a loopback address', { provider: 'ollama', ollamaEndpoint: 'http://127.0.0.1:11434' }, null, local],
    ['Ollama on another host', { provider: 'ollama', ollamaEndpoint: 'http://gpu-box.lan:11434' }, null, by('gpu-box.lan')],
    ['a keyed provider', { provider: 'claude' }, null, by('Claude')],
    ['a custom server on localhost', { provider: 'custom-openai' }, 'http://localhost:8080/v1', local],
    ['a custom server on IPv6 loopback', { provider: 'custom-openai' }, 'http://[::1]:8080/v1', local],
    ['a custom server elsewhere', { provider: 'custom-openai' }, 'https://llm.example.com/v1', by('llm.example.com')],
    ['the hosted service', { provider: 'custom-openai' }, 'https://api.parvolen.com/v4/inference/v1/', by('parvolen Cloud')],
  ])('%s', async (_, stored, customEndpoint, hint) => {
    core.on('api_get_model_config', { model: 'm', whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null, ...stored })
    core.on('api_get_custom_openai_config', { endpoint: customEndpoint, model: 'm' })
    render(withModel(<AskAiPanel meetingId="m1" hasTranscript />))
    await waitFor(() => expect(screen.getByText(/^Answers are generated/)).toHaveTextContent(hint))
    // The stored choice has arrived before the hint is judged.
    await act(() => new Promise((done) => setTimeout(done, 20)))
    expect(screen.getByText(/^Answers are generated/)).toHaveTextContent(hint)
  })
})

describe('follow-up e-mail', () => {
  function Host() {
    const [open, setOpen] = useState(false)
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          open
        </button>
        <FollowupEmailDialog open={open} onOpenChange={setOpen} meetingId="m1" />
      </>
    )
  }

  test('a failed draft closes the dialog with its text and the next opening asks again; a draft is kept', async () => {
    let drafts = 0
    core.on('api_get_summary_language', '').on('api_draft_followup_email', () => {
      drafts += 1
      return drafts === 1 ? Promise.reject('Meeting has no summary or transcript') : { subject: 'Next steps', body: 'Hi all' }
    })
    render(withModel(<Host />))
    await userEvent.click(screen.getByRole('button', { name: 'open' }))
    await screen.findByText('Could not draft the email')
    await screen.findByText('Meeting has no summary or transcript')
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())

    await userEvent.click(screen.getByRole('button', { name: 'open' }))
    expect(await screen.findByDisplayValue('Next steps')).toBeInTheDocument()
    expect(screen.getByRole('textbox', { name: 'Message' })).toHaveValue('Hi all')
    await userEvent.keyboard('{Escape}')
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    await userEvent.click(screen.getByRole('button', { name: 'open' }))
    expect(await screen.findByDisplayValue('Next steps')).toBeInTheDocument()
    expect(core.callsOf('api_draft_followup_email')).toEqual([
      { meetingId: 'm1', model: 'custom-openai', modelName: 'fake-model', language: 'auto' },
      { meetingId: 'm1', model: 'custom-openai', modelName: 'fake-model', language: 'auto' },
    ])
  })
})

describe('export and mail', () => {
  test.each([
    ['Q3: Plan/Review', 'md', 'Q3 Plan Review.md'],
    ['::', 'md', 'export.md'],
    ['Notes.MD', 'md', 'Notes.MD'],
    ['  a   b  ', 'txt', 'a b.txt'],
  ])('%j as .%s is proposed as %j', (title, extension, name) => {
    expect(withExtension(title, extension)).toBe(name)
  })

  test.each([
    ['90 Japanese characters', '四半期の予算見直しと来年度の採用計画についての打ち合わせ'.repeat(4).slice(0, 90), 'md', 3],
    ['emoji families', '👨‍👩‍👧‍👦'.repeat(20), 'docx', new TextEncoder().encode('👨‍👩‍👧‍👦').length],
    ['Russian and German', 'Квартальный обзор бюджета und die Übergabe an das Team '.repeat(5), 'txt', 1],
    ['a title that ends in its extension', `${'Ü'.repeat(200)}.MD`, 'md', 2],
  ])('%s: the proposed name fits 255 bytes, whole characters, its extension kept', (_, title, extension, unit) => {
    const name = withExtension(title, extension)
    const bytes = new TextEncoder().encode(name).length
    expect(bytes).toBeLessThanOrEqual(255)
    expect(bytes).toBeGreaterThan(240)
    expect(name.toLowerCase().endsWith(`.${extension}`)).toBe(true)
    const stem = name.slice(0, name.lastIndexOf('.'))
    expect(sanitizeExportName(title).startsWith(stem)).toBe(true)
    expect(stem).toBe(stem.trimEnd())
    expect(new TextEncoder().encode(stem).length % unit).toBe(0)
  })

  test('"&", spaces and line breaks survive the mail address', () => {
    const address = mailtoAddress('Q&A follow-up', 'Hi all,\nA & B\n\nThanks')
    const url = new URL(address)
    expect(url.protocol).toBe('mailto:')
    const params = new URLSearchParams(address.slice('mailto:?'.length))
    expect(params.get('subject')).toBe('Q&A follow-up')
    expect(params.get('body')).toBe('Hi all,\nA & B\n\nThanks')
  })

  test('an empty summary is nothing to export and opens no dialog', async () => {
    render(<Toaster />)
    expect(await exportMarkdown('  ', 'Weekly')).toBeNull()
    expect(await copyWithToast('')).toBe(false)
    expect(core.commands()).toEqual([])
    expect(await screen.findAllByText('Nothing to export')).not.toHaveLength(0)
  })

  test('Markdown is written as UTF-8 to the chosen path', async () => {
    core.on('plugin:dialog|save', '/home/u/Weekly.md').on('write_file_to_path', null)
    render(<Toaster />)
    expect(await exportMarkdown('# Über', 'Weekly')).toBe('/home/u/Weekly.md')
    expect(core.callsOf('plugin:dialog|save')[0]).toMatchObject({ defaultPath: 'Weekly.md' })
    const written = core.callsOf('write_file_to_path')[0]
    expect(written.path).toBe('/home/u/Weekly.md')
    expect(new TextDecoder().decode(new Uint8Array(written.contents as number[]))).toBe('# Über')
    expect(sanitizeExportName('a|b')).toBe('a b')
  })

  const head = { title: 'Harbour', createdAt: '2026-03-02T09:30:00Z', locale: 'en-US', durationSeconds: 3725, participants: ['Anna'] }

  test('a PDF is set by the core under the title and the facts; characters without a font are named before the file is written', async () => {
    const order: string[] = []
    const warning = vi.spyOn(toast, 'warning').mockImplementation((...args) => (order.push('warned'), toast(...args)))
    core
      .on('api_render_pdf', { pdf: [37, 80, 68, 70], unprintable: ['\uE000', '\u{10FFFD}'] })
      .on('plugin:dialog|save', () => (order.push('dialog'), '/home/u/Q3 Plan.pdf'))
      .on('write_file_to_path', () => (order.push('written'), null))
    render(<Toaster />)
    expect(await exportSummaryPdf('## Plan\n- Ship', 'Q3: Plan.PDF', head)).toBe(true)
    const [{ blocks }] = core.callsOf('api_render_pdf') as Array<{ blocks: Array<{ kind: string; text?: string }> }>
    expect(blocks.map((block) => block.text ?? block.kind)).toEqual([
      'Q3 Plan',
      `•  Date: ${new Date('2026-03-02T09:30:00Z').toLocaleString('en-US')}`,
      '•  Duration: 1:02:05',
      '•  Participants: Anna',
      'space',
      'rule',
      'space',
      'Plan',
      '•  Ship',
    ])
    expect(order).toEqual(['warned', 'dialog', 'written'])
    expect(warning).toHaveBeenCalledWith('Some characters have no font on this computer and print as empty boxes', {
      description: 'U+E000 “\uE000”, U+10FFFD “\u{10FFFD}”',
    })
    expect(await screen.findByText('U+E000 “\uE000”, U+10FFFD “\u{10FFFD}”')).toBeInTheDocument()
    expect(core.callsOf('plugin:dialog|save')[0]).toMatchObject({ defaultPath: 'Q3 Plan.pdf' })
    expect(core.callsOf('write_file_to_path')[0]).toMatchObject({ path: '/home/u/Q3 Plan.pdf', contents: [37, 80, 68, 70] })
  })

  test('a PDF the core cannot set fails with its text and writes nothing; an empty summary asks nothing', async () => {
    core.fail('api_render_pdf', 'The PDF could not be written: out of memory')
    render(<Toaster />)
    expect(await exportSummaryPdf('## Plan', 'Q3', head)).toBe(false)
    expect(await screen.findByText('Export failed')).toBeInTheDocument()
    expect(screen.getByText('The PDF could not be written: out of memory')).toBeInTheDocument()
    expect(await exportSummaryPdf(' ', 'Q3', head)).toBe(false)
    expect(await exportSummaryMarkdown('\n', 'Q3', head)).toBeNull()
    expect(core.commands()).toEqual(['api_render_pdf'])
  })

  test('the summary as Markdown carries the meeting above it', async () => {
    core.on('plugin:dialog|save', '/home/u/Q3.md').on('write_file_to_path', null)
    render(<Toaster />)
    await exportSummaryMarkdown('## Plan', 'Q3', head)
    const written = new TextDecoder().decode(new Uint8Array(core.callsOf('write_file_to_path')[0].contents as number[]))
    expect(written.split('\n')).toEqual([
      '# Harbour',
      '',
      `- Date: ${new Date('2026-03-02T09:30:00Z').toLocaleString('en-US')}`,
      '- Duration: 1:02:05',
      '- Participants: Anna',
      '',
      '---',
      '',
      '## Plan',
    ])
  })

  test('in a browser the file is downloaded under its name, without a dialog or a write by the core', async () => {
    core.desktop = false
    const blobs: Blob[] = []
    Object.assign(URL, { createObjectURL: vi.fn((blob: Blob) => (blobs.push(blob), 'blob:export-1')), revokeObjectURL: vi.fn() })
    const clicked: HTMLAnchorElement[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this)
    })
    render(<Toaster />)
    expect(await exportMarkdown('# Итоги · 会議', 'Q3: Plan/Review')).toBe('Q3 Plan Review.md')
    expect(core.commands()).toEqual([])
    expect(clicked.map((link) => [link.download, link.href])).toEqual([['Q3 Plan Review.md', 'blob:export-1']])
    expect(blobs[0].type).toBe('text/markdown;charset=utf-8')
    const text = await new Promise((resolve) => {
      const reader = new FileReader()
      reader.onload = () => resolve(reader.result)
      reader.readAsText(blobs[0])
    })
    expect(text).toBe('# Итоги · 会議')
    expect(await screen.findByText('File saved')).toBeInTheDocument()
    expect(screen.getByText('Q3 Plan Review.md')).toBeInTheDocument()
  })
})

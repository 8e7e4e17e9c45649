import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react'
import type { ReactNode } from 'react'
import { Toaster } from 'sonner'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { DropOverlay, useFileDropImport } from '@/components/import/DropOverlay'
import { formatDuration, formatFileSize } from '@/components/import/ImportAudioDialog'
import { paletteEntries, type PaletteAction } from '@/components/palette/CommandPalette'
import { contactRecordings } from '@/components/palette/ContactCard'
import { UpdateDialog } from '@/components/updates/UpdateDialog'
import { ConfigProvider } from '@/contexts/ConfigContext'
import { ImportDialogProvider, useImportDialog } from '@/contexts/ImportDialogContext'
import { UpdateProvider } from '@/contexts/UpdateContext'
import { isImportLink } from '@/services/importService'
import { formatBytes, UpdateService, updateService } from '@/services/updateService'

import { core, deferred } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

// cmdk measures its list; jsdom has no ResizeObserver.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver
Element.prototype.scrollIntoView ??= () => {}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

describe('file drop', () => {
  function Harness({ active = true }: { active?: boolean }) {
    const hovering = useFileDropImport(active)
    const { isOpen, preselectedFile } = useImportDialog()
    const shown = preselectedFile instanceof File ? `file ${preselectedFile.name}` : preselectedFile
    return (
      <>
        <DropOverlay visible={hovering} />
        <p data-testid="dialog">{isOpen ? `open ${shown}` : 'closed'}</p>
      </>
    )
  }
  const mount = (active = true) =>
    render(
      <ConfigProvider>
        <ImportDialogProvider>
          <Harness active={active} />
        </ImportDialogProvider>
        <Toaster />
      </ConfigProvider>,
    )

  test.each([
    [['/home/u/Call.M4A'], 'open /home/u/Call.M4A', null],
    [['/home/u/notes.txt', '/home/u/b.webm'], 'open /home/u/b.webm', null],
    [['/home/u/notes.txt'], 'closed', 'Please drop an audio file'],
    [[], 'closed', null],
  ])('dropping %j leaves the dialog %s', async (paths, dialog, toastText) => {
    mount()
    act(() => core.fire('window:drag-enter', {}))
    expect(screen.getByText('Drop audio file to import')).toBeInTheDocument()
    act(() => core.fire('window:drag-drop', { paths }))
    expect(screen.queryByText('Drop audio file to import')).not.toBeInTheDocument()
    expect(screen.getByTestId('dialog')).toHaveTextContent(dialog)
    if (toastText) {
      expect(await screen.findByText(toastText)).toBeInTheDocument()
      expect(screen.getByText('Supported formats: MP4, M4A, WAV, MP3, FLAC, OGG, AAC, MKV, WebM, WMA')).toBeInTheDocument()
    }
  })

  test('with the beta feature off: no overlay while dragging, and a drop says the feature is off', async () => {
    window.localStorage.setItem('betaFeatures', JSON.stringify({ importAndRetranscribe: false }))
    mount()
    act(() => core.fire('window:drag-enter', {}))
    expect(screen.queryByText('Drop audio file to import')).not.toBeInTheDocument()
    act(() => core.fire('window:drag-drop', { paths: ['/home/u/a.wav'] }))
    expect(await screen.findByText('Beta feature disabled')).toBeInTheDocument()
    expect(screen.getByTestId('dialog')).toHaveTextContent('closed')
  })

  describe('in a browser, where the page takes the drop itself', () => {
    beforeEach(() => {
      core.desktop = false
    })
    // A drag event as the browser sends it: files travel with "Files" among the types.
    const drag = (type: string, files: File[] = [], types = files.length > 0 || type !== 'drop' ? ['Files'] : []) => {
      const event = new Event(type, { bubbles: true, cancelable: true })
      Object.defineProperty(event, 'dataTransfer', { value: { types, files, dropEffect: 'none' } })
      act(() => void window.dispatchEvent(event))
      return event as DragEvent
    }
    const file = (name: string) => new File(['RIFF'], name)

    test.each([
      [['Call.M4A'], 'open file Call.M4A', null],
      [['notes.txt', 'b.webm'], 'open file b.webm', null],
      [['notes.txt'], 'closed', 'Please drop an audio file'],
    ])('dropping %j leaves the dialog %s, and the browser does not show the file instead', async (names, dialog, toastText) => {
      mount()
      drag('dragenter')
      expect(screen.getByText('Drop audio file to import')).toBeInTheDocument()
      expect(drag('dragover').defaultPrevented).toBe(true)
      const drop = drag('drop', names.map(file))
      expect(drop.defaultPrevented).toBe(true)
      expect(screen.queryByText('Drop audio file to import')).not.toBeInTheDocument()
      expect(screen.getByTestId('dialog')).toHaveTextContent(dialog)
      if (toastText) expect(await screen.findByText(toastText)).toBeInTheDocument()
    })

    test("the overlay stays while the drag crosses the page's parts, and goes when it leaves the window", () => {
      mount()
      drag('dragenter')
      drag('dragenter')
      drag('dragleave')
      expect(screen.getByText('Drop audio file to import')).toBeInTheDocument()
      drag('dragleave')
      expect(screen.queryByText('Drop audio file to import')).not.toBeInTheDocument()
    })

    test("text dragged between fields keeps the browser's own handling", () => {
      mount()
      expect(drag('dragenter', [], ['text/plain']).defaultPrevented).toBe(false)
      expect(drag('dragover', [], ['text/plain']).defaultPrevented).toBe(false)
      expect(drag('drop', [], ['text/plain']).defaultPrevented).toBe(false)
      expect(screen.queryByText('Drop audio file to import')).not.toBeInTheDocument()
    })

    test('away from the main frame a dropped file is refused, not opened by the browser', () => {
      mount(false)
      drag('dragenter')
      const over = drag('dragover')
      expect(over.defaultPrevented).toBe(true)
      expect(over.dataTransfer?.dropEffect).toBe('none')
      expect(drag('drop', [file('a.wav')]).defaultPrevented).toBe(true)
      expect(screen.queryByText('Drop audio file to import')).not.toBeInTheDocument()
      expect(screen.getByTestId('dialog')).toHaveTextContent('closed')
    })
  })
})

describe('the import dialog in a browser', () => {
  const INFO = { path: '/tmp/pvln-uploads-test/Weekly sync.wav', filename: 'Weekly sync', duration_seconds: 754, size_bytes: 1_536_000, format: 'WAV' }

  async function openDialog(preselectedFile: string | File | null = null) {
    const { AppProviders } = await import('@/components/frame/AppFrame')
    const { ImportAudioDialog } = await import('@/components/import/ImportAudioDialog')
    const { RouterHarness } = await import('../routerHarness')
    core.desktop = false
    core.on('validate_audio_file_command', ({ path }: Record<string, unknown>) => ({ ...INFO, path }))
    render(
      <RouterHarness record={{ pushed: [], replaced: [] }}>
        <AppProviders>
          <ImportAudioDialog open onOpenChange={() => {}} preselectedFile={preselectedFile} />
        </AppProviders>
        <Toaster />
      </RouterHarness>,
    )
    return screen.findByRole('dialog')
  }
  // The picker the page opens: a file input it clicks; the user's choice arrives as its change.
  function pickerOpened() {
    const input = document.querySelector<HTMLInputElement>('input[type=file]')
    if (!input) throw new Error('no file picker was opened')
    return {
      input,
      choose: (file: File) => {
        Object.defineProperty(input, 'files', { value: [file] })
        act(() => void input.dispatchEvent(new Event('change')))
      },
      close: () => act(() => void input.dispatchEvent(new Event('cancel'))),
    }
  }

  test("Select Audio File opens the browser's picker; the chosen file goes to the core and is checked there", async () => {
    const dialog = await openDialog()
    const clicked = vi.spyOn(HTMLInputElement.prototype, 'click')
    fireEvent.click(within(dialog).getByRole('button', { name: 'Select Audio File' }))
    const picker = pickerOpened()
    expect(clicked).toHaveBeenCalled()
    expect(picker.input.accept).toBe('.mp4,.m4a,.wav,.mp3,.flac,.ogg,.aac,.mkv,.webm,.wma')
    const upload = deferred<string>()
    core.uploadAnswer = (_file, onProgress) => {
      onProgress?.(512, 1024)
      return upload.promise
    }
    picker.choose(new File(['RIFF'], 'Weekly sync.wav'))
    expect(await within(dialog).findByRole('button', { name: 'Uploading… 50%' })).toBeDisabled()
    await act(async () => upload.resolve('/tmp/pvln-uploads-test/Weekly sync.wav'))
    expect(await within(dialog).findByText('Weekly sync')).toBeInTheDocument()
    expect(within(dialog).getByText('12:34 · 1.5 MB · WAV')).toBeInTheDocument()
    expect(within(dialog).getByPlaceholderText('Enter meeting title')).toHaveValue('Weekly sync')
    expect(core.uploaded.map((f) => f.name)).toEqual(['Weekly sync.wav'])
    expect(core.callsOf('validate_audio_file_command')).toEqual([{ path: '/tmp/pvln-uploads-test/Weekly sync.wav' }])
    expect(core.callsOf('select_and_validate_audio_command')).toEqual([])
    expect(document.querySelector('input[type=file]')).toBeNull()
  })

  test('a file the import cannot take is refused before a byte is sent; a closed picker changes nothing', async () => {
    const dialog = await openDialog()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Select Audio File' }))
    pickerOpened().close()
    expect(await within(dialog).findByRole('button', { name: 'Select Audio File' })).toBeEnabled()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Select Audio File' }))
    pickerOpened().choose(new File(['x'], 'minutes.docx'))
    expect(await screen.findByText('Unsupported format: .docx. Supported: mp4, m4a, wav, mp3, flac, ogg, aac, mkv, webm, wma')).toBeInTheDocument()
    expect(core.uploaded).toEqual([])
  })

  test('a dropped file goes to the core as the dialog opens; a refused upload says why', async () => {
    core.uploadAnswer = () => Promise.reject('Not enough free space for Weekly sync.wav: it needs 1.5 GB, 200.0 MB is free in /tmp/pvln-uploads-a1')
    const dialog = await openDialog(new File(['RIFF'], 'Weekly sync.wav'))
    expect(await within(dialog).findByText(/^Not enough free space for Weekly sync.wav/)).toBeInTheDocument()
    expect(core.callsOf('validate_audio_file_command')).toEqual([])
  })
})

// Every drop target takes a file: the window with the dialog closed, and the open dialog, its own box included,
// which then shows the new file under its name.
describe('files dropped on the open import dialog', () => {
  const info = (path: string) => ({ path, filename: path.replace(/^.*\//, '').replace(/\.[^.]*$/, ''), duration_seconds: 61, size_bytes: 2048, format: 'WAV' })

  async function mountFrame(desktop: boolean) {
    const { AppProviders, FrameOverlays } = await import('@/components/frame/AppFrame')
    const { RouterHarness } = await import('../routerHarness')
    core.desktop = desktop
    core.on('validate_audio_file_command', ({ path }: Record<string, unknown>) => info(String(path)))
    core.uploadAnswer = (file) => `/tmp/pvln-uploads-test/${file.name}`
    const Opener = () => {
      const { openImportDialog } = useImportDialog()
      return (
        <button type="button" onClick={() => openImportDialog()}>
          open import
        </button>
      )
    }
    render(
      <RouterHarness record={{ pushed: [], replaced: [] }}>
        <AppProviders>
          <Opener />
          <FrameOverlays mainFrame />
        </AppProviders>
        <Toaster />
      </RouterHarness>,
    )
  }
  const title = () => screen.getByPlaceholderText('Enter meeting title') as HTMLInputElement

  test('in the desktop window, each path dropped while it is open replaces the file, the same one again too', async () => {
    await mountFrame(true)
    act(() => core.fire('window:drag-drop', { paths: ['/home/u/Monday.wav'] }))
    await waitFor(() => expect(title().value).toBe('Monday'))
    fireEvent.change(title(), { target: { value: 'typed' } })
    for (const [dropped, shown] of [
      [['/home/u/notes.txt', '/home/u/Tuesday.M4A'], 'Tuesday'],
      [['/home/u/Monday.wav'], 'Monday'],
      [['/home/u/Späť 会議.aac'], 'Späť 会議'],
    ] as const) {
      act(() => core.fire('window:drag-drop', { paths: dropped }))
      await waitFor(() => expect(title().value).toBe(shown))
    }
    expect(core.callsOf('validate_audio_file_command').map((call) => call.path)).toEqual([
      '/home/u/Monday.wav',
      '/home/u/Tuesday.M4A',
      '/home/u/Monday.wav',
      '/home/u/Späť 会議.aac',
    ])
  })

  test("in a browser, a file dropped on the dialog's own box goes to the core and takes the dialog", async () => {
    await mountFrame(false)
    fireEvent.click(screen.getByRole('button', { name: 'open import' }))
    const dialog = await screen.findByRole('dialog')
    // The box lists every format the import takes, M4A and AAC among them.
    const formats = within(dialog).getByText('MP4, M4A, WAV, MP3, FLAC, OGG, AAC, MKV, WebM, WMA')
    const event = new Event('drop', { bubbles: true, cancelable: true })
    Object.defineProperty(event, 'dataTransfer', { value: { types: ['Files'], files: [new File(['RIFF'], 'Итоги встречи.m4a')], dropEffect: 'none' } })
    act(() => void formats.parentElement!.dispatchEvent(event))
    expect(event.defaultPrevented).toBe(true)
    await waitFor(() => expect(title().value).toBe('Итоги встречи'))
    expect(core.uploaded.map((file) => file.name)).toEqual(['Итоги встречи.m4a'])
    expect(core.callsOf('validate_audio_file_command')).toEqual([{ path: '/tmp/pvln-uploads-test/Итоги встречи.m4a' }])
  })
})

test.each([
  ['HTTPS://x', true],
  ['  https://example.org/watch?v=1  ', true],
  ['https://exa mple.org', false],
  ['ftp://example.org', false],
  ['https://', false],
])('the link %j is importable: %s', (link, valid) => {
  expect(isImportLink(link)).toBe(valid)
})

test.each([
  [1_536_000, '1.5 MB'],
  [512, '512 B'],
  [2048, '2.0 KB'],
  [3 * 1_073_741_824, '3.0 GB'],
])('a file of %i bytes shows %s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text))

test.each([
  [59, '0:59'],
  [3600, '1:00:00'],
  [3725.4, '1:02:05'],
])('a duration of %s s shows %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text))

describe('palette entries', () => {
  const meetings = [
    { id: 'm1', title: 'Standup' },
    { id: 'm2', title: 'Budget review' },
  ]
  const hits = [
    { id: 'm1', title: 'Standup', matchContext: '…the standup…' },
    { id: 'm3', title: 'Planning', matchContext: '…a start…' },
  ]
  const action = (key: string, label: string): PaletteAction => ({ key, label, icon: null, run: () => {}, shown: true })
  const actions = [action('record', 'Start Recording'), action('calendar', 'Calendar'), action('tasks', 'Tasks'), action('settings', 'Settings')]

  test.each([
    ['', ['m1', 'm2'], [], ['record', 'calendar', 'tasks', 'settings']],
    ['st', ['m1'], [], ['record']],
    ['ta', ['m1'], [], ['record', 'tasks']],
    ['sta', ['m1'], ['m3'], ['record']],
  ])('"%s" lists the meetings %j, transcripts %j and actions %j', (query, titles, transcripts, shownActions) => {
    const entries = paletteEntries(query, meetings, hits, actions)
    expect(entries.titleMatches.map((m) => m.id)).toEqual(titles)
    expect(entries.transcriptMatches.map((h) => h.id)).toEqual(transcripts)
    expect(entries.actions.map((a) => a.key)).toEqual(shownActions)
  })
})

test('Ctrl+K opens the palette; "st" searches nothing, "sta" searches once 250 ms after the last key', async () => {
  const { AppProviders } = await import('@/components/frame/AppFrame')
  const { CommandPalette } = await import('@/components/palette/CommandPalette')
  const { RouterHarness } = await import('../routerHarness')
  core
    .on('api_get_meetings', [{ id: 'm1', title: 'Standup', created_at: '2026-12-01T10:00:00Z' }])
    .on('api_search_transcripts', [{ id: 'm9', title: 'Planning', matchContext: '…we start the tulip rollout…' }])
  render(
    <RouterHarness record={{ pushed: [], replaced: [] }}>
      <AppProviders>
        <CommandPalette />
      </AppProviders>
    </RouterHarness>,
  )
  fireEvent.keyDown(document, { key: 'k', ctrlKey: true })
  const input = await screen.findByPlaceholderText('Search contacts, meetings, inbox, events…')
  vi.useFakeTimers()
  fireEvent.change(input, { target: { value: 'st' } })
  await act(async () => vi.advanceTimersByTime(300))
  expect(core.callsOf('api_search_transcripts')).toHaveLength(0)
  fireEvent.change(input, { target: { value: 'sta' } })
  await act(async () => vi.advanceTimersByTime(249))
  expect(core.callsOf('api_search_transcripts')).toHaveLength(0)
  await act(async () => vi.advanceTimersByTime(1))
  vi.useRealTimers()
  expect(core.callsOf('api_search_transcripts')).toEqual([{ query: 'sta' }])
  expect(await screen.findByText('In transcripts')).toBeInTheDocument()
  expect(screen.getByText('…we start the tulip rollout…')).toBeInTheDocument()
})

describe('the workspace in the palette', () => {
  const thursday = new Date(2026, 11, 17, 9, 30)
  const calendarEvent = (eventKey: string, title: string, attendees: Array<{ name: string; email: string | null }>) => ({
    eventKey,
    appointmentId: null,
    title,
    start: thursday.toISOString(),
    end: thursday.toISOString(),
    attendees,
    origin: 'local',
    allDay: false,
    meetingLink: null,
    ownerUserId: null,
    ownerName: null,
  })
  async function openPalette(query: string) {
    const { AppProviders } = await import('@/components/frame/AppFrame')
    const { CommandPalette } = await import('@/components/palette/CommandPalette')
    const { RouterHarness } = await import('../routerHarness')
    core
      .on('parvolen_get_status', { connected: true, userEmail: 'ann@example.com', userName: 'Ann Lee', error: null })
      .on('parvolen_get_auto_start', true)
      .on('parvolen_modules_prewarm', null)
      .on('parvolen_refresh_appointments', [])
      .on('parvolen_module_open_path', null)
      .on('api_get_meetings', [
        { id: 'm1', title: 'Ana weekly notes', created_at: '2026-12-01T10:00:00Z' },
        { id: 'm2', title: 'Call with Ana Ruiz', created_at: '2026-12-02T10:00:00Z' },
      ])
      .on('api_search_transcripts', [])
      .on('parvolen_get_calendar_events', [
        calendarEvent('e1', 'Harbour sync', [{ name: 'Ana Ruiz', email: null }]),
        calendarEvent('e2', 'Dentist', []),
      ])
      .on('parvolen_search_contacts', [
        { id: 'c1', name: 'Ana Ruiz', company: 'Harbour', email: 'ana@harbour.example', nextAppointment: new Date(2026, 11, 18, 14, 30).toISOString() },
        { id: 'c2', name: 'Anabel' },
      ])
      .on('parvolen_search_conversations', [{ source: 'whatsapp', id: '42', contactName: null, lastMessagePreview: 'See you at noon' }])
    const record = { pushed: [] as string[], replaced: [] as string[] }
    render(
      <RouterHarness record={record}>
        <AppProviders>
          <CommandPalette />
        </AppProviders>
      </RouterHarness>,
    )
    await waitFor(() => expect(core.callsOf('parvolen_get_status').length).toBeGreaterThan(0))
    act(() => void window.dispatchEvent(new Event('open-command-palette')))
    const input = await screen.findByPlaceholderText('Search contacts, meetings, inbox, events…')
    fireEvent.change(input, { target: { value: query } })
    await screen.findByText('Contacts')
    return record
  }
  const headings = () => Array.from(document.querySelectorAll('[cmdk-group-heading]')).map((h) => h.textContent)

  test('contacts come first, then meetings, conversations and events; a conversation opens in the inbox', async () => {
    const record = await openPalette('ana')
    await screen.findByText('Events')
    expect(headings()).toEqual(['Contacts', 'Meetings', 'Inbox', 'Events'])
    expect(screen.getByText('Harbour · ana@harbour.example')).toBeInTheDocument()
    expect(screen.getAllByText('WhatsApp')).toHaveLength(2)
    expect(screen.getByText('Harbour sync')).toBeInTheDocument()
    expect(screen.getByText('Thu 17. Dec, 09:30')).toBeInTheDocument()
    expect(screen.queryByText('Dentist')).not.toBeInTheDocument()
    expect(core.callsOf('parvolen_search_contacts')).toEqual([{ query: 'ana' }])

    fireEvent.click(screen.getByText('See you at noon'))
    await waitFor(() => expect(record.pushed).toEqual(['/inbox']))
    expect(core.callsOf('parvolen_module_open_path')).toEqual([{ module: 'inbox', path: '/conversations?conversation=whatsapp%3A42' }])
    expect(screen.queryByPlaceholderText('Search contacts, meetings, inbox, events…')).not.toBeInTheDocument()
  })

  test('an event opens in the calendar on its day', async () => {
    const record = await openPalette('harbour')
    fireEvent.click(await screen.findByText('Harbour sync'))
    await waitFor(() => expect(record.pushed).toEqual(['/calendar']))
    expect(core.callsOf('parvolen_module_open_path')).toEqual([{ module: 'calendar', path: '/calendar?date=2026-12-17&focus=e1' }])
  })

  test('a contact opens its card; Record asks the auto-start for a 30-minute call with the contact', async () => {
    await openPalette('ana')
    fireEvent.click(screen.getByText('Ana Ruiz'))
    const card = await screen.findByTestId('contact-card')
    expect(card).toHaveTextContent('AR')
    expect(card).toHaveTextContent('Friday, December 18 at 14:30')
    await waitFor(() => expect(within(card).getByText('See you at noon')).toBeInTheDocument())
    expect(core.callsOf('parvolen_search_conversations').at(-1)).toEqual({ query: 'ana@harbour.example' })
    expect(within(card).getByText('Call with Ana Ruiz')).toBeInTheDocument()
    core.on('open_external_url', null)
    fireEvent.click(within(card).getByRole('button', { name: 'parvolen' }))
    await waitFor(() => expect(core.callsOf('open_external_url')).toEqual([{ url: 'https://app.parvolen.com/contacts/c1' }]))

    const requests: Array<Record<string, unknown>> = []
    const listener = (event: Event) => requests.push((event as CustomEvent).detail)
    window.addEventListener('parvolen-record-calendar-event', listener)
    fireEvent.click(within(card).getByRole('button', { name: 'Record' }))
    window.removeEventListener('parvolen-record-calendar-event', listener)
    expect(requests).toHaveLength(1)
    const [request] = requests
    expect(request).toMatchObject({ appointmentId: null, title: 'Call with Ana Ruiz', attendeeNames: ['Ana Ruiz'], origin: 'contact', eventType: 'calendar-start' })
    expect(request.eventKey).toMatch(/^contact:c1:\d+$/)
    expect(Date.parse(request.endTime as string) - Date.parse(request.startTime as string)).toBe(1_800_000)
    await waitFor(() => expect(screen.queryByTestId('contact-card')).not.toBeInTheDocument())
  })

  test.each([
    ['Al', []],
    ['ana@harbour.example', []],
    ['Ana', ['m1', 'm2', 'm3']],
  ])('the recordings of a contact named %j: %j', (name, ids) => {
    const meetings = ['m1', 'm2', 'm3', 'm4'].map((id) => ({ id, title: `${id} with ana@harbour.example and Ana` }))
    expect(contactRecordings(name, meetings).map((m) => m.id)).toEqual(ids)
  })
})

describe('updates', () => {
  test.each([
    [0, '0 Bytes'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5 MB'],
  ])('%i bytes format as %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text))

  test('a second unforced check within a day does not ask the updater; a check while one runs gets its answer', async () => {
    core.on('plugin:app|version', '0.1.0').on('plugin:updater|check', null)
    const service = new UpdateService()
    expect(await service.checkForUpdates()).toEqual({ available: false, currentVersion: '0.1.0' })
    expect(await service.checkForUpdates()).toEqual({ available: false, currentVersion: '0.1.0' })
    expect(core.callsOf('plugin:updater|check')).toHaveLength(1)

    const answer = deferred<unknown>()
    core.on('plugin:updater|check', () => answer.promise)
    const first = service.checkForUpdates(true)
    await waitFor(() => expect(service.updateCheckInProgress).toBe(true))
    const second = service.checkForUpdates(true)
    const unforced = service.checkForUpdates()
    answer.resolve({ version: '0.2.0', currentVersion: '0.1.0', date: null, body: null })
    const expected = { available: true, currentVersion: '0.1.0', version: '0.2.0', date: null, body: null }
    expect(await Promise.all([first, second, unforced])).toEqual([expected, expected, expected])
    expect(core.callsOf('plugin:updater|check')).toHaveLength(2)
    expect(service.updateCheckInProgress).toBe(false)
  })

  // The automatic check runs from 2 s after the window opens until the updater answers (up to its time-out): the
  // tray's entry chosen meanwhile answers with that check's result, once, and asks the updater nothing more.
  test.each([
    ['no update', (answer: ReturnType<typeof deferred>) => answer.resolve(null), 'You are running the latest version'],
    [
      'a failed check',
      (answer: ReturnType<typeof deferred>) => answer.reject('the update server could not be reached'),
      'Failed to check for updates: the update server could not be reached',
    ],
    [
      'an update',
      (answer: ReturnType<typeof deferred>) => answer.resolve({ version: '0.2.0', currentVersion: '0.1.0', date: null, body: 'Notes' }),
      'A new version (0.2.0) is available',
    ],
  ])('the tray entry chosen 3 s after start, during the automatic check, answers with %s', async (name, settle, text) => {
    updateService.lastCheckTime = null
    const answer = deferred<unknown>()
    core.on('plugin:app|version', '0.1.0').on('plugin:updater|check', () => answer.promise)
    vi.useFakeTimers()
    try {
      render(
        <UpdateProvider>
          <Toaster />
        </UpdateProvider>,
      )
      await act(async () => vi.advanceTimersByTime(2000))
      expect(core.callsOf('plugin:updater|check')).toHaveLength(1)
      await act(async () => vi.advanceTimersByTime(1000))
      await act(async () => {
        window.dispatchEvent(new Event('check-updates-from-tray'))
      })
      await act(async () => vi.advanceTimersByTime(20_000))
      settle(answer)
    } finally {
      vi.useRealTimers()
    }
    if (name === 'an update') expect(await screen.findByRole('dialog')).toHaveTextContent(text)
    else expect(await screen.findByText(text)).toBeInTheDocument()
    if (name === 'an update') expect(document.querySelectorAll('[data-sonner-toast]')).toHaveLength(1)
    // One check for both; an open dialog fetches the update's handle once more.
    expect(core.callsOf('plugin:updater|check')).toHaveLength(name === 'an update' ? 2 : 1)
  })

  test('no check before 2 s; a tray request at 1 s checks at once, forced, and opens the dialog', async () => {
    vi.useFakeTimers()
    core.on('plugin:app|version', '0.1.0').on('plugin:updater|check', { version: '0.2.0', currentVersion: '0.1.0', date: null, body: 'Notes' })
    render(
      <UpdateProvider>
        <Toaster />
      </UpdateProvider>,
    )
    await act(async () => vi.advanceTimersByTime(1000))
    expect(core.callsOf('plugin:updater|check')).toHaveLength(0)
    await act(async () => {
      window.dispatchEvent(new Event('check-updates-from-tray'))
    })
    vi.useRealTimers()
    expect(await screen.findByRole('dialog')).toHaveTextContent('A new version (0.2.0) is available')
    expect(core.callsOf('plugin:updater|check').length).toBeGreaterThanOrEqual(1)
  })

  // The tray's entry always answers: the dialog when there is an update, otherwise a toast that says so.
  test.each([
    ['no update', () => core.on('plugin:updater|check', null), 'You are running the latest version'],
    [
      'a failed check',
      () => core.fail('plugin:updater|check', 'signature could not be verified'),
      'Failed to check for updates: signature could not be verified',
    ],
  ])('a tray request with %s says so instead of showing nothing', async (_name, script, text) => {
    core.on('plugin:app|version', '0.1.0')
    script()
    render(
      <UpdateProvider>
        <Toaster />
      </UpdateProvider>,
    )
    await act(async () => {
      window.dispatchEvent(new Event('check-updates-from-tray'))
    })
    expect(await screen.findByText(text)).toBeInTheDocument()
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  test('without a content length the dialog shows 0 % until Finished, and no sizes', async () => {
    let emit: ((payload: unknown) => void) | null = null
    const finish: { resolve?: () => void } = {}
    core
      .on('plugin:updater|check', { version: '0.2.0', currentVersion: '0.1.0' })
      .on('plugin:updater|download_and_install', () => {
        emit = (payload) => core.fire('updater://download-progress', payload)
        return new Promise<void>((resolve) => {
          finish.resolve = resolve
        })
      })
    render(
      <>
        <UpdateDialog open onOpenChange={() => {}} updateInfo={{ available: true, currentVersion: '0.1.0', version: '0.2.0' }} />
        <Toaster />
      </>,
    )
    fireEvent.click(await screen.findByRole('button', { name: 'Download & Install' }))
    await waitFor(() => expect(emit).not.toBeNull())
    act(() => {
      emit!({ event: 'Started', data: {} })
      emit!({ event: 'Progress', data: { chunkLength: 4096 } })
    })
    expect(screen.getByTestId('update-progress')).toHaveTextContent(/^0% complete$/)
    act(() => emit!({ event: 'Finished' }))
    expect(screen.getByTestId('update-progress')).toHaveTextContent(/^100% complete$/)
    await act(async () => finish.resolve!())
    await waitFor(() => expect(core.callsOf('plugin:process|restart')).toHaveLength(1))
  })

  test('a refused package shows "Update Error" with the plug-in text and restarts nothing', async () => {
    core
      .on('plugin:updater|check', { version: '0.2.0', currentVersion: '0.1.0' })
      .fail('plugin:updater|download_and_install', 'Signature verification failed: the signature does not match')
    render(
      <>
        <UpdateDialog open onOpenChange={() => {}} updateInfo={{ available: true, currentVersion: '0.1.0', version: '0.2.0' }} />
        <Toaster />
      </>,
    )
    fireEvent.click(await screen.findByRole('button', { name: 'Download & Install' }))
    expect(await screen.findByText('Update Error')).toBeInTheDocument()
    expect(screen.getAllByText(/Signature verification failed: the signature does not match/).length).toBeGreaterThan(0)
    expect(core.callsOf('plugin:process|restart')).toHaveLength(0)
  })
})

test('opening the import dialog with the beta feature off shows the toast instead', async () => {
  window.localStorage.setItem('betaFeatures', JSON.stringify({ importAndRetranscribe: false }))
  const wrapper = ({ children }: { children: ReactNode }) => (
    <ConfigProvider>
      <ImportDialogProvider>{children}</ImportDialogProvider>
      <Toaster />
    </ConfigProvider>
  )
  const { result } = renderHook(() => useImportDialog(), { wrapper })
  act(() => result.current.openImportDialog('/x.wav'))
  expect(result.current.isOpen).toBe(false)
  expect(await screen.findByText('Beta feature disabled')).toBeInTheDocument()
})

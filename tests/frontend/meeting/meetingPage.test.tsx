import { act, render, renderHook, screen, waitFor, within } from '@testing-library/react'
import type { ReactNode } from 'react'
import { toast } from 'sonner'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import MeetingDetailsPage from '@/app/meeting-details/page'
import { usePaginatedTranscripts } from '@/components/meeting/usePaginatedTranscripts'

import { MainWindow } from '@/components/frame/AppFrame'

import { core } from '../fakeCore'
import { quietConsole } from '../record/harness'
import { newRouterRecord, RouterHarness } from '../routerHarness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

interface Row {
  id: string
  text: string
  audio_start_time: number
  audio_end_time: number
  speaker: string
}
const rowsOf = (count: number, speaker: (i: number) => string = (i) => (i % 2 ? 'Remote' : 'You')): Row[] =>
  Array.from({ length: count }, (_, i) => ({ id: `t${i}`, text: `line ${i}`, audio_start_time: i, audio_end_time: i + 0.9, speaker: speaker(i) }))

async function mountWindow(page: ReactNode, path: string) {
  toast.dismiss()
  const record = newRouterRecord(path)
  const view = render(
    <RouterHarness initial={path} record={record}>
      <MainWindow>{page}</MainWindow>
    </RouterHarness>,
  )
  await act(async () => {})
  return { ...view, record }
}

// A stored meeting behind the fake core; its rows are served page by page as the core does.
function storedMeeting(rows: Row[], metadata: Record<string, unknown> = {}) {
  let current = rows
  core
    .on('get_onboarding_status', { completed: true })
    .on('api_get_meetings', [])
    .on('api_get_meeting_metadata', { id: 'm1', title: 'Harbour call', created_at: '2026-03-14T09:00:00Z', folder_path: '/rec/harbour', participants: [], ...metadata })
    .on('api_get_meeting_transcripts', ({ limit, offset }: { limit: number; offset: number }) => ({
      transcripts: current.slice(offset, offset + limit),
      total_count: current.length,
      has_more: offset + limit < current.length,
    }))
    .on('api_get_summary', { status: 'idle' })
    .on('get_meeting_audio_path', '/rec/harbour/audio.mp4')
  return { replace: (next: Row[]) => (current = next) }
}

beforeEach(() => quietConsole())

describe('transcript pages', () => {
  test('250 rows come as 100, 100 and 50; the count is known at once and a quick second ask is dropped', async () => {
    storedMeeting(rowsOf(250))
    const { result } = renderHook(() => usePaginatedTranscripts('m1'))
    await waitFor(() => expect(result.current.isLoading).toBe(false))
    expect(result.current.loadedCount).toBe(100)
    expect(result.current.totalCount).toBe(250)
    await act(async () => {
      void result.current.loadMore()
      void result.current.loadMore()
    })
    await waitFor(() => expect(result.current.loadedCount).toBe(200))
    vi.spyOn(Date, 'now').mockReturnValue(Date.now() + 1000)
    await act(async () => void (await result.current.loadMore()))
    expect(result.current.loadedCount).toBe(250)
    expect(result.current.hasMore).toBe(false)
    expect(core.callsOf('api_get_meeting_transcripts').map((args) => [args.limit, args.offset])).toEqual([
      [100, 0],
      [100, 100],
      [100, 200],
    ])
    expect(new Set(result.current.rows.map((row) => row.id)).size).toBe(250)
  })

  test('a finished diarization of this meeting reloads the rows, one of another meeting does not', async () => {
    const meeting = storedMeeting(rowsOf(3))
    const { result } = renderHook(() => usePaginatedTranscripts('m1'))
    await waitFor(() => expect(result.current.isLoading).toBe(false))
    meeting.replace(rowsOf(3, () => 'Speaker A'))
    act(() => core.fire('diarization-complete', { meetingId: 'other', transcriptsUpdated: 3 }))
    act(() => core.fire('diarization-complete', { meetingId: 'm1', transcriptsUpdated: 0 }))
    expect(core.callsOf('api_get_meeting_metadata')).toHaveLength(1)
    act(() => core.fire('diarization-complete', { meetingId: 'm1', transcriptsUpdated: 3 }))
    await waitFor(() => expect(result.current.rows[0]?.speaker).toBe('Speaker A'))
  })
})

describe('meeting page', () => {
  test.each(['', 'id=intro-call'])('%j shows "No meeting selected"', async (query) => {
    storedMeeting([])
    await mountWindow(<MeetingDetailsPage />, `/meeting-details?${query}`)
    expect(await screen.findByRole('alert')).toHaveTextContent('No meeting selected')
    expect(core.callsOf('api_get_meeting_metadata')).toEqual([])
  })

  test('the Transcript tab counts every row from the start', async () => {
    storedMeeting(rowsOf(250))
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    expect(await screen.findByRole('tab', { name: 'Transcript 250' })).toHaveAttribute('aria-selected', 'true')
    expect(screen.getByTestId('meeting-title')).toHaveTextContent('Harbour call')
    expect(screen.getByText('250 transcript lines')).toBeInTheDocument()
  })

  // Only the first 100 of 250 rows (ending at 99.9 s) are loaded when the page opens: the length is the
  // meeting's own; a meeting stored without one has the list's figure, and with neither the loaded rows give it.
  test.each([
    ['its own length of an hour', 3725, 260, '1 h 2 min'],
    ['its own length of 40 s', 40, null, '40 s'],
    ['no length of its own: the list', null, 249.9, '4 min'],
    ['neither: the loaded rows', null, null, '2 min'],
  ])('the date line: its start, and %s', async (_, own, listed, shown) => {
    storedMeeting(rowsOf(250), { created_at: '2026-03-14T07:05:00Z', duration_seconds: own })
    core.on('api_get_meetings', [{ id: 'm1', title: 'Harbour call', created_at: '2026-03-14T07:05:00Z', duration_seconds: listed }])
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    await screen.findByRole('tab', { name: 'Transcript 250' })
    const start = new Date('2026-03-14T07:05:00Z')
    const date = start.toLocaleDateString('en', { weekday: 'short', day: 'numeric', month: 'long', year: 'numeric' })
    const time = start.toLocaleTimeString('en', { hour: 'numeric', minute: '2-digit' })
    await waitFor(() => expect(screen.getByTestId('meeting-date-line')).toHaveTextContent(`${date} · ${time} · ${shown}`))
    expect(within(screen.getByTestId('meeting-side-panel')).getByText(`${time} · ${shown}`)).toBeInTheDocument()
  })

  test('Play streams the media address and never reads the file through a command', async () => {
    storedMeeting(rowsOf(2))
    const played = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      return Promise.resolve()
    })
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {})
    vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {})
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    const player = await screen.findByRole('group', { name: 'Audio player' })
    await userEvent.click(within(player).getByRole('button', { name: 'Play' }))
    expect(played).toHaveBeenCalledTimes(1)
    const element = played.mock.contexts[0] as HTMLMediaElement
    expect(element.src).toMatch(/\/media\/audio\?path=%2Frec%2Fharbour%2Faudio\.mp4$/)
    expect(within(player).getByRole('button', { name: 'Pause' })).toHaveAttribute('aria-pressed', 'true')
    expect(core.commands()).not.toContain('read_audio_file')
    expect(core.callsOf('get_meeting_audio_path')).toEqual([{ folderPath: '/rec/harbour' }])
  })

  // Each row's time starts the page's player at the row; the player shows where it plays.
  test('a row\'s time plays the recording from that row; without audio the times are plain text', async () => {
    const rows = [0, 1, 65, 3725].map((start, i) => ({ id: `t${i}`, text: `line ${i}`, audio_start_time: start, audio_end_time: start + 0.9, speaker: 'You' }))
    storedMeeting(rows)
    const played = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve())
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {})
    vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {})
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    await screen.findByRole('group', { name: 'Audio player' })
    await userEvent.click(await screen.findByRole('tab', { name: /Transcript/ }))
    for (const [label, at] of [
      ['Play from 01:05', 65],
      ['Play from 00:00', 0],
      ['Play from 1:02:05', 3725],
      ['Play from 00:01', 1],
    ] as const) {
      await userEvent.click(await screen.findByRole('button', { name: label }))
      const element = played.mock.contexts.at(-1) as HTMLMediaElement
      expect(element.currentTime).toBe(at)
      expect(element.src).toMatch(/\/media\/audio\?path=%2Frec%2Fharbour%2Faudio\.mp4$/)
    }
    expect(played).toHaveBeenCalledTimes(4)
    expect(new Set(played.mock.contexts).size).toBe(1)
    const player = screen.getByRole('group', { name: 'Audio player' })
    expect(within(player).getByRole('button', { name: 'Pause' })).toHaveAttribute('aria-pressed', 'true')
    expect(within(player).getByTestId('audio-current')).toHaveTextContent('0:01')
  })

  test('without the recording\'s audio the row times are text, not buttons', async () => {
    storedMeeting(rowsOf(2))
    core.on('get_meeting_audio_path', null)
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    await userEvent.click(await screen.findByRole('tab', { name: /Transcript/ }))
    expect(await screen.findAllByTestId('segment-time')).toHaveLength(2)
    expect(screen.queryByRole('button', { name: /^Play from/ })).toBeNull()
  })

  test.each([
    ['without participants', [], 'Rename'],
    ['with participants', ['Anna Berg'], 'Who is this?'],
  ])('a generic speaker %s is offered as %j', async (_, participants, hint) => {
    storedMeeting(rowsOf(2, (i) => (i ? 'Speaker B' : 'You')), { participants })
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    const panel = await screen.findByTestId('meeting-side-panel')
    expect(within(panel).getByRole('button', { name: /Speaker B/ })).toHaveTextContent(hint)
    expect(within(panel).getByRole('button', { name: /You/ })).toHaveTextContent('Rename')
  })

  test('a rename sends the trimmed name, tells the count and reloads the rows; renaming to the same name sends nothing', async () => {
    const meeting = storedMeeting(rowsOf(3, () => 'Speaker A'), { participants: ['Anna Berg'] })
    core.on('api_rename_meeting_speaker', () => {
      meeting.replace(rowsOf(3, () => 'Morwen'))
      return 3
    })
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    const panel = await screen.findByTestId('meeting-side-panel')
    await userEvent.click(within(panel).getByRole('button', { name: /Speaker A/ }))
    const dialog = await screen.findByRole('dialog')
    expect(dialog).toHaveTextContent('Who is this?')
    await userEvent.type(within(dialog).getByRole('textbox'), '  Morwen  {Enter}')
    expect(await screen.findByText('3 transcripts renamed')).toBeInTheDocument()
    expect(core.callsOf('api_rename_meeting_speaker')).toEqual([{ meetingId: 'm1', oldLabel: 'Speaker A', newLabel: 'Morwen' }])
    await waitFor(() => expect(within(panel).getByRole('button', { name: /Morwen/ })).toBeInTheDocument())

    await userEvent.click(within(panel).getByRole('button', { name: /Morwen/ }))
    const again = await screen.findByRole('dialog')
    expect(within(again).getByRole('textbox')).toHaveValue('Morwen')
    await userEvent.click(within(again).getByRole('button', { name: 'Save' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(core.callsOf('api_rename_meeting_speaker')).toHaveLength(1)
  })

  test('moving a Remote line to the local side sends the pair [id, "You"] and reloads', async () => {
    storedMeeting(rowsOf(1, () => 'Remote'))
    core.on('api_update_transcript_speakers', null)
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    await userEvent.click(await screen.findByRole('button', { name: 'Change audio source' }))
    await userEvent.click(await screen.findByRole('menuitem', { name: 'You' }))
    await waitFor(() => expect(core.callsOf('api_update_transcript_speakers')).toEqual([{ updates: [['t0', 'You']] }]))
    await waitFor(() => expect(core.callsOf('api_get_meeting_metadata')).toHaveLength(2))
    // The page stays in place through the reload.
    expect(screen.getByTestId('meeting-title')).toHaveTextContent('Harbour call')
  })

  test.each([
    ['http://meet.google.com/abc-defg-hij', 'Video call', 'meet.google.com/abc-defg-hij'],
    ['https://acme.zoom.us/j/123', 'Zoom', 'acme.zoom.us/j/123'],
  ])('the link %s of the meeting reads %j and opens outside the window', async (link, provider, shown) => {
    storedMeeting(rowsOf(2))
    const entry = { id: 'm1', title: 'Harbour call', created_at: '2026-03-14T09:00:00Z', duration_seconds: 60, speaker_count: 2, has_summary: false, calendar_event_key: null }
    core.on('api_get_meetings', [{ ...entry, meeting_link: link }]).on('open_external_url', null)
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    const panel = await screen.findByTestId('meeting-side-panel')
    const button = await within(panel).findByRole('button', { name: shown })
    expect(button).toHaveAttribute('title', link)
    expect(within(panel).getByText(provider)).toBeInTheDocument()
    await userEvent.click(button)
    expect(core.callsOf('open_external_url')).toEqual([{ url: link }])
  })

  test('Copy gives every row under a heading with the title, date, participants and speakers', async () => {
    storedMeeting(rowsOf(150, (i) => (i % 2 ? 'Remote' : 'You')), { participants: ['Anna Berg'] })
    const written: string[] = []
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (text: string) => void written.push(text) } })
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    const panel = await screen.findByRole('tabpanel')
    await userEvent.click(within(panel).getByRole('button', { name: 'Copy' }))
    expect(await screen.findByText('Transcript copied to clipboard')).toBeInTheDocument()
    const [heading, blank, date, ...rest] = written[0].split('\n')
    expect([heading, blank]).toEqual(['# Harbour call', ''])
    expect(date).toBe(`- Date: ${new Date('2026-03-14T09:00:00Z').toLocaleString('en')}`)
    expect(rest.slice(0, 7)).toEqual(['- Duration: 2:29', '- Participants: Anna Berg', '- Speakers: You, Anna Berg', '- Segments: 150', '', '---', ''])
    expect(rest.slice(7)).toHaveLength(150)
    expect(rest.at(-1)).toBe('[2:29] Anna Berg: line 149')
  })

  describe('editing the title of a meeting without a summary', () => {
    // The edit ends by Enter or by leaving the field; either stores what was typed.
    const end = {
      enter: () => userEvent.keyboard('{Enter}'),
      leaving: () => userEvent.click(screen.getByTestId('meeting-date-line')),
    }
    const edit = async (typed: string) => {
      await userEvent.click(await screen.findByTestId('meeting-title'))
      const field = screen.getByRole('textbox', { name: 'Meeting title' })
      await userEvent.clear(field)
      if (typed) await userEvent.type(field, typed)
    }

    test.each(Object.keys(end) as Array<keyof typeof end>)('is stored, trimmed, on %s', async (how) => {
      storedMeeting(rowsOf(2))
      core.on('api_save_meeting_title', 'Meeting title saved successfully')
      await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
      await edit('  Квартальный план 📈  ')
      await end[how]()
      expect(await screen.findByText('Meeting title updated successfully')).toBeInTheDocument()
      expect(core.callsOf('api_save_meeting_title')).toEqual([{ meetingId: 'm1', title: 'Квартальный план 📈' }])
      expect(screen.getByTestId('meeting-title')).toHaveTextContent(/^Квартальный план 📈$/)
      expect(screen.getByRole('navigation', { name: 'Breadcrumb' })).toHaveTextContent('Квартальный план 📈')
    })

    test.each([
      ['the same title with blanks around it', '  Harbour call ', 'Harbour call', null],
      ['a blank title', '   ', 'Harbour call', 'Meeting title cannot be empty'],
    ])('%s stores nothing', async (_, typed, shown, notice) => {
      storedMeeting(rowsOf(2))
      core.on('api_save_meeting_title', 'Meeting title saved successfully')
      await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
      await edit(typed)
      await end.enter()
      if (notice) expect(await screen.findByText(notice)).toBeInTheDocument()
      expect(screen.getByTestId('meeting-title')).toHaveTextContent(new RegExp(`^${shown}$`))
      expect(core.callsOf('api_save_meeting_title')).toEqual([])
    })

    test('a refused store says so and keeps the typed title on the page', async () => {
      storedMeeting(rowsOf(2))
      core.fail('api_save_meeting_title', 'Meeting not found')
      await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
      await edit('Harbour plan')
      await end.enter()
      expect(await screen.findByText('Meeting not found')).toBeInTheDocument()
      expect(screen.getByText('Failed to save')).toBeInTheDocument()
      expect(screen.getByTestId('meeting-title')).toHaveTextContent('Harbour plan')
    })
  })

  describe('transcribing again', () => {
    const models = () =>
      core
        .on('whisper_get_available_models', [{ name: 'large-v3', status: 'Available', size_mb: 2950.4 }])
        .on('parakeet_get_available_models', [
          { name: 'parakeet-tdt-0.6b-v3-int8', status: 'Available', size_mb: 670 },
          { name: 'canary-1b-flash-int8', status: 'Available', size_mb: 939 },
        ])
        .on('api_get_custom_transcript_config', null)
        .on('start_retranscription_command', null)

    test.each([
      ['whisper:large-v3', 'de', 'de'],
      ['whisper:large-v3', 'auto', null],
      ['parakeet:parakeet-tdt-0.6b-v3-int8', 'de', null],
      ['parakeet:canary-1b-flash-int8', 'de', 'de'],
    ])('%s with the language %s sends %s', async (key, language, sent) => {
      window.localStorage.setItem('betaFeatures', JSON.stringify({ importAndRetranscribe: true }))
      window.localStorage.setItem('primaryLanguage', language)
      storedMeeting(rowsOf(2))
      models()
      await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
      await userEvent.click(await screen.findByRole('button', { name: /Enhance/ }))
      const dialog = await screen.findByRole('dialog', { name: 'Retranscribe Meeting' })
      const model = await within(dialog).findByRole('combobox', { name: 'Model' })
      await waitFor(() => expect(model).toBeEnabled())
      await userEvent.selectOptions(model, key)
      const [provider, name] = [key.slice(0, key.indexOf(':')), key.slice(key.indexOf(':') + 1)]
      if (key.includes('parakeet-tdt')) {
        expect(within(dialog).queryByRole('combobox', { name: 'Select language' })).toBeNull()
        expect(dialog).toHaveTextContent("Language selection isn't supported for Parakeet. It always uses automatic detection.")
      } else {
        const languages = within(within(dialog).getByRole('combobox', { name: 'Select language' })).getAllByRole('option')
        expect(languages.length).toBe(key.includes('canary') ? 26 : languages.length)
      }
      await userEvent.click(within(dialog).getByRole('button', { name: 'Start Retranscription' }))
      await waitFor(() => expect(core.callsOf('start_retranscription_command')).toHaveLength(1))
      expect(core.callsOf('start_retranscription_command')[0]).toEqual({
        meetingId: 'm1',
        meetingFolderPath: '/rec/harbour',
        language: sent,
        model: name,
        provider,
      })
    })
  })

  test('a stored Markdown summary opens the Summary tab', async () => {
    storedMeeting(rowsOf(2))
    core.on('api_get_summary', { status: 'completed', data: JSON.stringify({ markdown: '# Notes\n\n- one' }) })
    await mountWindow(<MeetingDetailsPage />, '/meeting-details?id=m1')
    expect(await screen.findByRole('tab', { name: 'Summary' })).toHaveAttribute('aria-selected', 'true')
  })
})

afterEach(() => vi.restoreAllMocks())

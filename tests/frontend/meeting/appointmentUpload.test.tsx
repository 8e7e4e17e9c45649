import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useEffect } from 'react'
import { toast } from 'sonner'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import MeetingDetailsPage from '@/app/meeting-details/page'
import { MainWindow } from '@/components/frame/AppFrame'
import { attendeeSummary, groupAppointments, matchesSearch } from '@/components/meeting/appointmentUpload'
import { useParvolen } from '@/contexts/ParvolenContext'
import type { UpcomingMeeting } from '@/services/parvolenService'

import { core } from '../fakeCore'
import { quietConsole } from '../record/harness'
import { newRouterRecord, RouterHarness } from '../routerHarness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const appointment = (id: string, startTime: string, more: Partial<UpcomingMeeting> = {}): UpcomingMeeting => ({
  eventKey: `event-${id}`,
  appointmentId: id,
  title: `Meeting ${id}`,
  startTime,
  endTime: startTime,
  attendeeNames: [],
  origin: 'appointment',
  minutesUntilStart: -60,
  isCurrent: false,
  coveredByNotetaker: false,
  ...more,
})

// Local times, so that the calendar day is the one the user sees.
const local = (day: number, hour: number) => new Date(2026, 2, day, hour, 0).toISOString()

describe('the appointment list', () => {
  test('days nearest the meeting first, the day before ahead of the day after; each day by start', () => {
    const list = [
      appointment('after', local(15, 9)),
      appointment('late', local(14, 16)),
      appointment('before', local(13, 9)),
      appointment('far', local(10, 9)),
      appointment('early', local(14, 8)),
      appointment('broken', 'not a date'),
    ]
    const groups = groupAppointments(list, new Date(2026, 2, 14, 12))
    expect(groups.map((group) => group.appointments.map((a) => a.appointmentId))).toEqual([
      ['early', 'late'],
      ['before'],
      ['after'],
      ['far'],
    ])
  })

  test.each([
    [[], ''],
    [['Ana'], 'Ana'],
    [['Ana', 'Ben'], 'Ana, Ben'],
    [['Ana', 'Ben', 'Cem'], 'Ana +2'],
  ])('attendees %j read %j', (names, line) => {
    expect(attendeeSummary(names)).toBe(line)
  })

  test.each([
    ['', true],
    ['  ', true],
    ['WEEKLY', true],
    [' ben ', true],
    ['cem', false],
  ])('the search %j finds the weekly with Ana and Ben: %s', (search, found) => {
    expect(matchesSearch(appointment('w', local(14, 9), { title: 'Weekly', attendeeNames: ['Ana', 'Ben'] }), search)).toBe(found)
  })
})

interface Row {
  id: string
  text: string
  audio_start_time: number
  audio_end_time: number
  speaker: string
}
const rowsOf = (count: number): Row[] =>
  Array.from({ length: count }, (_, i) => ({ id: `t${i}`, text: `line ${i}`, audio_start_time: i, audio_end_time: i + 0.9, speaker: 'You' }))

// A signed-in account and a stored meeting whose summary job the test finishes.
function signedInMeeting(rows: Row[], summaries: unknown[] = [{ status: 'idle' }]) {
  const queue = [...summaries]
  core
    .on('get_onboarding_status', { completed: true })
    .on('api_get_meetings', [])
    .on('parvolen_get_status', { connected: true, userEmail: 'ann@example.com', userName: 'Ann Lee', error: null })
    .on('parvolen_get_auto_start', true)
    .on('parvolen_modules_prewarm', null)
    .on('parvolen_refresh_appointments', [])
    .on('parvolen_module_badges', null)
    .on('api_get_model_config', { provider: 'custom-openai', model: 'fake-model', whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null })
    .on('api_get_meeting_metadata', { id: 'm1', title: 'Harbour call', created_at: '2026-03-14T09:00:00Z', folder_path: null, participants: ['Anna'] })
    .on('api_get_meeting_transcripts', ({ limit, offset }: { limit: number; offset: number }) => ({
      transcripts: rows.slice(offset, offset + limit),
      total_count: rows.length,
      has_more: offset + limit < rows.length,
    }))
    .on('api_get_summary', () => (queue.length > 1 ? queue.shift() : queue[0]))
    .on('api_get_summary_language', 'auto')
    .on('api_process_transcript', { message: 'Summary generation started', process_id: 'p1' })
    .on('webhook_dispatch_meeting', { dispatched: false, results: [] })
  return { next: (...more: unknown[]) => queue.splice(0, queue.length, ...more) }
}

// What the stop flow does for a recording started for an appointment.
function Bind({ appointmentId }: { appointmentId: string }) {
  const { bindMeetingToAppointment } = useParvolen()
  useEffect(() => bindMeetingToAppointment('m1', appointmentId), [bindMeetingToAppointment, appointmentId])
  return null
}

async function openPage(bound: string | null) {
  toast.dismiss()
  const path = '/meeting-details?id=m1'
  render(
    <RouterHarness initial={path} record={newRouterRecord(path)}>
      <MainWindow>
        {bound && <Bind appointmentId={bound} />}
        <MeetingDetailsPage />
      </MainWindow>
    </RouterHarness>,
  )
  await act(async () => {})
  await screen.findByTestId('meeting-side-panel')
}

const generate = async () => {
  await userEvent.click(await screen.findByRole('tab', { name: 'Summary' }))
  await userEvent.click(await screen.findByRole('button', { name: 'Generate Summary' }))
}
const completed = { status: 'completed', data: { markdown: '# Harbour plan\n\n- ship' }, meetingName: 'Harbour plan' }
const uploads = () => core.callsOf('parvolen_sync_transcription')

beforeEach(() => quietConsole())
afterEach(() => vi.restoreAllMocks())

describe('the automatic upload', () => {
  test('a bound meeting goes to its appointment once the summary is done; the binding then ends', async () => {
    const job = signedInMeeting(rowsOf(3))
    core.on('parvolen_sync_transcription', { ok: true, refused: false, message: null })
    await openPage('apt-7')
    expect(screen.getByText(/Linked to a parvolen booking/)).toBeInTheDocument()
    job.next(completed)
    await generate()
    expect(await screen.findByText('Synced to parvolen', { selector: '[data-sonner-toast] *' })).toBeInTheDocument()
    expect(uploads()).toHaveLength(1)
    const sent = uploads()[0]
    expect(sent).toMatchObject({ appointmentId: 'apt-7', summary: '# Harbour plan\n\n- ship' })
    expect(String(sent.transcription)).toMatch(/^# Harbour plan\n[\s\S]*- Participants: Anna[\s\S]*line 2$/)
    expect(sent.actualStartAt).toBe('2026-03-14T09:00:00.000Z')
    expect(sent.actualEndAt).toBe('2026-03-14T09:00:02.900Z')
    expect(screen.getByTestId('sync-status-badge')).toHaveTextContent('Synced to parvolen')
    expect(await screen.findByText(/Not linked to a parvolen booking/)).toBeInTheDocument()
  })

  test('a meeting without a binding is not uploaded', async () => {
    const job = signedInMeeting(rowsOf(3))
    core.on('parvolen_sync_transcription', { ok: true, refused: false, message: null })
    await openPage(null)
    job.next(completed)
    await generate()
    await waitFor(() => expect(core.callsOf('webhook_dispatch_meeting')).toHaveLength(1))
    expect(uploads()).toEqual([])
    expect(screen.queryByTestId('sync-status-badge')).toBeNull()
  })

  test('a failed upload keeps the binding; the badge retries it', async () => {
    const job = signedInMeeting(rowsOf(3))
    core.fail('parvolen_sync_transcription', 'Failed to update transcription (502)')
    await openPage('apt-7')
    job.next(completed)
    await generate()
    expect(await screen.findByText('You can retry using the sync badge above.')).toBeInTheDocument()
    const badge = screen.getByTestId('sync-status-badge')
    expect(badge).toHaveTextContent('Sync failed')
    expect(badge).toHaveAttribute('title', 'Failed to update transcription (502)')
    expect(screen.getByText(/Linked to a parvolen booking/)).toBeInTheDocument()

    core.on('parvolen_sync_transcription', { ok: true, refused: false, message: null })
    await userEvent.click(within(badge).getByRole('button', { name: 'Retry' }))
    await waitFor(() => expect(screen.getByTestId('sync-status-badge')).toHaveTextContent('Synced to parvolen'))
    expect(uploads().map((args) => args.appointmentId)).toEqual(['apt-7', 'apt-7'])
    expect(await screen.findByText(/Not linked to a parvolen booking/)).toBeInTheDocument()
  })

  test('a refused upload shows "Sync failed" with the service\'s message and no success', async () => {
    const job = signedInMeeting(rowsOf(3))
    core.on('parvolen_sync_transcription', { ok: false, refused: true, message: 'This appointment already has notes.' })
    await openPage('apt-7')
    job.next(completed)
    await generate()
    await waitFor(() => expect(screen.getByTestId('sync-status-badge')).toHaveTextContent('Sync failed'))
    expect(screen.getByTestId('sync-status-badge')).toHaveAttribute('title', 'This appointment already has notes.')
    expect(screen.queryByText('Synced to parvolen', { selector: '[data-sonner-toast] *' })).toBeNull()
    expect(await screen.findByText('Failed to sync to parvolen')).toBeInTheDocument()
  })
})

describe('pushing by hand', () => {
  const openPicker = async () => {
    await userEvent.click(await screen.findByRole('button', { name: /Push to parvolen/ }))
    return screen.findByTestId('push-popover')
  }

  test('350 rows are uploaded while 100 are loaded; the row is marked and the toast names it', async () => {
    signedInMeeting(rowsOf(350), [{ status: 'completed', data: { markdown: 'Stored summary' } }])
    core
      .on('parvolen_get_appointments_in_range', [
        appointment('apt-1', local(14, 10), { title: 'Weekly', attendeeNames: ['Ana', 'Ben', 'Cem'], isCurrent: true }),
        appointment('', local(14, 11), { appointmentId: null, title: 'Only a calendar event' }),
      ])
      .on('parvolen_sync_transcription', { ok: true, refused: false, message: null })
    await openPage(null)
    const picker = await openPicker()
    expect(core.callsOf('parvolen_get_appointments_in_range')).toEqual([{ daysBack: 30, daysAhead: 7 }])
    const row = await within(picker).findByTestId('appointment-row')
    expect(row).toHaveTextContent('Weekly')
    expect(row).toHaveTextContent('Ana +2')
    expect(row).toHaveTextContent('Now')
    expect(within(picker).queryByText('Only a calendar event')).toBeNull()
    await userEvent.click(row)
    expect(await screen.findByText('Transcript and summary added to "Weekly".')).toBeInTheDocument()
    const sent = uploads()[0]
    // The summary as the editor on the page writes it out.
    expect(sent).toMatchObject({ appointmentId: 'apt-1', summary: 'Stored summary\n' })
    expect(String(sent.transcription)).toMatch(/^# Weekly\n[\s\S]*- Participants: Ana, Ben, Cem[\s\S]*- Segments: 350\n/)
    expect(String(sent.transcription)).toContain('line 349')
    expect(screen.queryByTestId('push-popover')).toBeNull()
  })

  test.each([
    ['a failing list', () => core.fail('parvolen_get_appointments_in_range', 'Not connected to parvolen'), 'Not connected to parvolen'],
    ['an empty list', () => core.on('parvolen_get_appointments_in_range', []), 'No appointments found in the last 30 days.'],
  ])('%s is told inside the panel', async (_, script, text) => {
    signedInMeeting(rowsOf(2), [{ status: 'completed', data: { markdown: 'Stored summary' } }])
    script()
    await openPage(null)
    const picker = await openPicker()
    expect(await within(picker).findByText(text)).toBeInTheDocument()
    expect(within(picker).queryByRole('textbox')).toBeNull()
  })

  test('a search that matches nothing says so; a refused push is a failure', async () => {
    signedInMeeting(rowsOf(2), [{ status: 'completed', data: { markdown: 'Stored summary' } }])
    core
      .on('parvolen_get_appointments_in_range', [appointment('apt-1', local(14, 10), { title: 'Weekly' })])
      .on('parvolen_sync_transcription', { ok: false, refused: true, message: 'Already uploaded.' })
    await openPage(null)
    const picker = await openPicker()
    const search = await within(picker).findByPlaceholderText('Search by title or attendee')
    await userEvent.type(search, 'retro')
    expect(within(picker).getByText('No appointments match your search.')).toBeInTheDocument()
    await userEvent.clear(search)
    await userEvent.click(within(picker).getByTestId('appointment-row'))
    expect(await screen.findByText('Failed to push to parvolen')).toBeInTheDocument()
    expect(screen.getByText('Already uploaded.')).toBeInTheDocument()
    expect(within(screen.getByTestId('push-popover')).getByTestId('appointment-row')).not.toHaveTextContent('Pushed')
  })
})

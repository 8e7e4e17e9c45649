import { act, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, test, vi } from 'vitest'

import MeetingDetailsPage from '@/app/meeting-details/page'
import { MainWindow, RootBody } from '@/components/frame/AppFrame'
import { pageTitle } from '@/lib/routes'

import { core, deferred } from '../fakeCore'
import { newRouterRecord, RouterHarness, type RouterRecord } from '../routerHarness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const completed = { completed: true }

async function mountFrame(path = '/calendar', onboarding: unknown = completed, page = <p>page content</p>) {
  if (onboarding instanceof Error) core.fail('get_onboarding_status', onboarding.message)
  else core.on('get_onboarding_status', onboarding)
  const record: RouterRecord = newRouterRecord(path)
  const view = render(
    <RouterHarness initial={path} record={record}>
      <MainWindow>{page}</MainWindow>
    </RouterHarness>,
  )
  await act(async () => {})
  return { ...view, record }
}

describe('onboarding gate', () => {
  test.each([
    ['completed', completed, true],
    ['not completed', { completed: false }, false],
    ['nothing stored', null, false],
    ['the command fails', new Error('Failed to load onboarding status: locked'), false],
  ])('%s', async (_, answer, frame) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await mountFrame('/calendar', answer)
    expect(screen.queryByRole('navigation', { name: 'Navigation' }) !== null).toBe(frame)
    expect(screen.queryByText('page content') !== null).toBe(frame)
    // The frame and the onboarding context each read the status, with no arguments.
    expect(core.callsOf('get_onboarding_status').length).toBeGreaterThan(0)
    for (const args of core.callsOf('get_onboarding_status')) expect(args).toEqual({})
  })

  test('a recording request from the tray during setup is refused with a toast', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await mountFrame('/calendar', { completed: false })
    const started = vi.fn()
    window.addEventListener('start-recording-from-sidebar', started)
    act(() => core.fire('request-recording-toggle', null))
    expect(await screen.findByText('Please complete setup first')).toBeInTheDocument()
    expect(started).not.toHaveBeenCalled()
  })

  test('a recording request from the tray after setup starts the record page', async () => {
    await mountFrame()
    const started = vi.fn()
    window.addEventListener('start-recording-from-sidebar', started)
    act(() => core.fire('request-recording-toggle', null))
    expect(started).toHaveBeenCalledTimes(1)
  })

  test('the context menu is suppressed', async () => {
    await mountFrame()
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    document.body.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
  })
})

describe('damaged database', () => {
  test('the window says what the core could not open and where, and starts nothing else', async () => {
    const reason =
      'Failed to initialize database: file is not a database (the file /home/u/.local/share/com.parvolen.app/velmorin.sqlite was left unchanged)'
    core.fail('check_first_launch', reason)
    await mountFrame()
    expect(await screen.findByRole('alert')).toHaveTextContent('The meeting database could not be opened')
    expect(screen.getByTestId('database-failure')).toHaveTextContent(reason)
    expect(screen.queryByRole('navigation', { name: 'Navigation' })).toBeNull()
    expect(core.callsOf('initialize_fresh_database')).toEqual([])
  })

  test('a working database shows no such page', async () => {
    core.on('check_first_launch', false)
    await mountFrame()
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.getByText('page content')).toBeInTheDocument()
  })
})

describe('a long database start', () => {
  // The core holds every command while it opens the database; meanwhile it says what it does and how far.
  test.each([
    ['en', 'rebuilding-search-index', 0.4257, 'Rebuilding the search index…', '42%'],
    ['en', 'counting-meeting-figures', 0.999, 'Updating the meeting list…', '99%'],
    ['en', 'opening-database', 0, 'Opening your meetings…', '0%'],
    ['en', 'a-stage-of-a-later-core', 0.5, 'Updating the meeting database…', '50%'],
    ['de', 'rebuilding-search-index', 0.4257, 'Der Suchindex wird neu aufgebaut…', '42 %'],
  ])('in %s, %s at %f reads %j and %s', async (language, stage, fraction, title, percent) => {
    const i18n = (await import('@/i18n')).default
    await act(async () => void (await i18n.changeLanguage(language)))
    const answer = deferred<boolean>()
    core.on('check_first_launch', () => answer.promise)
    await mountFrame()
    expect(screen.queryByTestId('startup-progress')).toBeNull()
    act(() => core.fire('startup-progress', { fraction: 0.1, stage: 'opening-database' }))
    act(() => core.fire('startup-progress', { fraction, stage }))
    const bar = screen.getByRole('progressbar', { name: title })
    expect(bar).toHaveAttribute('aria-valuenow', String(Math.floor(fraction * 100)))
    expect(screen.getByTestId('startup-progress')).toHaveTextContent(percent)
    await act(async () => answer.resolve(false))
    expect(screen.queryByTestId('startup-progress')).toBeNull()
    await act(async () => void (await i18n.changeLanguage('en')))
  })

  test('"ready" ends it; an import of an older database after the core answered shows it again', async () => {
    core.on('check_first_launch', true)
    await mountFrame()
    act(() => core.fire('startup-progress', { fraction: 0.3, stage: 'rebuilding-search-index' }))
    expect(screen.getByRole('progressbar', { name: 'Rebuilding the search index…' })).toBeInTheDocument()
    act(() => core.fire('startup-progress', { fraction: 1, stage: 'ready' }))
    expect(screen.queryByRole('progressbar')).toBeNull()
    act(() => core.fire('startup-progress', { fraction: 0.05, stage: 'opening-database' }))
    expect(screen.getByRole('progressbar', { name: 'Opening your meetings…' })).toBeInTheDocument()
  })
})

describe('sidebar', () => {
  test('the items navigate and the current one is marked', async () => {
    const { record } = await mountFrame('/calendar')
    const nav = screen.getByRole('navigation', { name: 'Navigation' })
    expect(within(nav).getByRole('button', { name: /Calendar/ })).toHaveAttribute('aria-current', 'page')
    await userEvent.click(within(nav).getByRole('button', { name: /Notes/ }))
    await userEvent.click(within(nav).getByRole('button', { name: /Tasks/ }))
    await userEvent.click(screen.getByRole('button', { name: /Settings/ }))
    expect(record.pushed).toEqual(['/meetings', '/meetings?tab=tasks', '/settings'])
  })

  test('signed out, the workspace modules are hidden and the status says so', async () => {
    window.localStorage.setItem('parvolen.webApps', JSON.stringify({ chat: true, inbox: true, time: true }))
    await mountFrame()
    expect(screen.queryByRole('button', { name: /Team chat|Inbox|Time/ })).toBeNull()
    expect(screen.getByText('Not connected')).toBeInTheDocument()
  })

  test('signed in with available modules, they show with their counts', async () => {
    core
      .on('parvolen_get_status', { connected: true, userEmail: 'ada@example.com', userName: null })
      .on('parvolen_module_badges', {
        inbox: 120,
        chat: 0,
        inboxAvailable: true,
        chatAvailable: true,
        timeAvailable: false,
        calendarAvailable: true,
        needsWebLogin: false,
      })
    await mountFrame()
    await act(async () => {})
    expect(screen.getByRole('button', { name: /Inbox 99\+/ })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: /Team chat/ })).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: /^Time/ })).toBeNull()
    expect(screen.getByText('ada@example.com')).toBeInTheDocument()
  })

  test('the workspace views follow the resolved theme', async () => {
    window.localStorage.setItem('themeMode', 'dark')
    await mountFrame()
    await act(async () => {})
    expect(core.callsOf('parvolen_module_set_theme').at(-1)).toEqual({ dark: true })
  })

  test('a start-notes request becomes a calendar recording on the record page', async () => {
    const { record } = await mountFrame('/meetings')
    const requests: unknown[] = []
    window.addEventListener('parvolen-record-calendar-event', (e) => requests.push((e as CustomEvent).detail))
    act(() =>
      core.fire('parvolen-start-notes', {
        title: 'Design review',
        eventKey: 'cal:1',
        appointmentId: 'a1',
        startTime: '2026-03-01T10:00:00Z',
        endTime: '2026-03-01T11:00:00Z',
        attendeeNames: ['Ada'],
      }),
    )
    expect(requests).toEqual([
      {
        eventKey: 'cal:1',
        appointmentId: 'a1',
        title: 'Design review',
        startTime: '2026-03-01T10:00:00Z',
        endTime: '2026-03-01T11:00:00Z',
        attendeeNames: ['Ada'],
        origin: 'parvolen',
        eventType: 'calendar-start',
      },
    ])
    expect(record.pushed).toEqual(['/'])
  })
})

describe('on Linux and in small things', () => {
  const english = (_: string, fallback: string) => fallback

  test.each([
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Ctrl+K'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', '⌘K'],
  ])('the search hint under %s reads %s', async (agent, label) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent)
    await mountFrame()
    expect(screen.getByRole('button', { name: /Search/ })).toHaveTextContent(label)
  })

  test.each([
    ['/', '', false, 'Calendar – parvolen log'],
    ['/', '', true, 'Taking notes – parvolen log'],
    ['/meetings/', 'tab=tasks', false, 'Tasks – parvolen log'],
    ['/meetings', '', false, 'Notes – parvolen log'],
    ['/meeting-details', 'id=m1', false, 'Notes – parvolen log'],
    ['/settings.html', 'section=ai', false, 'Settings – parvolen log'],
    ['/notes/product-review', '', false, 'Notes – parvolen log'],
    ['/notes/unknown-note', '', false, 'Page not found – parvolen log'],
    ['/nowhere', '', false, 'Page not found – parvolen log'],
  ])('the title of %s?%s (recording %s) is %j', (path, search, recording, title) => {
    expect(pageTitle(path, search, recording, english)).toBe(title)
  })

  test('the document carries the title of the page shown', async () => {
    await mountFrame('/meetings?tab=tasks')
    expect(document.title).toBe('Tasks – parvolen log')
  })

  test.each([
    ['/nowhere', true],
    ['/calendar', false],
    ['/', false],
  ])('the path %s shows the not-found page: %s', async (path, notFound) => {
    await mountFrame(path)
    expect(!!screen.queryByTestId('not-found')).toBe(notFound)
    expect(!!screen.queryByText('page content')).toBe(!notFound)
  })

  test('About shows the version the core reports', async () => {
    core.on('plugin:app|version', '0.23.1')
    await mountFrame()
    await userEvent.click(screen.getAllByRole('button', { name: 'About' })[0])
    expect(await screen.findByRole('dialog')).toHaveTextContent('parvolen log v0.23.1')
  })

  test.each([
    ['no id', '', null, 'No meeting selected'],
    ['an unknown id', 'id=gone', 'Meeting not found: gone', 'This meeting was not found. It may have been deleted.'],
    ['a failing database', 'id=m1', 'Failed to retrieve meeting metadata: locked', 'Failed to load meeting details'],
  ])('the meeting page with %s says so', async (_, query, failure, text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    if (failure) core.fail('api_get_meeting_metadata', failure)
    const { record } = await mountFrame(`/meeting-details?${query}`, completed, <MeetingDetailsPage />)
    expect(await screen.findByRole('alert')).toHaveTextContent(text)
    await userEvent.click(screen.getByRole('button', { name: 'Go Back' }))
    expect(record.pushed).toEqual(['/'])
  })

  test('the meeting page of a stored meeting shows its title', async () => {
    core.on('api_get_meeting_metadata', { id: 'm1', title: 'Weekly sync' })
    core.on('api_get_meeting_transcripts', { transcripts: [], total_count: 0, has_more: false })
    await mountFrame('/meeting-details?id=m1', completed, <MeetingDetailsPage />)
    expect(await screen.findByTestId('meeting-title')).toHaveTextContent('Weekly sync')
    expect(core.callsOf('api_get_meeting_metadata')).toEqual([{ meetingId: 'm1' }])
  })
})

describe('settings navigation and the return path', () => {
  test('pages outside the settings record where Back returns to', async () => {
    const { record } = await mountFrame('/meeting-details?id=m1')
    expect(window.sessionStorage.getItem('settings.returnTo')).toBe('/meeting-details?id=m1')
    act(() => record.go!('/settings?section=labs'))
    expect(window.sessionStorage.getItem('settings.returnTo')).toBe('/meeting-details?id=m1')
    const settingsNav = screen.getByRole('navigation', { name: 'Settings' })
    expect(within(settingsNav).getByRole('button', { name: 'Labs' })).toHaveAttribute('aria-current', 'page')
    await userEvent.click(within(settingsNav).getByRole('button', { name: 'Recording' }))
    expect(record.replaced).toEqual(['/settings?section=recording'])
    await userEvent.click(screen.getByRole('button', { name: 'Back' }))
    expect(record.pushed).toEqual(['/meeting-details?id=m1'])
  })

  test('Notes, then its Tasks tab, then the settings: Back returns to the tasks', async () => {
    const { record } = await mountFrame('/meetings')
    expect(window.sessionStorage.getItem('settings.returnTo')).toBe('/meetings')
    await userEvent.click(within(screen.getByRole('navigation', { name: 'Navigation' })).getByRole('button', { name: /^Tasks/ }))
    expect(window.sessionStorage.getItem('settings.returnTo')).toBe('/meetings?tab=tasks')
    act(() => record.go!('/settings?section=general'))
    await userEvent.click(screen.getByRole('button', { name: 'Back' }))
    expect(record.pushed.at(-1)).toBe('/meetings?tab=tasks')
  })

  test('opened directly, Back goes to the calendar', async () => {
    const { record } = await mountFrame('/settings')
    expect(screen.queryByRole('navigation', { name: 'Navigation' })).toBeNull()
    await userEvent.click(screen.getByRole('button', { name: 'Back' }))
    expect(record.pushed).toEqual(['/calendar'])
  })
})

describe('dictation window', () => {
  test('its route registers no listener and shows no sidebar', async () => {
    const record = newRouterRecord('/dictation-pill')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    render(
      <RouterHarness initial="/dictation-pill" record={record}>
        <RootBody fontClasses="font-vars">
          <p>pill</p>
        </RootBody>
      </RouterHarness>,
    )
    await act(async () => {})
    // React renders <body> onto the document's own body.
    expect(document.body).toHaveClass('bg-transparent', 'font-sans', 'antialiased', 'font-vars')
    expect(screen.getByText('pill')).toBeInTheDocument()
    expect(document.querySelector('nav')).toBeNull()
    expect(core.listenerCount()).toBe(0)
    expect(core.calls).toEqual([])
  })
})

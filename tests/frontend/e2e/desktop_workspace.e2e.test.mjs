// The account's sign-in and the workspace modules in the real executable's desktop window, against the fake
// account service (tests/fakes/account_service.*): the login window where the sign-in host refuses the
// loopback redirect, the browser sign-in (curl plays the browser the recording launcher hands each address
// to) with the session handed to the calendar page, that page's call for notes and its notification, the
// disconnect, and a web sign-in for the pages afterwards. Runs in services of its own (Xvfb, a D-Bus session
// with gnome-keyring and dunst) with openbox, which closes windows and moves the keyboard focus as a desktop's
// would; the interface is read and clicked through WebKit's remote inspector:
//   env -u PVLN_IN_SERVICES scripts/with-services node --test tests/frontend/e2e/desktop_workspace.e2e.test.mjs
// Screenshot and the app's log: $PVLN_ARTIFACTS/desktop-workspace-calendar.png, desktop-workspace.log.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { fileURLToPath } from 'node:url'

import { startAccountHost } from './account_support.mjs'
import { coreHome } from './core_process.mjs'
import { desktopEnv, startDesktopApp } from './desktop_app.mjs'
import { artifacts, executable, until } from './e2e_setup.mjs'

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..')
const skip = process.env.DISPLAY && process.env.PVLN_IN_SERVICES ? false : 'needs its own services: run inside scripts/with-services'

const AUTHORIZE = 'GET /realms/parvolen/protocol/openid-connect/auth'
const TOKEN = 'POST /realms/parvolen/protocol/openid-connect/token'
const LOGOUT = 'POST /realms/parvolen/desktop-handoff/logout'
const CALENDAR_PAGE = 'GET /calendar'
// The fake's calendar page and the other module pages, each on a colour of its own.
const CALENDAR_COLOUR = '#1e5fd9'
const OTHER_MODULE_COLOUR = '#d9a21e'

const run = (tool, args) => execFileSync(tool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
const attempt = (tool, args) => {
  try {
    return run(tool, args)
  } catch {
    return null
  }
}

describe('the workspace in the desktop window', { skip }, () => {
  let home
  const helpers = []
  let account
  let desktop

  const appLog = () => desktop.log()
  const logged = (text) => until(`"${text}" in the log`, () => appLog().includes(text))
  const count = (text) => appLog().split(text).length - 1
  const launched = () => [...appLog().matchAll(/Recorded launch \(url\): (\S+)/g)].map((match) => match[1])

  const page = (expression) => desktop.page(expression)
  const text = () => page('document.body.innerText').catch(() => '')
  // A button or link the interface has brought to life (React's own properties are on it once hydrated),
  // by its text or, with `prefix`, the start of it (the sidebar's entries carry their shortcut after it).
  const press = (label, { prefix = false } = {}) =>
    until(`"${label}" to press`, () =>
      page(`(() => {
        const target = Array.from(document.querySelectorAll('button, a')).find((candidate) => {
          const text = candidate.textContent.trim()
          return (${prefix} ? text.startsWith(${JSON.stringify(label)}) : text === ${JSON.stringify(label)}) && !candidate.disabled &&
            Object.keys(candidate).some((key) => key.startsWith('__reactProps'))
        })
        if (!target) return false
        target.click()
        return true
      })()`).catch(() => false),
    )

  const windowNamed = (name) => attempt('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`])?.trim().split('\n')[0]
  // The pixels of one colour on the screen: their bounding box and how many there are.
  const patch = (file, colour) => {
    const answer = run('convert', [file, '-fill', 'black', '+opaque', colour, '-fill', 'white', '-opaque', colour, '-format', '%@ %[fx:round(mean*w*h)]', 'info:'])
    const [, width, height, x, y, pixels] = /(\d+)x(\d+)\+(\d+)\+(\d+) (\d+)/.exec(answer).map(Number)
    return { x, y, width, height, pixels }
  }
  const notices = () => [...(attempt('dunstctl', ['count']) ?? '').matchAll(/:\s*(\d+)/g)].reduce((sum, match) => sum + Number(match[1]), 0)
  // The Cookie headers of the sign-in host's authorizations for the workspace's own client ("web").
  const webSignInCookies = async () =>
    (await account.requests(AUTHORIZE, 'sign_in'))
      .filter((request) => new URL(request.target, 'http://x').searchParams.get('client_id') === 'web')
      .map((request) => account.header(request, 'Cookie') ?? '')

  // The cookies the pages' web data keeps on disk, as "host name" rows; null while the file cannot be read.
  const cookieFolder = () => path.join(home.dirs.data, 'com.parvolen.app', 'webkit-modules')
  const storedCookies = () => {
    const rows = attempt('sqlite3', [path.join(cookieFolder(), 'cookies.sqlite'), "SELECT host || ' ' || name FROM moz_cookies ORDER BY 1"])
    return rows === null ? null : rows.split('\n').filter(Boolean)
  }

  before(async () => {
    home = coreHome({ prefix: 'pvln-desktop-workspace-' })
    const env = desktopEnv(home)
    // Services the bus starts on demand (the accessibility bus) keep to the private folders too.
    execFileSync('dbus-update-activation-environment', ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR'], { env })
    helpers.push(spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' }))
    await until('openbox', () => /window id/.test(attempt('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']) ?? ''))

    account = await startAccountHost(executable)
    // The account's key goes to the session's keyring; every address the app opens goes to curl.
    desktop = await startDesktopApp(home, {
      ...env,
      ...account.env,
      PARVOLEN_LAUNCHER: 'test',
      PARVOLEN_TEST_BROWSER: path.join(repo, 'tests/fakes/helpers/curl_browser.sh'),
    })
    await until('the page', () => page('typeof window.__PARVOLEN__?.invoke').then((type) => type === 'function').catch(() => false), 60_000)
  })

  after(async () => {
    await desktop?.kill()
    if (desktop) {
      fs.copyFileSync(desktop.logPath, path.join(artifacts, 'desktop-workspace.log'))
      if (process.exitCode) console.error(appLog())
    }
    for (const helper of helpers) helper.kill()
    await account?.close()
    home?.remove()
  })

  test('where the sign-in host refuses the loopback redirect a login window opens; closing it cancels the sign-in', async () => {
    await account.answer(AUTHORIZE, '', { host: 'sign_in', status: 400, once: true })
    await account.answer(AUTHORIZE, '<!doctype html><title>Sign in</title><form>Sign in to parvolen</form>', { host: 'sign_in', once: true, contentType: 'text/html' })
    // The command the sign-in button calls, so that its answer can be read.
    await page(`(window.__signIn = window.__PARVOLEN__.invoke('parvolen_sign_in').then((value) => ({ value }), (error) => ({ error: String(error) })), true)`)
    const login = await until('the login window', () => windowNamed('Sign in to parvolen'))
    assert.match(run('xdotool', ['getwindowgeometry', login]), /Geometry: 480x720/)
    assert.deepEqual(launched(), [], 'no browser tab was opened')

    run('xdotool', ['windowactivate', '--sync', login])
    run('xdotool', ['key', '--clearmodifiers', 'alt+F4'])
    assert.deepEqual(await page('window.__signIn'), { error: 'Sign-in was cancelled' })
    await until('the login window gone', () => !windowNamed('Sign in to parvolen'))
    assert.equal((await account.requests(TOKEN, 'sign_in')).length, 0, 'nothing was exchanged')
    assert.doesNotMatch(appLog(), /credentials saved/)
  })

  let noticesBefore
  test('the browser sign-in hands the session to the calendar, which lies over its placeholder signed in', async () => {
    await page(`(window.__startNotes = [], window.__PARVOLEN__.listen('parvolen-start-notes', (event) => window.__startNotes.push(event.payload)), true)`)
    noticesBefore = notices()
    await press('Sign in with parvolen')
    await logged('Handed the parvolen login to the app\'s web pages')
    assert.match(launched()[0] ?? '', /\/realms\/parvolen\/protocol\/openid-connect\/auth\?client_id=desktop&/)
    await until('the account connected', async () => (await text()).includes('Ann Lee'))
    await logged('parvolen Calendar is ready')

    // The web application's own sign-in round found the handed-over session; the page, its own cookie.
    const cookies = await webSignInCookies()
    assert.ok(cookies.length > 0 && cookies[0].includes('parvolen_session=s1'), JSON.stringify(cookies))
    const pages = await account.requests(CALENDAR_PAGE, 'workspace')
    assert.match(account.header(pages.at(-1), 'Cookie') ?? '', /parvolen_workspace=w1/)
    // Both sessions outlive a restart, in a folder of this user alone.
    await until('the sessions on disk', () => {
      const rows = storedCookies() ?? []
      return rows.some((row) => row.endsWith(' parvolen_workspace')) && rows.some((row) => row.endsWith(' parvolen_session'))
    })
    assert.equal(fs.statSync(cookieFolder()).mode & 0o777, 0o700)

    // On screen: the calendar page from the placeholder's corner and across its width; the modules loaded in
    // the background are nowhere to be seen.
    const window = await until('the main window', () => windowNamed('parvolen log'))
    const corner = /Absolute upper-left X:\s+(\d+)[\s\S]*Absolute upper-left Y:\s+(\d+)/.exec(run('xwininfo', ['-id', window])).slice(1).map(Number)
    const shot = path.join(artifacts, 'desktop-workspace-calendar.png')
    // The interface moves the placeholder while the page settles; the view follows it there.
    let seen
    const settled = async () => {
      const placeholder = await page(`(() => {
        const r = document.querySelector('[data-testid="module-placeholder"]')?.getBoundingClientRect()
        return r && { x: r.x, y: r.y + outerHeight - innerHeight, width: r.width, height: r.height }
      })()`).catch(() => null)
      run('import', ['-window', 'root', shot])
      const calendar = patch(shot, CALENDAR_COLOUR)
      seen = { placeholder, calendar }
      return (
        placeholder &&
        calendar.x === corner[0] + placeholder.x &&
        calendar.y === corner[1] + placeholder.y &&
        calendar.width === placeholder.width &&
        calendar.height > 100 &&
        calendar.height <= placeholder.height
      )
    }
    await until('the calendar page over its placeholder', settled).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(seen)}`))
    assert.equal(patch(shot, OTHER_MODULE_COLOUR).pixels, 0)
  })

  test('its call for notes reaches the main window and opens its meeting link; its notification reaches the desktop', async () => {
    const heard = await until('"parvolen-start-notes" in the main window', () => page('window.__startNotes?.[0] ?? null').catch(() => null))
    assert.deepEqual(heard, { title: 'Weekly', eventKey: null, appointmentId: null, startTime: null, endTime: null, attendeeNames: ['Ana'], meetingLink: 'https://meet.example/weekly' })
    await until('the meeting link opened', () => launched().includes('https://meet.example/weekly'))
    await until('the notification at the notification daemon', () => notices() > noticesBefore)
  })

  test('after a disconnect no page carries the session; a web sign-in signs the pages in again', async () => {
    await press('Settings', { prefix: true })
    await press('parvolen account')
    await press('Disconnect')
    await logged('parvolen disconnected and scheduler stopped')
    await until('no session left on disk', () => storedCookies()?.length === 0)
    assert.equal((await account.requests(LOGOUT, 'sign_in')).length, 1, 'the web pages\' sessions were ended')
    await until('the account disconnected', async () => (await text()).includes('Not connected'))

    // Signed in again through the login window, which makes no hand-off: the calendar, prewarmed at once,
    // reaches the sign-in host without a session and waits for a web sign-in.
    const before = (await webSignInCookies()).length
    const pagesBefore = (await account.requests(CALENDAR_PAGE, 'workspace')).length
    await account.answer(AUTHORIZE, '', { host: 'sign_in', status: 400, once: true })
    await press('Sign in with parvolen')
    await until('the account connected again', async () => (await text()).includes('Ann Lee'))
    const exchanged = (await account.requests(TOKEN, 'sign_in')).at(-1)
    assert.match(exchanged.body, /client_id=mobile/)
    await until('the calendar\'s sign-in round', async () => (await webSignInCookies()).length > before)
    const afterwards = (await webSignInCookies()).slice(before)
    assert.ok(afterwards.every((cookies) => !cookies.includes('parvolen_session')), JSON.stringify(afterwards))
    const pages = (await account.requests(CALENDAR_PAGE, 'workspace')).slice(pagesBefore)
    assert.ok(pages.length > 0 && pages.every((request) => !account.header(request, 'Cookie')), 'the workspace\'s own cookie is gone too')

    await press('Back')
    await press('Calendar', { prefix: true })
    await until('the web sign-in offered', async () => (await text()).includes('Sign in once for your calendar, inbox and team chat'))
    const ready = count('parvolen Calendar is ready')
    await press('Sign in with parvolen')
    await until('the calendar signed in again', () => count('parvolen Calendar is ready') > ready)
    assert.match((await webSignInCookies()).at(-1), /parvolen_session=s1/)
    await until('the offer gone', async () => !(await text()).includes('Sign in once for your calendar, inbox and team chat'))
  })
})

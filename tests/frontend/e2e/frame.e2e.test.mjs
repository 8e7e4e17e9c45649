// The application frame in Chromium against the real executable's headless core:
//   node --test tests/frontend/e2e/frame.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { startCore } from './core_process.mjs'
import { artifacts, executable, launchChromium } from './e2e_setup.mjs'

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36'
const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36'

let core
let browser

before(async () => {
  core = await startCore(executable)
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  await core?.stop()
})

// A fresh browser profile for one user agent and colour scheme; it collects what the console reports.
async function openFrame({ userAgent = LINUX_UA, colorScheme = 'light', path: route = '/' } = {}) {
  const context = await browser.newContext({ userAgent, colorScheme, viewport: { width: 1100, height: 700 } })
  const page = await context.newPage()
  const problems = []
  page.on('console', (message) => {
    const text = message.text()
    if (/Content Security Policy|Refused to/i.test(text)) problems.push(text)
  })
  page.on('pageerror', (error) => problems.push(String(error)))
  await page.goto(core.url)
  if (route !== '/') await page.goto(`${core.origin}${route}`)
  return { context, page, problems }
}

const nav = (page) => page.getByRole('navigation', { name: 'Navigation' })
// The frame is live once hydrated: the shortcut attributes appear only then.
const hydrated = (page) => nav(page).locator('[aria-keyshortcuts]').first().waitFor()
const pathOf = (page) => {
  const url = new URL(page.url())
  return url.pathname.replace(/(.)\/$/, '$1') + url.search
}
const heading = (page) => page.getByRole('heading', { level: 1 })

describe('application frame', () => {
  test('the served page carries the script hashes in its content policy', async () => {
    const answer = await fetch(`${core.origin}/`, { headers: { 'X-Parvolen-Token': core.token } })
    const policy = answer.headers.get('content-security-policy') ?? ''
    assert.match(policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+/)
    assert.match(policy, /default-src 'self'/)
  })

  test('two loads of the not-found page get different style nonces', async () => {
    const nonces = []
    for (let i = 0; i < 2; i++) {
      const answer = await fetch(`${core.origin}/404`, { headers: { 'X-Parvolen-Token': core.token } })
      const policy = answer.headers.get('content-security-policy') ?? ''
      const nonce = /style-src [^;]*'nonce-(\d+)'/.exec(policy)?.[1]
      assert.ok(nonce, policy)
      assert.match(await answer.text(), new RegExp(`<style[^>]*nonce="${nonce}"`))
      nonces.push(nonce)
    }
    assert.notEqual(nonces[0], nonces[1])
  })

  test('route payloads are served as text; unknown ones fall back to the start page', async () => {
    const get = (route) => fetch(`${core.origin}${route}`, { headers: { 'X-Parvolen-Token': core.token } })
    assert.match((await get('/meetings/index.txt')).headers.get('content-type'), /^text\/plain/)
    assert.match((await get('/no-such-route/index.txt')).headers.get('content-type'), /^text\/html/)
  })

  test('the sidebar reaches every route', async () => {
    const { context, page, problems } = await openFrame({ path: '/calendar' })
    await hydrated(page)
    const visits = [
      ['Notes', '/meetings', 'Notes'],
      ['Tasks', '/meetings?tab=tasks', 'Tasks'],
      ['Calendar', '/calendar', 'Calendar'],
    ]
    for (const [item, route, title] of visits) {
      await nav(page).getByRole('button', { name: new RegExp(`^${item}`) }).click()
      await page.waitForURL((url) => pathOf({ url: () => url.href }) === route)
      await assert.doesNotReject(heading(page).filter({ hasText: title }).waitFor())
      assert.equal(await nav(page).getByRole('button', { name: new RegExp(`^${item}`) }).getAttribute('aria-current'), 'page')
    }
    await page.getByRole('button', { name: /^Settings/ }).click()
    await page.waitForURL(/\/settings\/?$/)
    await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Labs' }).click()
    await page.waitForURL(/section=labs/)
    await heading(page).filter({ hasText: 'Labs' }).waitFor()
    await page.getByRole('button', { name: 'Back' }).click()
    await page.waitForURL((url) => pathOf({ url: () => url.href }) === '/calendar')
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('routes load directly: workspace pages, the tasks redirect, sample notes, not found', async () => {
    const { context, page, problems } = await openFrame()
    // Signed out, a workspace page shows its module's teaser.
    for (const [route, teaser] of [
      ['/inbox/', 'Your parvolen inbox, right here'],
      ['/chat/', 'Team chat and huddles, right here'],
      ['/time/', 'Time and projects, right here'],
    ]) {
      await page.goto(`${core.origin}${route}`)
      await page.getByRole('heading', { name: teaser }).waitFor()
    }
    const direct = [
      ['/meeting-details/?id=m1', 'Meeting Notes'],
      ['/settings/?section=ai', 'AI models'],
      ['/notes/team%2Dsync%2Ddec%2D26/', 'Team Sync - Dec 26'],
      // An unknown note is answered with the start page; the frame tells it by its location.
      ['/notes/unknown-note/', 'Page not found'],
      ['/no-such-route/', 'Page not found'],
    ]
    for (const [route, title] of direct) {
      await page.goto(`${core.origin}${route}`)
      const shown = heading(page).filter({ hasText: title })
      // A meeting page shows its title only until the core has answered; an unknown id then says so.
      const gone = page.getByRole('alert').filter({ hasText: 'not found' })
      await (route.startsWith('/meeting-details/') ? shown.or(gone).first() : shown).waitFor()
    }
    await page.goto(`${core.origin}/tasks/`)
    await page.waitForURL(/\/meetings\/?\?tab=tasks$/)
    await heading(page).filter({ hasText: 'Tasks' }).waitFor()
    const missing = await page.goto(`${core.origin}/404`)
    assert.match(missing.headers()['content-security-policy'], /style-src 'self' 'unsafe-inline' 'nonce-\d+'/)
    await page.getByText('This page could not be found.').waitFor()
    assert.deepEqual(problems.filter((p) => !/404|style/i.test(p)), [])
    await context.close()
  })

  test('Ctrl+2 opens the notes on Linux', async () => {
    const { context, page } = await openFrame({ userAgent: LINUX_UA, path: '/calendar' })
    await hydrated(page)
    assert.equal(await nav(page).getByRole('button', { name: /^Notes/ }).getAttribute('aria-keyshortcuts'), 'Control+2')
    await page.keyboard.press('Meta+2')
    await page.waitForTimeout(600)
    assert.equal(pathOf(page), '/calendar')
    await page.keyboard.press('Control+2')
    await page.waitForURL(/\/meetings\/?$/)
    await context.close()
  })

  test('Cmd+2 opens the notes on a Mac', async () => {
    const { context, page } = await openFrame({ userAgent: MAC_UA, path: '/calendar' })
    await hydrated(page)
    assert.equal(await nav(page).getByRole('button', { name: /^Notes/ }).getAttribute('aria-keyshortcuts'), 'Meta+2')
    await page.keyboard.press('Control+2')
    await page.waitForTimeout(600)
    assert.equal(pathOf(page), '/calendar')
    await page.keyboard.press('Meta+2')
    await page.waitForURL(/\/meetings\/?$/)
    await context.close()
  })

  test('small things on Linux: the search hint, the page title, the version in About, an unknown meeting', async () => {
    const own = await startCore(executable)
    try {
      await own.waitForLog(/First launch detected/)
      await own.invoke('initialize_fresh_database')
      const context = await browser.newContext({ userAgent: LINUX_UA, viewport: { width: 1100, height: 700 } })
      const page = await context.newPage()
      await page.goto(own.url)
      await hydrated(page)
      assert.match(await nav(page).getByRole('button', { name: /Search/ }).textContent(), /Ctrl\+K/)
      await page.waitForFunction(() => document.title === 'Calendar – parvolen log')
      await page.getByRole('button', { name: 'About' }).first().click()
      await page.getByRole('dialog').filter({ hasText: 'parvolen log v0.23.1' }).waitFor()
      await page.keyboard.press('Escape')
      await page.goto(`${own.origin}/meeting-details/?id=gone`)
      await page.getByRole('alert').filter({ hasText: 'This meeting was not found. It may have been deleted.' }).waitFor()
      assert.equal(await page.title(), 'Notes – parvolen log')
      await context.close()
    } finally {
      await own.stop()
    }
  })

  test('the menu event "app-navigate" from the core moves the frame', async () => {
    const { context, page } = await openFrame({ path: '/calendar' })
    await hydrated(page)
    await page.waitForTimeout(300)
    const answer = await fetch(`${core.origin}/ipc/emit`, {
      method: 'POST',
      headers: { 'X-Parvolen-Token': core.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ event: 'app-navigate', payload: { target: 'settings' }, window: 'main' }),
    })
    assert.equal(answer.status, 200)
    await page.waitForURL(/\/settings\/?$/)
    await context.close()
  })

  for (const colorScheme of ['light', 'dark']) {
    test(`screenshot of the frame, ${colorScheme}`, async () => {
      const { context, page, problems } = await openFrame({ colorScheme, path: '/calendar' })
      await hydrated(page)
      await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, colorScheme === 'dark')
      await page.waitForTimeout(300)
      const file = path.join(artifacts, `frame-${colorScheme}.png`)
      await page.screenshot({ path: file })
      assert.ok(fs.statSync(file).size > 5000)
      assert.deepEqual(problems, [])
      await context.close()
    })
  }
})

// A meeting saved through the real core with a folder and a recording, used as a person would use it.
describe('meeting page', () => {
  let own
  let folder

  before(async () => {
    own = await startCore(executable)
    await own.waitForLog(/Application setup complete|First launch detected/)
    try {
      await own.invoke('api_get_meetings')
    } catch {
      await own.invoke('initialize_fresh_database')
    }
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-meeting-folder-'))
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-ac', '1', path.join(folder, 'audio.wav')])
    const segment = (i, speaker, text) => ({ id: `s${i}`, text, timestamp: `00:0${i}`, audio_start_time: i, audio_end_time: i + 0.9, speaker })
    await own.invoke('api_save_transcript', {
      meetingTitle: 'Harbour call',
      transcripts: [segment(0, 'You', 'We ship on Friday.'), segment(1, 'Remote', 'Agreed, Friday it is.'), segment(2, 'You', 'I book the room.')],
      folderPath: folder,
    })
  })

  after(async () => {
    await own?.stop()
    if (folder) fs.rmSync(folder, { recursive: true, force: true })
  })

  test('open from the feed, play, rename a speaker, keep a note, export the transcript, delete', async () => {
    const context = await browser.newContext({ userAgent: LINUX_UA, viewport: { width: 1300, height: 800 } })
    const page = await context.newPage()
    const media = []
    const invoked = []
    page.on('request', (request) => {
      if (request.url().includes('/media/audio')) media.push(request.url())
      if (request.url().endsWith('/ipc/invoke')) invoked.push(JSON.parse(request.postData() ?? '{}').cmd)
    })
    await page.goto(own.url)
    await page.goto(`${own.origin}/meetings`)
    await page.getByTestId('feed-row').filter({ hasText: 'Harbour call' }).click()
    await page.waitForURL(/\/meeting-details\/?\?id=meeting-/)
    const id = new URL(page.url()).searchParams.get('id')
    await page.getByTestId('meeting-title').filter({ hasText: 'Harbour call' }).waitFor()
    await page.getByRole('tab', { name: 'Transcript 3' }).waitFor()

    // The player asks for the file by its address once it plays, never through a command.
    const player = page.getByRole('group', { name: 'Audio player' })
    assert.equal(media.length, 0)
    await player.getByRole('button', { name: 'Play' }).click()
    await player.getByTestId('audio-duration').filter({ hasText: '0:03' }).waitFor()
    await page.waitForFunction(() => document.querySelector('[data-testid="audio-current"]')?.textContent !== '0:00')
    assert.ok(media.length >= 1)
    assert.ok(media.every((url) => url === media[0]))
    assert.ok(!invoked.includes('read_audio_file'))
    await page.screenshot({ path: path.join(artifacts, 'meeting-page.png') })

    // "You" becomes "Host" on every line of the meeting.
    await page.getByTestId('meeting-side-panel').getByRole('button', { name: /You/ }).click()
    const dialog = page.getByRole('dialog')
    await dialog.getByRole('textbox').fill('Host')
    await dialog.getByRole('button', { name: 'Save' }).click()
    await page.getByText('2 transcripts renamed').waitFor()
    const stored = await own.invoke('api_get_meeting', { meetingId: id })
    assert.deepEqual(stored.transcripts.map((row) => row.speaker), ['Host', 'Remote', 'Host'])

    // A note is saved five seconds after the last key and is there after a reload.
    await page.getByRole('tab', { name: 'Notes' }).click()
    await page.getByRole('textbox', { name: 'Notes' }).fill('Room 4B is booked.')
    await page.getByText('Unsaved changes').waitFor()
    await page.getByText('Unsaved changes').waitFor({ state: 'detached', timeout: 15_000 })
    await page.reload()
    await page.getByRole('tab', { name: 'Notes' }).click()
    await page.getByRole('textbox', { name: 'Notes' }).waitFor()
    assert.equal(await page.getByRole('textbox', { name: 'Notes' }).inputValue(), 'Room 4B is booked.')

    // The transcript as plain text, through the save dialog the test answers.
    const target = path.join(folder, 'exported.txt')
    await own.shell({ file_dialog: [[target]] })
    await page.getByRole('button', { name: 'Export' }).click()
    await page.getByRole('menuitem', { name: /Plain Text/ }).click()
    await page.getByText('File saved').waitFor()
    const text = fs.readFileSync(target, 'utf8')
    assert.match(text, /\[0:00\] Host: We ship on Friday\./)
    assert.match(text, /\[0:01\] Remote: Agreed, Friday it is\./)
    await page.keyboard.press('Escape')

    // Deleted from the feed, gone from the core.
    await page.getByRole('button', { name: 'Notes' }).first().click()
    await page.waitForURL(/\/meetings\/?$/)
    const row = page.getByTestId('feed-row').filter({ hasText: 'Harbour call' })
    await row.hover()
    await row.getByRole('button', { name: 'Delete meeting' }).click()
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click()
    await page.getByText('Meeting deleted successfully').waitFor()
    assert.deepEqual(await own.invoke('api_get_meetings'), [])
    await page.screenshot({ path: path.join(artifacts, 'meetings-feed-after-delete.png') })
    await context.close()
  })
})

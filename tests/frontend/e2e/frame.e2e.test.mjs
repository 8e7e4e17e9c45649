// The application frame in Chromium against the real executable's headless core:
//   node --test tests/frontend/e2e/frame.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { coreHome, startCore, startCoreIn } from './core_process.mjs'
import { startLlmFake } from './llm_fake.mjs'
import { artifacts, contextIn, downloadOf, executable, launchChromium } from './e2e_setup.mjs'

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
    // A route's page and payload also answer under the route's own name, as the export names its files.
    const page = async (route) => (await (await get(route)).text()).replace(/nonce="[^"]*"/g, 'nonce')
    const start = await page('/index.html')
    for (const route of ['meetings', 'meeting-details', 'settings', 'calendar', 'dictation-pill']) {
      const html = await get(`/${route}.html`)
      assert.match(html.headers.get('content-type'), /^text\/html/)
      const body = (await html.text()).replace(/nonce="[^"]*"/g, 'nonce')
      assert.equal(body, await page(`/${route}/`), route)
      assert.notEqual(body, start, route)
      const payload = await get(`/${route}.txt`)
      assert.match(payload.headers.get('content-type'), /^text\/plain/, route)
      assert.equal(await payload.text(), await (await get(`/${route}/index.txt`)).text(), route)
    }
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
    // What the policy refuses there, and why it does no harm, is the next test's.
    assert.deepEqual(problems.filter((p) => !/^Applying inline style violates .*'nonce-\d+'/.test(p)), [])
    await context.close()
  })

  // The nonce of its <style> element makes the policy ignore 'unsafe-inline': any style attribute is refused.
  test('/404 and an unknown path are styled within the content policy', async () => {
    const { context, page, problems } = await openFrame()
    // What the policy refused, by directive and element.
    await page.addInitScript(() => {
      window.refused = []
      document.addEventListener('securitypolicyviolation', (event) =>
        window.refused.push(`${event.violatedDirective} ${event.target?.tagName ?? ''} ${event.target?.textContent?.slice(0, 21) ?? ''}`),
      )
    })
    await page.goto(`${core.origin}/404`)
    const code = page.getByRole('heading', { name: '404' })
    await code.waitFor()
    const looks = await code.evaluate((h1) => {
      const style = getComputedStyle(h1)
      const box = getComputedStyle(h1.closest('.not-found'))
      return [style.fontSize, style.borderRightStyle, style.display, box.display, box.justifyContent]
    })
    assert.deepEqual(looks, ['24px', 'solid', 'inline-block', 'flex', 'center'])
    await page.screenshot({ path: path.join(artifacts, 'not-found-404.png') })
    // The toast library also writes its rules into a <style> element of its own, which a nonce-bearing policy
    // refuses; the same rules come from the page's style sheet, so the toasts keep their looks here too.
    const refused = await page.evaluate(() => window.refused)
    assert.ok(refused.every((entry) => entry === 'style-src-elem STYLE [data-sonner-toaster]'), refused.join('\n'))
    assert.equal(await page.evaluate(() => [...document.styleSheets].some((sheet) => sheet.href && [...sheet.cssRules].some((rule) => rule.cssText.startsWith('[data-sonner-toaster]')))), true)
    problems.splice(0, refused.length)

    await page.goto(`${core.origin}/no-such-page`)
    const shown = page.getByTestId('not-found')
    await shown.getByRole('heading', { name: 'Page not found' }).waitFor()
    const frame = await shown.evaluate((box) => [getComputedStyle(box).display, getComputedStyle(box).alignItems])
    assert.deepEqual(frame, ['flex', 'center'])
    await page.screenshot({ path: path.join(artifacts, 'not-found-unknown-path.png') })
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('Notes, then Tasks, then Settings: Back returns to the tasks tab', async () => {
    const { context, page, problems } = await openFrame({ path: '/meetings' })
    await hydrated(page)
    await nav(page).getByRole('button', { name: /^Tasks/ }).click()
    await page.waitForURL((url) => pathOf({ url: () => url.href }) === '/meetings?tab=tasks')
    await page.getByRole('button', { name: /^Settings/ }).click()
    await page.waitForURL(/\/settings\/?$/)
    await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Recording' }).click()
    await page.waitForURL(/section=recording/)
    await page.getByRole('button', { name: 'Back' }).click()
    await page.waitForURL((url) => pathOf({ url: () => url.href }) === '/meetings?tab=tasks')
    assert.equal(await nav(page).getByRole('button', { name: /^Tasks/ }).getAttribute('aria-current'), 'page')
    assert.deepEqual(problems, [])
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

  // Signed out, the workspace modules are not in the sidebar, yet their shortcuts and the Go menu's entries still
  // open their pages, which say what the module is and how to get it.
  test('Ctrl+4, Ctrl+5, Ctrl+6 and the menu entries for them open the workspace pages', async () => {
    const { context, page, problems } = await openFrame({ userAgent: LINUX_UA, path: '/calendar' })
    await hydrated(page)
    const pages = [
      ['4', 'chat', '/chat', 'Team chat and huddles, right here'],
      ['5', 'inbox', '/inbox', 'Your parvolen inbox, right here'],
      ['6', 'time', '/time', 'Time and projects, right here'],
    ]
    for (const [digit, target, route, teaser] of pages) {
      await page.keyboard.press(`Control+${digit}`)
      await page.waitForURL((url) => pathOf({ url: () => url.href }) === route)
      await page.getByText(teaser).waitFor()
      await nav(page).getByRole('button', { name: /^Calendar/ }).click()
      await page.waitForURL((url) => pathOf({ url: () => url.href }) === '/calendar')
      // The same target twice within 500 ms is one request: the menu's comes after that.
      await page.waitForTimeout(600)
      const answer = await fetch(`${core.origin}/ipc/emit`, {
        method: 'POST',
        headers: { 'X-Parvolen-Token': core.token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ event: 'app-navigate', payload: { target }, window: 'main' }),
      })
      assert.equal(answer.status, 200)
      await page.waitForURL((url) => pathOf({ url: () => url.href }) === route)
      await page.getByText(teaser).waitFor()
      await nav(page).getByRole('button', { name: /^Calendar/ }).click()
      await page.waitForURL((url) => pathOf({ url: () => url.href }) === '/calendar')
    }
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('German chosen in the settings stays German after a reload, and the language box says so', async () => {
    const { context, page, problems } = await openFrame({ path: '/settings' })
    const box = page.locator('#settings-language')
    await box.selectOption('de')
    await page.getByText('Sprache der Oberfläche').waitFor()
    await page.reload()
    await page.getByText('Sprache der Oberfläche').waitFor()
    assert.equal(await box.inputValue(), 'de')
    assert.equal(await box.locator('option:checked').textContent(), 'Deutsch')
    assert.deepEqual(problems, [])
    await context.close()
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

    // The transcript as plain text, downloaded by the browser: no dialog of the core is asked.
    await page.getByRole('button', { name: 'Export' }).click()
    const exported = await downloadOf(page, () => page.getByRole('menuitem', { name: /Plain Text/ }).click())
    await page.getByText('File saved').waitFor()
    assert.equal(exported.name, 'Harbour call-transcript.txt')
    assert.deepEqual((await own.shell()).dialogs, [])
    const text = fs.readFileSync(exported.file, 'utf8')
    assert.match(text, /^# Harbour call\n\n- Date: .+\n- Duration: 0:02\n- Speakers: Host, Remote\n- Segments: 3\n/)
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

// The language-model roads of a meeting against the real core, its custom endpoint a loopback fake.
describe('meeting summary and tasks', () => {
  let own
  let fake
  let id

  const REPORT = '# Harbour weekly\n\n## Summary\n- Release ships on **Friday**\n- Anna books room 4B'
  const ITEMS = JSON.stringify([{ text: 'Send the offer', owner: 'Bob', due_date: 'Monday' }])
  const ANSWER = 'The team decided to **ship on Friday**.'
  const EMAIL = { subject: 'Next steps: supplier & release', body: 'Hi all,\n\nthanks for the call.\n- Release on Friday & offer by Monday\n\nBest regards' }

  before(async () => {
    fake = await startLlmFake([
      [/Question: Is the budget approved/, 'model overloaded', 503],
      [/Question: Who sends the offer/, 'Bob sends it by Monday.'],
      [/You are a meeting assistant/, ANSWER],
      [/You draft follow-up emails/, JSON.stringify(EMAIL)],
      [/You extract action items/, ITEMS],
      [/Discussion Highlights|summary/i, REPORT],
    ])
    own = await startCore(executable)
    await own.waitForLog(/Application setup complete|First launch detected/)
    try {
      await own.invoke('api_get_meetings')
    } catch {
      await own.invoke('initialize_fresh_database')
    }
    const segment = (i, speaker, text) => ({ id: `s${i}`, text, timestamp: `00:0${i}`, audio_start_time: i, audio_end_time: i + 0.9, speaker })
    const saved = await own.invoke('api_save_transcript', {
      meetingTitle: 'Untitled call',
      transcripts: [segment(0, 'Anna', 'We ship the release on Friday.'), segment(1, 'Bob', 'I send the offer by Monday.')],
    })
    id = saved.meeting_id
    await own.invoke('api_save_custom_openai_config', { endpoint: fake.baseUrl, model: 'local-model' })
    await own.invoke('api_save_model_config', {
      provider: 'custom-openai',
      model: 'local-model',
      whisperModel: 'large-v3-turbo',
      apiKey: null,
      ollamaEndpoint: null,
    })
  })

  after(async () => {
    await own?.stop()
    await fake?.close()
  })

  test('generate a summary, edit and save it, then keep the tasks it found', async () => {
    const context = await browser.newContext({ userAgent: LINUX_UA, viewport: { width: 1300, height: 800 } })
    const page = await context.newPage()
    const problems = []
    page.on('console', (message) => {
      if (/Content Security Policy|Refused to/i.test(message.text())) problems.push(message.text())
    })
    page.on('pageerror', (error) => problems.push(String(error)))
    await page.goto(own.url)
    await page.goto(`${own.origin}/meeting-details?id=${id}`)
    await page.getByTestId('meeting-title').filter({ hasText: 'Untitled call' }).waitFor()

    // The report arrives by polling; its first heading names the meeting, its Markdown fills the block editor.
    await page.getByRole('tab', { name: 'Summary' }).click()
    await page.getByTestId('summary-panel').getByRole('button', { name: 'Generate Summary' }).click()
    await page.getByText('Summary generated successfully!').waitFor({ timeout: 30_000 })
    await page.getByTestId('meeting-title').filter({ hasText: 'Harbour weekly' }).waitFor()
    const editor = page.getByTestId('summary-view').locator('[contenteditable="true"]')
    await editor.getByText('Anna books room 4B').waitFor()
    await editor.getByRole('heading', { name: 'Summary', level: 2 }).waitFor()
    await editor.locator('strong').filter({ hasText: 'Friday' }).waitFor()
    const report = fake.chats().find((chat) => !JSON.stringify(chat).includes('You extract action items'))
    assert.equal(report.model, 'local-model')
    assert.equal((await own.invoke('api_get_meeting_metadata', { meetingId: id })).title, 'Harbour weekly')
    assert.equal(await page.getByTestId('unsaved-dot').count(), 0)

    // Enter after the last item makes the next one; a word typed later is taken back by undo.
    await editor.getByText('Anna books room 4B').click()
    await page.keyboard.press('End')
    await page.keyboard.press('Enter')
    await page.keyboard.type('Bob sends the offer')
    await page.getByTestId('unsaved-dot').waitFor()
    await page.waitForTimeout(800)
    await page.keyboard.type(' typo')
    await editor.getByText('Bob sends the offer typo').waitFor()
    await page.keyboard.press('Control+z')
    await editor.getByText('Bob sends the offer typo').waitFor({ state: 'detached' })
    await page.screenshot({ path: path.join(artifacts, 'meeting-summary-editing.png') })
    await page.getByRole('button', { name: 'Save', exact: true }).click()
    await page.getByText('Changes saved successfully').waitFor()
    const stored = await own.invoke('api_get_summary', { meetingId: id })
    assert.ok(Array.isArray(stored.data.summary_json))
    assert.match(stored.data.markdown, /^\* Bob sends the offer$/m)
    assert.doesNotMatch(stored.data.markdown, /typo/)
    assert.match(stored.data.markdown, /\*\*Friday\*\*/)

    // Opened again, the summary is the editor's own document.
    await page.reload()
    await page.getByTestId('summary-view').and(page.locator('[data-form="blocks"]')).waitFor()
    await editor.getByText('Bob sends the offer').waitFor()
    await editor.getByRole('heading', { name: 'Summary', level: 2 }).waitFor()
    assert.equal(await page.getByTestId('unsaved-dot').count(), 0)
    await page.screenshot({ path: path.join(artifacts, 'meeting-summary.png') })
    assert.deepEqual(problems, [])

    // The saved summary as Markdown, PDF and Word, each downloaded by the browser.
    const exportAs = async (item, extension) => {
      await page.getByRole('button', { name: 'Export' }).click()
      const exported = await downloadOf(page, () => page.getByRole('menuitem', { name: item }).first().click())
      // Named after the meeting's title; the toast names the file once it is handed over.
      assert.equal(exported.name, `${await page.getByTestId('meeting-title').innerText()}.${extension}`)
      await page.getByText(exported.name, { exact: true }).waitFor()
      await page.keyboard.press('Escape')
      return exported.file
    }
    {
      // The file reads on its own: the meeting's title, start and length above the stored summary.
      const markdown = fs.readFileSync(await exportAs(/Markdown/, 'md'), 'utf8')
      const [head, body] = markdown.split('\n\n---\n\n')
      assert.match(head, /^# Harbour weekly\n\n- Date: .+\n- Duration: \d+:\d\d$/)
      assert.equal(body, (await own.invoke('api_get_summary', { meetingId: id })).data.markdown)
      const pdf = await exportAs(/PDF/, 'pdf')
      const pdfText = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' })
      assert.match(pdfText, /Harbour weekly/)
      assert.match(pdfText, /Bob sends the offer/)
      execFileSync('pdftoppm', ['-png', '-r', '60', '-singlefile', pdf, path.join(artifacts, 'meeting-summary-pdf')])
      assert.ok(fs.statSync(path.join(artifacts, 'meeting-summary-pdf.png')).size > 2000)
      const docx = await exportAs(/Word/, 'docx')
      const document = execFileSync('unzip', ['-p', docx, 'word/document.xml'], { encoding: 'utf8' })
      // The heading paragraph, in the Heading 2 style, holds the word itself.
      assert.match(document, /<w:pStyle w:val="Heading2"\/>(?:(?!<\/w:p>).)*<w:t xml:space="preserve">Summary<\/w:t>/)
      // Above it the meeting: its title as the first heading, its facts as list items.
      assert.match(document, /^.*?<w:body><w:p><w:pPr><w:pStyle w:val="Heading1"\/><\/w:pPr><w:r><w:t xml:space="preserve">Harbour weekly<\/w:t>/)
      assert.match(document, /<w:numPr>(?:(?!<\/w:p>).)*<w:t xml:space="preserve">Date: /)
      assert.match(document, /Bob sends the offer/)
      // The document libraries load and run under the window's content policy.
      assert.deepEqual(problems, [])
    }

    // The report's extraction left a task; it is edited and another is added by hand.
    await page.getByRole('tab', { name: 'Tasks' }).click()
    await page.getByTestId('action-item').locator('input[value="Send the offer"]').waitFor()
    // Items keep their order of creation: the extracted one first. Its value changes below, so no filter by it.
    const found = page.getByTestId('action-item').first()
    assert.equal(await found.getByPlaceholder('Owner').inputValue(), 'Bob')
    await found.getByRole('textbox', { name: 'Action item' }).fill('Send the signed offer')
    await found.getByRole('textbox', { name: 'Action item' }).press('Enter')
    await page.getByRole('textbox', { name: 'Add an action item…' }).fill('Book room 4B')
    await page.getByRole('textbox', { name: 'Add an action item…' }).press('Enter')
    await page.getByTestId('action-items-count').filter({ hasText: '2/2' }).waitFor()
    await page.getByTestId('action-item').filter({ has: page.locator('input[value="Send the signed offer"]') }).waitFor()

    // Ticked off on the tasks page, the task stays in its place, struck through, until the list is loaded again.
    await page.goto(`${own.origin}/meetings?tab=tasks`)
    await page.getByRole('radiogroup', { name: 'Owner' }).getByRole('radio', { name: 'Everyone' }).click()
    const row = page.getByTestId('task-row').filter({ hasText: 'Book room 4B' })
    await row.getByRole('checkbox', { name: 'Mark as done' }).click()
    await row.getByRole('checkbox', { name: 'Mark as open', checked: true }).waitFor()
    await row.locator('.line-through').filter({ hasText: 'Book room 4B' }).waitFor()
    const items = await own.invoke('api_get_action_items', { meetingId: id })
    assert.deepEqual(
      items.map((item) => [item.text, item.owner, item.status, item.source]),
      [
        ['Send the signed offer', 'Bob', 'open', 'ai'],
        ['Book room 4B', null, 'done', 'manual'],
      ],
    )
    await page.screenshot({ path: path.join(artifacts, 'meeting-tasks.png') })
    await context.close()
  })

  test('a summary of an earlier version: the slash menu, undo and redo, Save by section, reopened edited', async () => {
    const segment = (i, speaker, text) => ({ id: `o${i}`, text, timestamp: `00:0${i}`, audio_start_time: i, audio_end_time: i + 0.9, speaker })
    const { meeting_id: old } = await own.invoke('api_save_transcript', {
      meetingTitle: 'Old weekly',
      transcripts: [segment(0, 'Anna', 'The budget is fine.'), segment(1, 'Bob', 'We ship on Friday.')],
    })
    // The core keeps a summary only for a meeting it summarised; an earlier version's form is then written over it.
    await own.invoke('api_process_transcript', {
      text: 'Anna: The budget is fine.\nBob: We ship on Friday.',
      model: 'custom-openai',
      modelName: 'local-model',
      meetingId: old,
      chunkSize: 40000,
      overlap: 1000,
      customPrompt: '',
      templateId: 'standard_meeting',
    })
    const deadline = Date.now() + 30_000
    while ((await own.invoke('api_get_summary', { meetingId: old })).status !== 'completed') {
      assert.ok(Date.now() < deadline, 'the summary did not complete')
      await new Promise((resolve) => setTimeout(resolve, 200))
    }
    const block = (id, type, content) => ({ id, type, content, color: 'default' })
    await own.invoke('api_save_meeting_summary', {
      meetingId: old,
      summary: {
        MeetingName: 'Old weekly',
        _section_order: ['decisions', 'agenda'],
        agenda: { title: 'Agenda', blocks: [block('agenda-1', 'text', 'Budget')] },
        decisions: { title: 'Decisions', blocks: [block('decisions-1', 'bullet', 'Ship on Friday')] },
      },
    })
    const context = await browser.newContext({ userAgent: LINUX_UA, viewport: { width: 1300, height: 800 } })
    const page = await context.newPage()
    await page.goto(own.url)
    await page.goto(`${own.origin}/meeting-details?id=${old}`)
    const sections = page.getByTestId('legacy-summary').getByRole('region')
    await sections.first().waitFor()
    assert.deepEqual(await sections.evaluateAll((all) => all.map((section) => section.getAttribute('aria-label'))), ['Decisions', 'Agenda'])

    // "/he" narrows the menu to the headings; Escape takes the typed command away again.
    const budget = page.getByRole('region', { name: 'Agenda' }).getByRole('textbox', { name: 'Summary text' })
    await budget.click()
    await page.keyboard.press('End')
    await page.keyboard.type(' /he')
    const menu = page.getByRole('listbox', { name: 'Block type' })
    assert.deepEqual(await menu.getByRole('option').evaluateAll((all) => all.map((option) => option.textContent)), [
      'H1Heading 1Big section heading',
      'H2Heading 2Medium section heading',
    ])
    await page.screenshot({ path: path.join(artifacts, 'meeting-legacy-slash-menu.png') })
    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'detached' })
    assert.equal(await budget.inputValue(), 'Budget')

    // Each key is a step back and forth.
    await page.keyboard.type(' review')
    await page.keyboard.press('Control+z')
    assert.equal(await budget.inputValue(), 'Budget revie')
    await page.keyboard.press('Control+Shift+z')
    assert.equal(await budget.inputValue(), 'Budget review')
    await page.getByRole('button', { name: 'Save', exact: true }).click()
    await page.getByText('Changes saved successfully').waitFor()
    const stored = await own.invoke('api_get_summary', { meetingId: old })
    const data = typeof stored.data === 'string' ? JSON.parse(stored.data) : stored.data
    assert.deepEqual(data._section_order, ['decisions', 'agenda'])
    // The generation above named the meeting; the stored summary carries the title the page shows.
    assert.equal(data.MeetingName, (await own.invoke('api_get_meeting_metadata', { meetingId: old })).title)
    assert.equal(data.MeetingName, await page.getByTestId('meeting-title').innerText())
    assert.equal(data.agenda.blocks[0].content, 'Budget review')
    assert.equal(data.MeetingNotes, undefined)

    await page.reload()
    await page.getByRole('region', { name: 'Agenda' }).getByRole('textbox', { name: 'Summary text' }).waitFor()
    assert.equal(await page.getByRole('region', { name: 'Agenda' }).getByRole('textbox', { name: 'Summary text' }).inputValue(), 'Budget review')
    await page.screenshot({ path: path.join(artifacts, 'meeting-legacy-summary.png') })
    await context.close()
  })

  test('ask about a meeting and draft its follow-up e-mail; without a transcript neither is offered', async () => {
    const segment = (i, speaker, text) => ({ id: `q${i}`, text, timestamp: `00:0${i}`, audio_start_time: i, audio_end_time: i + 0.9, speaker })
    const { meeting_id: asked } = await own.invoke('api_save_transcript', {
      meetingTitle: 'Supplier call',
      transcripts: [segment(0, 'Anna', 'We ship on Friday.'), segment(1, 'Bob', 'I send the offer by Monday.')],
    })
    const { meeting_id: empty } = await own.invoke('api_save_transcript', { meetingTitle: 'Silent call', transcripts: [] })
    const context = await browser.newContext({ userAgent: LINUX_UA, viewport: { width: 1300, height: 800 } })
    await context.grantPermissions(['clipboard-read', 'clipboard-write'])
    const page = await context.newPage()
    await page.goto(own.url)
    await page.goto(`${own.origin}/meeting-details?id=${asked}`)
    await page.getByRole('tab', { name: 'Transcript 2' }).waitFor()
    const questionsTo = () => fake.chats().filter((chat) => JSON.stringify(chat).includes('You are a meeting assistant'))

    // A starter asks at once; the answer is the model's, its Markdown drawn.
    await page.getByRole('button', { name: 'Ask AI' }).click()
    const sheet = page.getByRole('dialog', { name: 'Ask AI' })
    await sheet.getByRole('button', { name: 'What was decided in this meeting?' }).click()
    await sheet.getByTestId('ask-ai-answer').locator('strong').filter({ hasText: 'ship on Friday' }).waitFor()
    assert.equal(questionsTo().length, 1)
    assert.doesNotMatch(JSON.stringify(questionsTo()[0]), /Previous conversation/)
    assert.match(JSON.stringify(questionsTo()[0]), /We ship on Friday/)

    // The next question carries the first exchange; a failing model is quoted under the apology.
    const field = sheet.getByRole('textbox', { name: 'Ask about this meeting…' })
    await field.fill('Who sends the offer?')
    await field.press('Enter')
    await sheet.getByTestId('ask-ai-answer').nth(1).filter({ hasText: 'Bob sends it by Monday.' }).waitFor()
    assert.match(JSON.stringify(questionsTo()[1]), /Previous conversation:.*What was decided in this meeting\?.*ship on Friday/)
    await field.fill('Is the budget approved?')
    await sheet.getByRole('button', { name: 'Send' }).click()
    const failed = sheet.getByTestId('ask-ai-answer').nth(2)
    await failed.getByText('Sorry, I could not answer that.').waitFor()
    assert.match(await failed.locator('blockquote').innerText(), /model overloaded/)
    await page.screenshot({ path: path.join(artifacts, 'meeting-ask-ai.png') })

    // The conversation outlives a reload of the window.
    await page.reload()
    await page.getByRole('tab', { name: 'Transcript 2' }).waitFor()
    await page.getByRole('button', { name: 'Ask AI' }).click()
    assert.equal(await sheet.getByTestId('ask-ai-question').count(), 3)
    await page.keyboard.press('Escape')
    await sheet.waitFor({ state: 'detached' })

    // The draft fills both fields; Copy puts the body on the clipboard.
    await page.getByRole('button', { name: 'Follow-up email' }).click()
    const dialog = page.getByRole('dialog', { name: 'Follow-up email' })
    const subject = dialog.getByRole('textbox', { name: 'Subject' })
    await subject.waitFor()
    assert.equal(await subject.inputValue(), EMAIL.subject)
    assert.equal(await dialog.getByRole('textbox', { name: 'Message' }).inputValue(), EMAIL.body)
    const drafts = fake.chats().filter((chat) => JSON.stringify(chat).includes('You draft follow-up emails'))
    assert.equal(drafts.length, 1)
    assert.match(JSON.stringify(drafts[0]), /same language as the meeting content/)
    await dialog.getByRole('button', { name: 'Copy' }).click()
    await page.getByText('Email copied to clipboard').waitFor()
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), EMAIL.body)
    await page.screenshot({ path: path.join(artifacts, 'meeting-followup-email.png') })
    await page.keyboard.press('Escape')

    // Without lines the page offers neither; the core refuses both the same way.
    await page.goto(`${own.origin}/meeting-details?id=${empty}`)
    await page.getByTestId('meeting-title').filter({ hasText: 'Silent call' }).waitFor()
    assert.ok(await page.getByRole('button', { name: 'Ask AI' }).isDisabled())
    assert.ok(await page.getByRole('button', { name: 'Follow-up email' }).isDisabled())
    await assert.rejects(own.invoke('api_ask_meeting', { meetingId: empty, question: 'Anything?', history: [], model: 'custom-openai', modelName: 'local-model' }), /Meeting has no transcript/)
    await assert.rejects(own.invoke('api_draft_followup_email', { meetingId: empty, model: 'custom-openai', modelName: 'local-model', language: 'auto' }), /Meeting has no summary or transcript/)
    await context.close()
  })
})

describe('damaged database', () => {
  test('the window shows what failed and where the file is, and the file stays as it was', async () => {
    const home = coreHome()
    const file = path.join(home.dirs.data, 'com.parvolen.app', 'velmorin.sqlite')
    const garbage = Buffer.concat([Buffer.from('SQLite format 3\0'), Buffer.alloc(4080, 0xee)])
    fs.writeFileSync(file, garbage)
    const own = await startCoreIn(executable, home)
    try {
      await own.waitForLog(/Application setup complete/)
      const context = await browser.newContext({ viewport: { width: 1100, height: 700 } })
      const page = await context.newPage()
      await page.goto(own.url)
      const alert = page.getByRole('alert').filter({ hasText: 'The meeting database could not be opened' })
      await alert.waitFor()
      const reason = await page.getByTestId('database-failure').textContent()
      assert.match(reason, /^Failed to initialize database: /)
      assert.ok(reason.includes(`(the file ${file} was left unchanged)`), reason)
      assert.equal(await nav(page).count(), 0, 'the frame stays away while the database is out of reach')
      await page.screenshot({ path: path.join(artifacts, 'database-failure.png') })
      await context.close()
      assert.deepEqual(fs.readFileSync(file), garbage)
    } finally {
      await own.stop()
      home.remove()
    }
  })
})

describe('a core that stops under an open page', () => {
  test('the page says the application stopped, and when it runs again on its port the page works with it', async () => {
    const home = coreHome({ prefix: 'pvln-core-stops-' })
    let own = await startCoreIn(executable, home)
    try {
      await own.waitForLog(/First launch detected/)
      await own.invoke('initialize_fresh_database')
      const port = Number(new URL(own.url).port)
      const pages = []
      for (const [language, stopped, hint] of [
        [null, 'parvolen log has stopped', 'This page reconnects by itself as soon as the application runs again.'],
        ['de', 'parvolen log wurde beendet', 'Diese Seite verbindet sich von selbst wieder, sobald die Anwendung wieder läuft.'],
      ]) {
        const context = await contextIn(browser, language, { viewport: { width: 1100, height: 700 } })
        const page = await context.newPage()
        await page.goto(own.url)
        await hydrated(page)
        pages.push({ context, page, stopped, hint })
      }
      for (const { page, stopped } of pages) assert.equal(await page.getByRole('alert').filter({ hasText: stopped }).count(), 0)

      // Killed as a crash or the system would end it: nothing is said to the page.
      await own.kill()
      for (const { page, stopped, hint } of pages) {
        const notice = page.getByRole('alert').filter({ hasText: stopped })
        await notice.waitFor({ timeout: 15_000 })
        assert.match(await notice.textContent(), new RegExp(hint.replace(/[.]/g, '\\.')))
      }
      await pages[0].page.screenshot({ path: path.join(artifacts, 'core-stopped.png') })

      // The same data, port and token: each page loads anew from the core that runs now and works with it.
      own = await startCoreIn(executable, home, port)
      await own.invoke('api_save_transcript', {
        meetingTitle: 'Nach dem Neustart 再起動',
        transcripts: [{ id: 's0', text: 'Wir sind wieder da.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 2, speaker: 'You' }],
        folderPath: null,
      })
      for (const { page, stopped } of pages) {
        await page.getByRole('alert').filter({ hasText: stopped }).waitFor({ state: 'detached', timeout: 20_000 })
        await hydrated(page)
        await nav(page).getByRole('button', { name: /^(Notes|Notizen)/ }).click()
        await page.getByText('Nach dem Neustart 再起動').first().waitFor({ timeout: 15_000 })
      }
      for (const { context } of pages) await context.close()
    } finally {
      await own.stop()
      home.remove()
    }
  })
})

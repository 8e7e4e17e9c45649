// What a person does in a browser against the headless core, from an empty data folder: edits a title, takes
// files out and brings files in, and signs in without a desktop to open a browser for it.
//   node --test tests/frontend/e2e/browser_actions.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { startAccountHost, startReportModel } from './account_support.mjs'
import { coreHome, startCore, startCoreIn } from './core_process.mjs'
import { artifacts, downloadOf, executable, launchChromium, until } from './e2e_setup.mjs'

let browser

before(async () => {
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
})

// The update check has no network here; every other console error is a fault.
const EXPECTED = [/Failed to check for updates|Update check failed/]

async function openPage(core, route) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true })
  const page = await context.newPage()
  const errors = []
  page.on('console', (message) => {
    if (message.type() === 'error' && !EXPECTED.some((pattern) => pattern.test(message.text()))) errors.push(message.text())
  })
  page.on('pageerror', (error) => errors.push(String(error)))
  await page.goto(core.url)
  await page.goto(`${core.origin}${route}`)
  return { context, page, errors }
}

async function freshCore() {
  const core = await startCore(executable)
  await core.waitForLog(/First launch detected/)
  await core.invoke('initialize_fresh_database')
  return core
}

const segment = (i, speaker, text) => ({ id: `s${i}`, text, timestamp: `00:0${i}`, audio_start_time: i, audio_end_time: i + 0.9, speaker })
const LINES = [
  segment(0, 'You', '来週の金曜日にリリースします。'),
  segment(1, 'Remote', 'Договорились, пятница подходит.'),
  segment(2, 'You', 'Die Übergabe ist am Donnerstag um 14 Uhr.'),
]

describe('a meeting without a summary', () => {
  let core
  let id

  before(async () => {
    core = await freshCore()
    ;({ meeting_id: id } = await core.invoke('api_save_transcript', { meetingTitle: 'Harbour call', transcripts: LINES, folderPath: null }))
  })

  after(async () => {
    await core?.stop()
  })

  test('a title typed on its page is stored as the edit ends and is there after a reload', async () => {
    const { context, page, errors } = await openPage(core, `/meeting-details?id=${id}`)
    const title = page.getByTestId('meeting-title')
    await title.filter({ hasText: 'Harbour call' }).click()
    const field = page.getByRole('textbox', { name: 'Meeting title' })
    await field.press('Control+a')
    await field.pressSequentially('Übergabe — 引き継ぎ 🚢', { delay: 20 })
    await field.press('Enter')
    await page.getByText('Meeting title updated successfully').waitFor()
    await page.reload()
    await title.filter({ hasText: 'Übergabe — 引き継ぎ 🚢' }).waitFor()
    assert.equal((await core.invoke('api_get_meeting_metadata', { meetingId: id })).title, 'Übergabe — 引き継ぎ 🚢')
    // Left by a click elsewhere, the edit is stored as well.
    await title.click()
    await field.press('End')
    await field.pressSequentially(' II', { delay: 20 })
    await page.getByTestId('meeting-date-line').click()
    await page.getByText('Meeting title updated successfully').last().waitFor()
    await page.reload()
    await title.filter({ hasText: 'Übergabe — 引き継ぎ 🚢 II' }).waitFor()
    assert.deepEqual(errors, [])
    await context.close()
  })
})

describe('a meeting in three languages, exported from the browser', () => {
  let core
  let id
  const SUMMARY = [
    '# Übergabe 引き継ぎ',
    '',
    '## 決定事項',
    '- 来週の金曜日にリリースします。',
    '- Договорились, пятница подходит.',
    '- Die Übergabe ist am Donnerstag um 14 Uhr.',
    '',
    '| Кто | Aufgabe |',
    '|---|---|',
    '| Анна | 会場を予約する |',
  ].join('\n')

  let model

  // The report comes from the user's own OpenAI-style endpoint, a loopback fake that writes SUMMARY.
  before(async () => {
    core = await freshCore()
    model = await startReportModel(SUMMARY)
    ;({ meeting_id: id } = await core.invoke('api_save_transcript', { meetingTitle: 'Übergabe 引き継ぎ', transcripts: LINES, folderPath: null }))
    await core.invoke('api_save_custom_openai_config', { endpoint: model.endpoint, apiKey: 'sk-local', model: 'local-model' })
    await core.invoke('api_process_transcript', {
      text: LINES.map((line) => `${line.speaker}: ${line.text}`).join('\n'),
      model: 'custom-openai',
      modelName: 'local-model',
      meetingId: id,
    })
    const deadline = Date.now() + 60_000
    while ((await core.invoke('api_get_summary', { meetingId: id })).status !== 'completed') {
      if (Date.now() > deadline) throw new Error('the report was not written within 60 s')
      await new Promise((resolve) => setTimeout(resolve, 200))
    }
  })

  after(async () => {
    await core?.stop()
    await model?.close()
  })

  test('the PDF, the Markdown and the transcript keep every script; nothing asks the core for a dialog', async () => {
    const { context, page, errors } = await openPage(core, `/meeting-details?id=${id}`)
    await page.getByTestId('meeting-title').filter({ hasText: 'Übergabe 引き継ぎ' }).waitFor()
    const exportWith = async (item) => {
      await page.getByRole('button', { name: 'Export' }).click()
      const exported = await downloadOf(page, () => page.getByRole('menuitem', { name: item }).first().click())
      await page.getByText(exported.name, { exact: true }).waitFor()
      await page.keyboard.press('Escape')
      return exported
    }

    const pdf = await exportWith(/PDF/)
    assert.equal(pdf.name, 'Übergabe 引き継ぎ.pdf')
    const text = execFileSync('pdftotext', [pdf.file, '-'], { encoding: 'utf8' })
    for (const line of ['Übergabe 引き継ぎ', '決定事項', '来週の金曜日にリリースします。', 'Договорились, пятница подходит.', 'Die Übergabe ist am Donnerstag um 14 Uhr.', 'Анна', '会場を予約する'])
      assert.ok(text.includes(line), `the PDF lacks ${line}:\n${text}`)
    assert.doesNotMatch(text, /\?\?/)
    execFileSync('pdftoppm', ['-png', '-r', '60', '-singlefile', pdf.file, path.join(artifacts, 'browser-summary-pdf-scripts')])

    // The Markdown is the editor's own writing of the report: its marks may differ, never its words.
    const markdown = fs.readFileSync((await exportWith(/Markdown/)).file, 'utf8')
    for (const line of ['決定事項', '来週の金曜日にリリースします。', 'Договорились, пятница подходит.', 'Die Übergabe ist am Donnerstag um 14 Uhr.', '会場を予約する'])
      assert.ok(markdown.includes(line), `the Markdown lacks ${line}:\n${markdown}`)

    await page.getByRole('tab', { name: /Transcript/ }).click()
    const transcript = await exportWith(/Plain Text/)
    assert.equal(transcript.name, 'Übergabe 引き継ぎ-transcript.txt')
    const lines = fs.readFileSync(transcript.file, 'utf8').split('\n')
    assert.equal(lines[0], '# Übergabe 引き継ぎ')
    assert.match(lines[2], /^- Date: /)
    assert.deepEqual(lines.slice(3, 6), ['- Duration: 0:02', '- Speakers: You, Remote', '- Segments: 3'])
    assert.deepEqual(lines.slice(-3), ['[0:00] You: 来週の金曜日にリリースします。', '[0:01] Remote: Договорились, пятница подходит.', '[0:02] You: Die Übergabe ist am Donnerstag um 14 Uhr.'])

    assert.deepEqual((await core.shell()).dialogs, [])
    assert.deepEqual(errors, [])
    await context.close()
  })
})

// The sign-in without a desktop: the core asks for a browser that never comes (its launcher only records), so
// the page is where the user finds the address, and the way out.
describe('signing in with no browser to open', () => {
  let account
  let home
  let core

  before(async () => {
    account = await startAccountHost(executable)
    home = coreHome({ prefix: 'pvln-sign-in-e2e-' })
    core = await startCoreIn(executable, home, 0, { ...account.env, PARVOLEN_CREDENTIALS: 'memory', PARVOLEN_LAUNCHER: 'test' })
    await core.waitForLog(/First launch detected/)
    await core.invoke('initialize_fresh_database')
  })

  after(async () => {
    await core?.stop()
    home?.remove()
    await account?.close()
  })

  test('the calendar shows the address and Cancel; after Cancel its button is idle; the address signs in', async () => {
    const { context, page, errors } = await openPage(core, '/calendar')
    const banner = page.getByTestId('calendar-connect-banner')
    await banner.getByRole('button', { name: 'Sign in with parvolen' }).click()
    await banner.getByRole('button', { name: 'Waiting for sign-in…' }).waitFor()
    const address = banner.getByTestId('sign-in-address')
    await address.waitFor()
    const href = await address.getAttribute('href')
    assert.match(href, /\/realms\/parvolen\/protocol\/openid-connect\/auth\?client_id=desktop&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fcallback&/)
    await page.screenshot({ path: path.join(artifacts, 'sign-in-waiting.png') })
    await banner.getByRole('button', { name: 'Cancel' }).click()
    await banner.getByRole('button', { name: 'Sign in with parvolen' }).and(page.locator(':enabled')).waitFor()
    assert.equal(await page.getByTestId('sign-in-address').count(), 0)
    assert.equal(await page.getByText('Connection failed').count(), 0)
    await banner.getByRole('button', { name: 'Sign in with parvolen' }).click()
    // Opened by hand in this browser, the address comes back to the core's loopback callback.
    const [tab] = await Promise.all([context.waitForEvent('page'), banner.getByTestId('sign-in-address').click()])
    await tab.getByRole('heading', { name: 'Signed in to parvolen' }).waitFor()
    await until('the hand-off view', async () => (await core.shell()).webviews['parvolen-handoff'])
    await core.shell({ page: [{ label: 'parvolen-handoff', event: 'navigate', url: 'parvolen-desktop://auth/handoff?done=1' }] })
    await page.getByText('Connected to parvolen!').waitFor({ timeout: 30_000 })
    await page.getByRole('button', { name: 'Not connected' }).waitFor({ state: 'detached' })
    assert.deepEqual(errors, [])
    await context.close()
  })
})

// What a person does in a browser against the headless core, from an empty data folder: edits a title, takes
// files out and brings files in, and signs in without a desktop to open a browser for it.
//   node --test tests/frontend/e2e/browser_actions.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'

import { startCore } from './core_process.mjs'
import { executable, launchChromium } from './e2e_setup.mjs'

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

// Texts that fit the user's set-up, in Chromium against the real headless core from an empty data folder:
// the German meeting page, export menu, meetings feed, recording and AI settings say nothing the English
// pages say but names; a one-line meeting of 11 seconds reads "11 s" and "1 transcript line"; Ask AI says
// who answers.
//   scripts/with-services node --test tests/frontend/e2e/setup_words.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
// Screenshots: $PVLN_ARTIFACTS/setup-words-*.png.
import assert from 'node:assert/strict'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { coreHome, startCoreIn } from './core_process.mjs'
import { artifacts, collectErrors, contextIn, executable, launchChromium, shownLines } from './e2e_setup.mjs'

// Lines both languages share: names of the product, the meeting, its words, devices, formats and models.
const NAMES = [
  /^parvolen( cloud| Cloud)?$/i,
  /^Ctrl\+/,
  /^Navigation$/,
  /^Weekly sync$/,
  /^We agreed on the rollout next week\.$/,
  // The speaker label the core stored with the line.
  /^You$/,
  /^(Markdown|Word|\.md|\.docx|\.pdf|\.txt)$/,
  /^(Monitor of )?Virtual (Microphone|Speaker|Mic Feed)$/,
  /parvolen-log-recordings$/,
  /^(Parakeet|Lightning|Compact|Precision|Ollama|Claude|OpenAI|Groq|OpenRouter|Hindi)$/,
  /^Pyannote 3\.0 \+ WeSpeaker ResNet152$/,
]

let browser
let core
let home
let meetingId

before(async () => {
  browser = await launchChromium()
  home = coreHome({ prefix: 'pvln-setup-words-' })
  core = await startCoreIn(executable, home, 0, { PARVOLEN_UPDATER_ENDPOINTS: 'http://127.0.0.1:1/latest.json' })
  await core.waitForLog(/First launch detected/)
  await core.invoke('initialize_fresh_database')
  const line = { id: 's1', text: 'We agreed on the rollout next week.', timestamp: '10:00:00', audio_start_time: 0, audio_end_time: 11, duration: 11, speaker: 'You' }
  ;({ meeting_id: meetingId } = await core.invoke('api_save_transcript', { meetingTitle: 'Weekly sync', transcripts: [line], folderPath: null }))
})

after(async () => {
  await browser?.close()
  if (process.exitCode) console.error(core?.log())
  await core?.stop()
  home?.remove()
})

async function openPage(language) {
  const context = await contextIn(browser, language, { viewport: { width: 1280, height: 900 } })
  const page = await context.newPage()
  const errors = collectErrors(page)
  await page.goto(core.url)
  return { context, page, errors }
}

// The places of the walk, each with what it gathered: the meeting page and its tabs, the export menu and
// its submenus, Ask AI, a copied transcript, the feed, the recording settings with a switch turned, the AI settings.
async function walk(page, language) {
  const seen = {}
  const gather = async (where) => {
    seen[where] ??= new Set()
    for (const line of await shownLines(page)) seen[where].add(line)
  }
  const settle = () => page.waitForTimeout(1200)

  await page.goto(`${core.origin}/meeting-details?id=${meetingId}`)
  await page.getByTestId('meeting-title').waitFor()
  await settle()
  await gather('meeting page')
  for (const tab of await page.getByRole('tab').all()) {
    await tab.click()
    await settle()
    await gather('meeting page')
  }
  await page.getByRole('tab').first().click()
  await page.getByRole('button', { name: language === 'en' ? 'Ask AI' : 'KI fragen' }).click()
  await page.getByRole('dialog').waitFor()
  await gather('meeting page')
  await page.keyboard.press('Escape')
  await page.getByRole('dialog').waitFor({ state: 'detached' })
  await page.getByRole('button', { name: language === 'en' ? 'Export' : 'Exportieren' }).click()
  await page.getByRole('menu').waitFor()
  await gather('export menu')
  for (const item of await page.locator('[role="menuitem"][aria-haspopup]:not([aria-disabled="true"])').all()) {
    await item.hover()
    await page.waitForTimeout(300)
    await gather('export menu')
  }
  await page.keyboard.press('Escape')
  await page.getByRole('tab').nth(1).click()
  await page.getByRole('button', { name: language === 'en' ? /^Copy/ : /^Kopieren/ }).first().click()
  await settle()
  await gather('meeting page')
  await page.screenshot({ path: path.join(artifacts, `setup-words-meeting-${language}.png`) })

  await page.goto(`${core.origin}/meetings`)
  await page.getByText('Weekly sync').first().waitFor()
  await settle()
  await gather('meetings feed')

  await page.goto(`${core.origin}/settings?section=recording`)
  await page.getByTestId('system-audio-source').waitFor()
  await settle()
  await gather('recording settings')
  const first = page.getByRole('switch').first()
  await first.click()
  await settle()
  await gather('recording settings')
  await first.click()
  await settle()
  await page.screenshot({ path: path.join(artifacts, `setup-words-recording-${language}.png`) })

  await page.goto(`${core.origin}/settings?section=ai`)
  await page.locator('#summary-language').waitFor()
  await settle()
  await gather('AI settings')
  await page.screenshot({ path: path.join(artifacts, `setup-words-ai-${language}.png`), fullPage: true })
  return seen
}

describe('texts that fit the set-up', () => {
  test('the German pages leave nothing in English but names', async () => {
    const walks = {}
    for (const language of ['en', 'de']) {
      const { context, page, errors } = await openPage(language)
      walks[language] = await walk(page, language)
      assert.deepEqual(errors, [], language)
      await context.close()
    }
    for (const [where, german] of Object.entries(walks.de)) {
      const english = walks.en[where]
      const left = [...german].filter((line) => english.has(line) && /[a-z]{2}/.test(line) && !NAMES.some((name) => name.test(line)))
      assert.deepEqual(left, [], where)
    }
    // The walk reached what it compares: the copy toast, the device toast and the diarization texts.
    assert.ok(walks.de['meeting page'].has('Transkript in die Zwischenablage kopiert'))
    assert.ok(walks.de['recording settings'].has('Geräteeinstellungen gespeichert'))
    assert.ok([...walks.de['AI settings']].some((line) => line.startsWith('Die beste Balance aus Sprechertrennung')))
  })

  test('an 11-second meeting of one line is counted and timed as it is', async () => {
    for (const [language, line] of [
      ['en', '1 transcript line'],
      ['de', '1 Transkriptzeile'],
    ]) {
      const { context, page, errors } = await openPage(language)
      await page.goto(`${core.origin}/meeting-details?id=${meetingId}`)
      await page.getByTestId('meeting-date-line').filter({ hasText: /· 11 s$/ }).waitFor()
      await page.getByText(line, { exact: true }).first().waitFor()
      await page.goto(`${core.origin}/meetings`)
      await page.getByText('11 s', { exact: true }).first().waitFor()
      assert.equal(await page.getByText(/^1 min$/).count(), 0)
      assert.deepEqual(errors, [], language)
      await context.close()
    }
  })

  test('Ask AI says who answers', async () => {
    const askTab = async (page) => {
      await page.goto(`${core.origin}/meeting-details?id=${meetingId}`)
      await page.getByRole('button', { name: 'Ask AI' }).click()
    }
    const { context, page, errors } = await openPage('en')
    // Ollama on this machine, the choice of an empty data folder.
    await askTab(page)
    await page.getByText('Answers are generated locally from the transcript and summary.').waitFor()

    const custom = (endpoint) => ({ endpoint, apiKey: null, model: 'team-model', maxTokens: null, temperature: null, topP: null })
    const model = { provider: 'custom-openai', model: 'team-model', whisperModel: 'large-v3-turbo', apiKey: null, ollamaEndpoint: null, authToken: null }
    await core.invoke('api_save_custom_openai_config', custom('https://llm.example.com/v1'))
    await core.invoke('api_save_model_config', model)
    await askTab(page)
    await page.getByText('Answers are generated by llm.example.com from the transcript and summary.').waitFor()
    // The panel slides in over half a second.
    await page.waitForTimeout(700)
    await page.screenshot({ path: path.join(artifacts, 'setup-words-ask-remote.png') })

    await core.invoke('api_save_custom_openai_config', custom('http://127.0.0.1:8080/v1'))
    await askTab(page)
    await page.getByText('Answers are generated locally from the transcript and summary.').waitFor()
    assert.deepEqual(errors, [])
    await context.close()
  })
})

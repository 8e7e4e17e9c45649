// A new user's first run on a machine with no network, in Chromium and in the desktop window under Xvfb,
// against the real executable: every download fails, and the onboarding's way on is a transcription server
// of the user's own (and a language model), typed key by key on the downloads screen, ending in a recording
// transcribed through it. The servers are loopback fakes of the OpenAI wire (an audio upload with the bearer
// key; chat completions): a whisper-server with the random-weight models this repository can make hears
// nothing, so it would transcribe no word.
//   tests/frontend/run_frontend_tests.sh offline <executable>   (a network namespace with only loopback)
// Screenshots: $PVLN_ARTIFACTS/offline-*.png.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { coreHome, startCoreIn } from './core_process.mjs'
import { desktopEnv, startDesktopApp } from './desktop_app.mjs'
import { artifacts, executable, launchChromium, until } from './e2e_setup.mjs'
import { startLlmFake } from './llm_fake.mjs'
import { pulseAvailable, speak, startTranscriptionEndpoint } from './recording_road_support.mjs'

// Only loopback: the download hosts cannot be reached, as on a machine without a network.
function onlyLoopback() {
  const links = execFileSync('ip', ['-o', 'link', 'show'], { encoding: 'utf8' }).trim().split('\n')
  return links.every((line) => /^\d+: lo:/.test(line))
}

const skip = !process.env.PVLN_OFFLINE
  ? 'runs in a network namespace of its own (tests/frontend/run_frontend_tests.sh offline)'
  : !pulseAvailable()
    ? 'needs the private PulseAudio daemon (run under scripts/with-services)'
    : false

const KEY = 'sk-own-3d1f'
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-offline-'))
const homes = []
let browser

before(async () => {
  if (skip) return
  assert.ok(onlyLoopback(), 'the namespace has an interface besides loopback')
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  for (const home of homes) home.remove()
  fs.rmSync(work, { recursive: true, force: true })
})

function newHome(prefix) {
  const home = coreHome({ prefix, onboardingCompleted: false })
  homes.push(home)
  return home
}

// What the onboarding left in the core: the typed servers, not the on-device defaults of the completion.
async function expectOwnServers(invoke, endpoint, llm) {
  assert.equal((await invoke('get_onboarding_status')).completed, true)
  const transcript = await invoke('api_get_transcript_config')
  assert.deepEqual([transcript.provider, transcript.model], ['customEndpoint', 'whisper-1'])
  const custom = await invoke('api_get_custom_transcript_config')
  assert.deepEqual([custom.endpoint, custom.model, custom.api_key], [endpoint.url, 'whisper-1', KEY])
  const summary = await invoke('api_get_model_config')
  assert.deepEqual([summary.provider, summary.model], ['custom-openai', 'local-model'])
  assert.equal((await invoke('api_get_custom_openai_config')).endpoint, llm.baseUrl)
}

describe('onboarding without a network', { skip }, () => {
  test('in the browser: the downloads fail, own servers typed on that screen, a recording transcribed through them', async () => {
    const sentence = 'The offline plan is ready for review.'
    const endpoint = await startTranscriptionEndpoint([sentence], { apiKey: KEY })
    const llm = await startLlmFake()
    const home = newHome('pvln-offline-browser-')
    const core = await startCoreIn(executable, home, 0, { PARVOLEN_UPDATER_ENDPOINTS: 'http://127.0.0.1:1/latest.json' })
    try {
      const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage()
      page.on('pageerror', (error) => console.error('[page]', String(error)))
      await page.goto(core.url)
      await page.getByRole('button', { name: 'Continue without an account' }).click()
      await page.getByRole('heading', { name: 'Setup Overview' }).waitFor()
      await page.getByRole('switch', { name: 'Speaker recognition (107 MB)' }).click()
      await page.getByRole('button', { name: 'Continue', exact: true }).click()
      await page.getByRole('heading', { name: 'Getting things ready' }).waitFor()

      const way = page.getByRole('alert').filter({ hasText: 'The models could not be downloaded' })
      await way.waitFor({ timeout: 60_000 })
      const speakerCard = page.getByRole('region', { name: 'Speaker Recognition' })
      await speakerCard.getByText('Error', { exact: true }).waitFor({ timeout: 60_000 })
      assert.equal(await speakerCard.getByText('Waiting...').count(), 0)
      assert.equal(await page.getByRole('button', { name: 'Continue', exact: true }).isDisabled(), true)
      await page.screenshot({ path: path.join(artifacts, 'offline-downloads-failed.png') })

      await way.getByRole('button', { name: 'Use my own servers' }).click()
      const transcription = page.getByRole('region', { name: 'Transcription server' })
      const url = transcription.getByRole('textbox', { name: 'Endpoint URL' })
      await until('the stored endpoint form being loaded', () => url.isEnabled())
      await url.pressSequentially(endpoint.url, { delay: 20 })
      await transcription.getByRole('textbox', { name: 'Model (optional)' }).pressSequentially('whisper-1', { delay: 20 })
      await transcription.getByLabel('API Key').pressSequentially(KEY, { delay: 20 })
      const summary = page.getByRole('region', { name: 'Language model for summaries (optional)' })
      await summary.getByRole('textbox', { name: 'Endpoint URL' }).pressSequentially(llm.baseUrl, { delay: 20 })
      await summary.getByRole('textbox', { name: 'Model Name' }).pressSequentially('local-model', { delay: 20 })
      await page.getByRole('button', { name: 'Use these servers' }).click()
      await page.getByText('Using your own servers').waitFor()
      await page.screenshot({ path: path.join(artifacts, 'offline-own-servers.png') })
      await page.getByRole('button', { name: 'Continue', exact: true }).click()

      await page.getByRole('navigation', { name: 'Navigation' }).waitFor({ timeout: 30_000 })
      await expectOwnServers(core.invoke, endpoint, llm)

      await page.getByRole('button', { name: /New note/ }).click()
      await page.getByTestId('recording-status-badge').filter({ hasText: /^Recording\d/ }).waitFor({ timeout: 30_000 })
      speak(work, 'offline-browser', sentence)
      await page.getByTestId('live-recording-view').getByTestId('segment-text').filter({ hasText: sentence }).waitFor({ timeout: 45_000 })
      await page.screenshot({ path: path.join(artifacts, 'offline-recording.png') })
      await page.getByRole('button', { name: 'Stop recording' }).click()
      await page.waitForURL(/\/meeting-details\/?\?id=meeting-[0-9a-f-]+&source=recording/, { timeout: 90_000 })
      const meeting = await core.invoke('api_get_meeting', { meetingId: new URL(page.url()).searchParams.get('id') })
      assert.deepEqual(meeting.transcripts.map((row) => row.text), [sentence])
      assert.ok(endpoint.requests.length >= 1 && endpoint.requests.every((request) => request.model === 'whisper-1'))
    } catch (error) {
      console.error(core.log())
      throw error
    } finally {
      await core.stop()
      await endpoint.close()
      await llm.close()
    }
  })

  test('in the desktop window: the same way on, typed with the keyboard, ends in a transcribed recording', async () => {
    const sentence = 'The window road works without a network.'
    const endpoint = await startTranscriptionEndpoint([sentence], { apiKey: KEY })
    const llm = await startLlmFake()
    const home = newHome('pvln-offline-desktop-')
    const desktop = await startDesktopApp(home, {
      ...desktopEnv(home),
      PARVOLEN_CREDENTIALS: 'memory',
      PARVOLEN_LAUNCHER: 'test',
      PARVOLEN_UPDATER_ENDPOINTS: 'http://127.0.0.1:1/latest.json',
    })
    const page = (expression) => desktop.page(expression)
    const invoke = (cmd, args = {}) => page(`window.__PARVOLEN__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`)
    const shows = (text) => page(`document.body.innerText.includes(${JSON.stringify(text)})`).catch(() => false)
    const button = (name, within = 'document') =>
      `Array.from(${within}.querySelectorAll('button')).find((b) => b.textContent.trim() === ${JSON.stringify(name)})`
    const click = async (name, within) => {
      await until(`the button ${name}`, () => page(`!!${button(name, within)} && !${button(name, within)}.disabled`).catch(() => false), 60_000)
      await page(`(${button(name, within)}.click(), true)`)
    }
    const window = () => execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^parvolen log$'], { encoding: 'utf8' }).trim().split('\n')[0]
    // The field is focused in the page, then the keys go to the window one by one, as a person types.
    const type = async (selector, text) => {
      await until(`the field ${selector}`, () => page(`!!document.querySelector(${JSON.stringify(selector)}) && !document.querySelector(${JSON.stringify(selector)}).disabled`).catch(() => false))
      await page(`(document.querySelector(${JSON.stringify(selector)}).focus(), true)`)
      execFileSync('xdotool', ['windowfocus', '--sync', window()])
      execFileSync('xdotool', ['type', '--delay', '40', text])
      await until(`${text} in ${selector}`, () => page(`document.querySelector(${JSON.stringify(selector)}).value`).then((value) => value === text).catch(() => false))
    }
    try {
      await until('the welcome screen', () => shows('Welcome to parvolen log'), 60_000)
      await click('Continue without an account')
      await until('the overview', () => shows('Setup Overview'))
      await page(`(document.getElementById('onboarding-diarization').click(), true)`)
      await click('Continue')
      await until('the failed downloads', () => shows('The models could not be downloaded'), 60_000)
      const speakerCard = `document.querySelector('section[aria-label="Speaker Recognition"]')`
      await until('the speaker card error', () => page(`${speakerCard}?.innerText.includes('Error') && !${speakerCard}.innerText.includes('Waiting...')`).catch(() => false), 60_000)
      execFileSync('import', ['-window', window(), path.join(artifacts, 'offline-desktop-downloads-failed.png')])

      await click('Use my own servers')
      const transcription = 'section[aria-label="Transcription server"]'
      const summary = 'section[aria-label="Language model for summaries (optional)"]'
      await type(`${transcription} input:not([type=password])`, endpoint.url)
      await type(`${transcription} input[placeholder="whisper-large-v3"]`, 'whisper-1')
      await type(`${transcription} input[type=password]`, KEY)
      await type(`${summary} input[placeholder="http://localhost:8000/v1"]`, llm.baseUrl)
      await type(`${summary} input[placeholder="gpt-4, llama-3-70b, etc."]`, 'local-model')
      await click('Use these servers')
      await until('the servers in use', () => shows('Using your own servers'))
      execFileSync('import', ['-window', window(), path.join(artifacts, 'offline-desktop-own-servers.png')])
      await click('Continue')

      await until('the main frame', () => page(`!!document.querySelector('nav[aria-label="Navigation"]')`).catch(() => false), 60_000)
      await expectOwnServers(invoke, endpoint, llm)

      const newNote = `Array.from(document.querySelectorAll('button')).find((b) => b.textContent.includes('New note'))`
      await until('New note', () => page(`!!${newNote}`).catch(() => false))
      await page(`(${newNote}.click(), true)`)
      const badge = `document.querySelector('[data-testid="recording-status-badge"]')?.textContent ?? ''`
      await until('the recording', () => page(badge).then((text) => /^Recording\d/.test(text)).catch(() => false), 30_000)
      speak(work, 'offline-desktop', sentence)
      const rows = `Array.from(document.querySelectorAll('[data-testid="live-recording-view"] [data-testid="segment-text"]')).map((e) => e.textContent)`
      await until('the transcribed sentence', () => page(rows).then((texts) => texts.includes(sentence)).catch(() => false), 45_000)
      execFileSync('import', ['-window', window(), path.join(artifacts, 'offline-desktop-recording.png')])
      await click('Stop recording')
      const meetingId = await until(
        'the meeting page',
        () => page(`location.pathname.startsWith('/meeting-details') ? new URLSearchParams(location.search).get('id') : null`).catch(() => null),
        90_000,
      )
      const meeting = await invoke('api_get_meeting', { meetingId })
      assert.deepEqual(meeting.transcripts.map((row) => row.text), [sentence])
    } catch (error) {
      console.error(desktop.log())
      throw error
    } finally {
      await desktop.kill()
      await endpoint.close()
      await llm.close()
    }
  })
})

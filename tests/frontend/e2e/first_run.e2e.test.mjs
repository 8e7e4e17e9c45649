// A new user's first run, "Setup Required" and the settings, in Chromium against the real headless core:
// the speech models come from the loopback model host, speech is played into the private PulseAudio
// daemon, dialogs are answered through POST /ipc/shell.
//   scripts/with-services node --test tests/frontend/e2e/first_run.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
// Screenshots: $PVLN_ARTIFACTS/first-run-*.png, setup-required-*.png, settings-*.png.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { coreHome, startCoreIn } from './core_process.mjs'
import { artifacts, collectErrors, executable, launchChromium, UPDATE_CHECK_OFFLINE, until } from './e2e_setup.mjs'
import { sha256, startModelHost, startUpdateHost } from './first_run_support.mjs'
import { pulseAvailable, speak, startTranscriptionEndpoint } from './recording_road_support.mjs'

const skip = pulseAvailable()
  ? false
  : process.env.PVLN_REQUIRE_PULSEAUDIO
    ? false
    : 'needs the private PulseAudio daemon (run under scripts/with-services)'

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-first-run-'))
let host
let browser
const cores = []
const homes = []

before(async () => {
  if (skip) return
  // Paced so that the speech card shows its progress on the way (about 800 MB in some 10 s).
  host = await startModelHost(executable, work, { pace: 80_000_000 })
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  for (const core of cores) {
    if (process.exitCode) console.error(core.log())
    await core.stop()
  }
  await host?.close()
  for (const home of homes) home.remove()
  fs.rmSync(work, { recursive: true, force: true })
})

async function startCore({ onboardingCompleted, env = {} }) {
  const home = coreHome({ prefix: 'pvln-first-run-core-', onboardingCompleted })
  homes.push(home)
  const core = await startCoreIn(executable, home, 0, { ...host.env, PARVOLEN_UPDATER_ENDPOINTS: 'http://127.0.0.1:1/latest.json', ...env })
  cores.push(core)
  return { core, home }
}

// A core past the onboarding with an empty database, as the first "Start" leaves it.
async function freshCore(env = {}) {
  const { core } = await startCore({ onboardingCompleted: true, env })
  await core.waitForLog(/First launch detected/)
  await core.invoke('initialize_fresh_database')
  return core
}

async function newPage(core) {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
  page.on('pageerror', (error) => console.error('[page]', String(error)))
  await page.goto(core.url)
  return page
}

const shot = (page, name) => page.screenshot({ path: path.join(artifacts, `${name}.png`) })

async function recordSpeech(page, core, name) {
  await page.getByRole('button', { name: /New note/ }).click()
  await page.getByTestId('recording-status-badge').filter({ hasText: 'Recording' }).waitFor({ timeout: 30_000 })
  speak(work, name, 'Good morning everyone, the first point today is the budget for next year.')
  // The downloaded model is a tiny one with the real interface that hears any speech as "Hallo Welt"; its
  // words reach the page once the speech has ended and its segment has been transcribed.
  await page.getByTestId('live-recording-view').getByTestId('segment-text').filter({ hasText: 'Hallo Welt' }).first().waitFor({ timeout: 60_000 })
  await shot(page, `${name}-live`)
  await page.getByRole('button', { name: 'Stop recording' }).click()
  await page.waitForURL(/\/meeting-details\/?\?id=meeting-[0-9a-f-]+&source=recording/, { timeout: 90_000 })
  const meetingId = new URL(page.url()).searchParams.get('id')
  const meeting = await core.invoke('api_get_meeting', { meetingId })
  assert.equal(meeting.id, meetingId, 'the meeting is saved')
  const texts = meeting.transcripts.map((row) => row.text)
  assert.ok(texts.length >= 1 && texts.every((text) => text === 'Hallo Welt'), JSON.stringify(texts))
  const metadata = await core.invoke('api_get_meeting_metadata', { meetingId })
  assert.ok(fs.existsSync(path.join(metadata.folder_path, 'audio.mp4')), 'the meeting folder holds audio.mp4')
  await shot(page, `${name}-meeting`)
}

describe('first run', { skip }, () => {
  test('from an empty data folder through onboarding to a first recording', async () => {
    const { core } = await startCore({ onboardingCompleted: false })
    const page = await newPage(core)

    await page.getByRole('heading', { name: 'Welcome to parvolen log' }).waitFor()
    await shot(page, 'first-run-welcome')
    await page.getByRole('button', { name: 'Continue without an account' }).click()

    await page.getByRole('heading', { name: 'Setup Overview' }).waitFor()
    await shot(page, 'first-run-overview')
    await page.getByRole('button', { name: 'Continue', exact: true }).click()

    await page.getByRole('heading', { name: 'Getting things ready' }).waitFor()
    const speech = page.getByRole('region', { name: 'Download Transcription Engine' })
    await speech.getByText(/^[1-9]\d?%$/).waitFor({ timeout: 30_000 })
    await speech.getByText(/[1-9]\d*\.\d MB \/ \d+\.\d MB/).waitFor()
    await shot(page, 'first-run-downloading')
    await speech.getByLabel('Done').waitFor({ timeout: 120_000 })
    const continueButton = page.getByRole('button', { name: 'Continue', exact: true })
    await continueButton.waitFor()
    assert.equal(await continueButton.isEnabled(), true)
    // The built-in model host answers 404 for every file; with the built-in downloads in this build the
    // summary card turns into its error box, without them it keeps waiting: either way Continue works.
    const summary = page.getByRole('region', { name: 'Download Summarization Engine' })
    if (await summary.getByText('Download Error').isVisible().catch(() => false)) {
      await summary.getByRole('button', { name: 'Try Again' }).waitFor()
    }
    await shot(page, 'first-run-ready')

    await continueButton.click()
    await page.getByRole('navigation', { name: 'Navigation' }).waitFor({ timeout: 30_000 })
    await shot(page, 'first-run-main-frame')
    assert.equal((await core.invoke('get_onboarding_status')).completed, true)
    // The onboarding made the database itself; nothing here asked for one.
    assert.equal(await core.invoke('check_first_launch'), false)

    await recordSpeech(page, core, 'first-run')
  })
})

describe('Setup Required', { skip }, () => {
  test('without a speech model Start offers the engines; Whisper tiny downloads and then records', async () => {
    const core = await freshCore()
    const page = await newPage(core)
    await page.getByRole('navigation', { name: 'Navigation' }).waitFor()

    await page.getByRole('button', { name: /New note/ }).click()
    const modal = page.getByRole('dialog', { name: 'Setup Required' })
    await modal.waitFor({ timeout: 20_000 })
    for (const engine of [/^Parakeet/, /^Local Whisper/, /^parvolen cloud/, /^Custom endpoint/])
      await modal.getByRole('button', { name: engine }).waitFor()
    await shot(page, 'setup-required')
    await modal.getByRole('button', { name: /^Local Whisper/ }).click()
    // Nothing of Whisper is on disk yet: the engine waits for its model and says so.
    await modal.getByRole('status').filter({ hasText: 'Local Whisper has no downloaded model yet' }).waitFor()
    assert.equal((await core.invoke('api_get_transcript_config')).provider, 'parakeet')
    await modal.getByRole('button', { name: /More models/ }).click()
    const tiny = modal.locator('[data-model="Whisper tiny"]')
    await tiny.getByRole('button', { name: 'Download' }).click()
    await tiny.getByRole('progressbar').waitFor({ timeout: 20_000 })
    await shot(page, 'setup-required-downloading')
    await page.getByText('🚀 Whisper tiny ready!').waitFor({ timeout: 60_000 })
    await modal.waitFor({ state: 'detached', timeout: 10_000 })
    // The modal closes on the choice; the choice's save may still be on its way to the core.
    const stored = async () => {
      const config = await core.invoke('api_get_transcript_config')
      return config.model === 'tiny' && config
    }
    const config = await until('the stored model becoming tiny', stored, 10_000).catch(async () =>
      core.invoke('api_get_transcript_config'),
    )
    assert.deepEqual([config.provider, config.model], ['localWhisper', 'tiny'])

    await page.getByRole('button', { name: /New note/ }).click()
    await page.getByTestId('recording-status-badge').filter({ hasText: 'Recording' }).waitFor({ timeout: 30_000 })
    await shot(page, 'setup-required-recording')
    await page.getByRole('button', { name: 'Stop recording' }).click()
  })
})

// Console errors of a walk, but for the update check, which cannot reach its host here.
const consoleErrors = (page) => collectErrors(page, [UPDATE_CHECK_OFFLINE])

// A person types the address, the model and the key into the form, each key on its own, and saves.
async function typeEndpoint(page, panel, endpoint, key) {
  const card = panel.getByRole('button', { name: /^Custom endpoint/ })
  await card.click()
  const url = panel.getByRole('textbox', { name: 'Endpoint URL' })
  await until('the stored endpoint form being loaded', () => url.isEnabled())
  await url.pressSequentially(endpoint.url, { delay: 20 })
  await panel.getByRole('textbox', { name: 'Model (optional)' }).pressSequentially('whisper-1', { delay: 20 })
  await panel.getByLabel('API Key').pressSequentially(key, { delay: 20 })
  assert.equal(await card.getAttribute('aria-pressed'), 'true', 'the form stays while it is typed into')
  assert.equal(await url.inputValue(), endpoint.url)
  await panel.getByRole('button', { name: 'Save & activate endpoint' }).click()
  await page.getByText('Custom endpoint saved and activated').waitFor()
}

async function recordThroughEndpoint(page, core, endpoint, sentence, name) {
  await page.getByRole('button', { name: /New note/ }).click()
  await page.getByTestId('recording-status-badge').filter({ hasText: /^Recording\d/ }).waitFor({ timeout: 30_000 })
  speak(work, name, sentence)
  await page.getByTestId('live-recording-view').getByTestId('segment-text').filter({ hasText: sentence }).waitFor({ timeout: 45_000 })
  await shot(page, `${name}-live`)
  await page.getByRole('button', { name: 'Stop recording' }).click()
  await page.waitForURL(/\/meeting-details\/?\?id=meeting-[0-9a-f-]+&source=recording/, { timeout: 90_000 })
  const meeting = await core.invoke('api_get_meeting', { meetingId: new URL(page.url()).searchParams.get('id') })
  assert.deepEqual(meeting.transcripts.map((row) => row.text), [sentence])
  assert.ok(endpoint.requests.length >= 1)
  assert.ok(endpoint.requests.every((request) => request.model === 'whisper-1'), JSON.stringify(endpoint.requests))
}

describe('custom transcription endpoint', { skip }, () => {
  const KEY = 'sk-local-7f3a'

  test('typed key by key in Setup Required, saved, and a recording transcribed through it', async () => {
    const sentence = 'The supplier call moves to Friday morning.'
    const endpoint = await startTranscriptionEndpoint([sentence], { apiKey: KEY })
    try {
      const core = await freshCore()
      const page = await newPage(core)
      const errors = consoleErrors(page)
      await page.getByRole('navigation', { name: 'Navigation' }).waitFor()
      await page.getByRole('button', { name: /New note/ }).click()
      const modal = page.getByRole('dialog', { name: 'Setup Required' })
      await modal.waitFor({ timeout: 20_000 })
      await typeEndpoint(page, modal, endpoint, KEY)
      await shot(page, 'endpoint-setup-required-saved')
      assert.deepEqual(
        [await core.invoke('api_get_transcript_config'), await core.invoke('api_get_custom_transcript_config')].map((c) => [c.provider ?? c.endpoint, c.model]),
        [['customEndpoint', 'whisper-1'], [endpoint.url, 'whisper-1']],
      )
      // The save that succeeded closed the dialog.
      await modal.waitFor({ state: 'detached', timeout: 10_000 })
      await recordThroughEndpoint(page, core, endpoint, sentence, 'endpoint-setup-required')
      assert.deepEqual(errors, [])
    } finally {
      await endpoint.close()
    }
  })

  test('typed key by key in the AI models settings, saved, and a recording transcribed through it', async () => {
    const sentence = 'Please send the signed contract by Tuesday.'
    const endpoint = await startTranscriptionEndpoint([sentence], { apiKey: KEY })
    try {
      const core = await freshCore()
      const page = await newPage(core)
      const errors = consoleErrors(page)
      await page.getByRole('button', { name: /^Settings/ }).click()
      await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'AI models' }).click()
      await page.waitForURL(/section=ai/)
      await typeEndpoint(page, page.getByRole('main'), endpoint, KEY)
      assert.equal((await core.invoke('api_get_transcript_config')).provider, 'customEndpoint')
      await shot(page, 'endpoint-settings-saved')
      await page.getByRole('button', { name: 'Back' }).click()
      await recordThroughEndpoint(page, core, endpoint, sentence, 'endpoint-settings')
      // Ollama is not running here; the language-model panel of the same section says so in the console.
      assert.deepEqual(errors.filter((text) => !/^Failed to load Ollama models: /.test(text)), [])
    } finally {
      await endpoint.close()
    }
  })
})

describe('settings', { skip }, () => {
  test('folder, startup, Labs, the palette and a refused update', async () => {
    const updates = await startUpdateHost(work, '99.0.0')
    try {
      const core = await freshCore({ PARVOLEN_UPDATER_ENDPOINTS: updates.manifest })
      await core.invoke('api_save_transcript', {
        meetingTitle: 'Quarterly planning',
        folderPath: null,
        transcripts: [{ id: 's1', text: 'We agreed on the zanzibar rollout next week.', timestamp: '10:00:00', audio_start_time: 0, audio_end_time: 3, duration: 3 }],
      })
      const before = sha256(executable)
      const page = await newPage(core)

      // The update check runs 2 s after the start; the package is signed by a key the build does not trust.
      await page.getByText('Update Available').first().waitFor({ timeout: 20_000 })
      await shot(page, 'settings-update-available')
      await page.getByRole('button', { name: 'View Details' }).click()
      await page.getByRole('button', { name: 'Download & Install' }).click()
      await page.getByRole('dialog').getByText('Update Error').waitFor({ timeout: 30_000 })
      await page.getByRole('dialog').getByText(/signed with a different key/).waitFor()
      await shot(page, 'settings-update-refused')
      assert.equal(sha256(executable), before, 'the executable is untouched')
      assert.equal((await core.shell()).relaunches, 0)
      await page.getByRole('button', { name: 'Close' }).first().click()

      // In a browser no one can answer the core's folder dialog: the page says so and asks for none.
      await page.goto(new URL('/settings?section=general', core.url).href)
      const folder = (await core.invoke('get_recording_preferences')).save_folder
      await page.getByRole('button', { name: 'Choose folder' }).click()
      await page.getByText('Choosing a folder needs the desktop window').waitFor()
      assert.equal((await core.invoke('get_recording_preferences')).save_folder, folder)
      assert.equal((await core.shell()).dialogs.filter((d) => d.type === 'file').length, 0)
      // Nor can it show a folder: Open Folder says so and names the folder instead of opening it on the core's screen.
      await page.getByRole('button', { name: 'Open Folder' }).click()
      await page.getByText('Opening folders needs the desktop window').waitFor()
      await page.getByText(`find it at ${folder}`).waitFor()
      const startup = page.getByRole('switch', { name: 'Startup' })
      await startup.click()
      // The switch shows what the plug-in answers after enabling.
      await page.locator('#settings-startup[aria-checked="true"]').waitFor()
      assert.equal((await core.shell()).autostart, true)
      await shot(page, 'settings-general')

      await page.goto(new URL('/settings?section=labs', core.url).href)
      await page.locator('#beta-importAndRetranscribe[aria-checked="true"]').waitFor()
      await page.getByRole('switch', { name: /Import Audio & Retranscribe/ }).click()
      await page.locator('#beta-importAndRetranscribe[aria-checked="false"]').waitFor()
      await shot(page, 'settings-labs-off')
      // Back in the frame, New note has lost its import menu.
      await page.getByText('Back', { exact: true }).click()
      await page.getByRole('button', { name: /New note/ }).waitFor()
      assert.equal(await page.getByRole('button', { name: 'More options' }).count(), 0)

      await page.keyboard.press('Control+k')
      await page.getByPlaceholder('Search contacts, meetings, inbox, events…').fill('zanzibar')
      await page.getByText('In transcripts').waitFor({ timeout: 10_000 })
      await page.getByText('Quarterly planning').first().waitFor()
      await shot(page, 'settings-palette')
    } finally {
      await updates.close()
    }
  })
})

describe('import', { skip }, () => {
  test('a file picked in the import dialog becomes a meeting with its transcript', async () => {
    const sentence = 'The budget review moves to Thursday afternoon.'
    const endpoint = await startTranscriptionEndpoint([sentence])
    try {
      const core = await freshCore()
      await core.invoke('api_save_custom_transcript_config', { endpoint: endpoint.url, protocol: 'openai' })
      const wav = path.join(work, 'Budget review.wav')
      execFileSync('espeak-ng', ['-s', '150', '-w', wav, sentence])
      const page = await newPage(core)
      await page.getByRole('button', { name: 'More options' }).click()
      await page.getByRole('menuitem', { name: 'Import Audio' }).click()
      // The browser's own picker: the file goes to the core over the bridge.
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Select Audio File' }).click()])
      await chooser.setFiles(wav)
      await page.getByRole('button', { name: 'Choose Different File' }).waitFor()
      assert.equal(await page.getByPlaceholder('Enter meeting title').inputValue(), 'Budget review')
      await shot(page, 'import-chosen')
      await page.getByRole('button', { name: 'Import', exact: true }).click()
      await page.waitForURL(/\/meeting-details\/?\?id=meeting-[0-9a-f-]+/, { timeout: 90_000 })
      const meetingId = new URL(page.url()).searchParams.get('id')
      const meeting = await core.invoke('api_get_meeting', { meetingId })
      assert.equal(meeting.title, 'Budget review')
      assert.deepEqual(meeting.transcripts.map((t) => t.text), [sentence])
      assert.equal(endpoint.requests.length, 1)
      assert.deepEqual((await core.shell()).dialogs, [])
      // The page the import lands on shows what it transcribed.
      await page.getByText(sentence).waitFor({ timeout: 15_000 })
      await shot(page, 'import-meeting')
    } finally {
      await endpoint.close()
    }
  })
})

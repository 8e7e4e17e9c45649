// The record page telling the truth in Chromium against the real headless core: quiet page loads, the
// level meter during speech and silence, the system-audio meter during a tone, the timer across a reload, a
// second recording started right after a save, the header in a window 1100 pixels wide, and the tray around
// a recording. Speech goes into the private PulseAudio daemon's virtual microphone, the tone into its
// virtual speaker:
//   scripts/with-services node --test tests/frontend/e2e/recording_view.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
// Screenshots: $PVLN_ARTIFACTS/record-speech-{light,dark}.png, record-reloaded-{light,dark}.png,
// record-1100-{en,de}.png.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { coreHome, startCore, startCoreIn } from './core_process.mjs'
import { artifacts, collectErrors, contextIn, executable, launchChromium, until, UPDATE_CHECK_OFFLINE } from './e2e_setup.mjs'
import { pulseAvailable, startTranscriptionEndpoint } from './recording_road_support.mjs'

const skipRecording = pulseAvailable()
  ? false
  : process.env.PVLN_REQUIRE_PULSEAUDIO
    ? false
    : 'needs the private PulseAudio daemon (run under scripts/with-services)'

// The badge while recording: "Recording" and the elapsed time ("Not recording" must not match).
const RECORDING = /^Recording\d/

const LONG_SPEECH =
  'We are testing the level meter now. It should rise while this sentence is spoken into the microphone, ' +
  'and it should fall flat again as soon as the speaker stops talking.'

let browser
const speech = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-view-speech-'))

before(async () => {
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  fs.rmSync(speech, { recursive: true, force: true })
})

// The texts of the main tray's menu, as the headless shell holds them.
const trayTexts = async (core) => (await core.shell()).trays['main-tray'].menu.map((entry) => entry.text).filter(Boolean)

// Until the tray's menu begins with `texts`, as the panel would show it.
async function trayOffers(core, page, texts) {
  const deadline = Date.now() + 30_000
  while (!(await trayTexts(core)).join('|').startsWith(texts.join('|'))) {
    if (Date.now() > deadline) throw new Error(`the tray never offered ${texts.join(', ')}: ${(await trayTexts(core)).join(', ')}`)
    await page.waitForTimeout(100)
  }
}

// A page that records every console error and page error.
async function openPage(core, colorScheme = 'light', { width = 1280, language = null } = {}) {
  const context = await contextIn(browser, language, { colorScheme, viewport: { width, height: 800 } })
  const page = await context.newPage()
  const errors = collectErrors(page, [UPDATE_CHECK_OFFLINE])
  let inFlight = 0
  let lastActivity = Date.now()
  page.on('request', (request) => {
    if (request.url().includes('/ipc/invoke')) (inFlight += 1), (lastActivity = Date.now())
  })
  const settled = () => ((inFlight -= 1), (lastActivity = Date.now()))
  page.on('requestfinished', (request) => request.url().includes('/ipc/invoke') && settled())
  page.on('requestfailed', (request) => request.url().includes('/ipc/invoke') && settled())
  await page.goto(core.url)
  // The page's loads are over once no command has been asked or answered for a second.
  const quiet = async () => {
    while (inFlight > 0 || Date.now() - lastActivity < 1000) await page.waitForTimeout(100)
  }
  return { context, page, errors, quiet }
}

// A core of its own in a fresh tree, past its first start-up; removed after the body.
async function withCore(options, body) {
  const core = await startCore(executable, options)
  try {
    await core.waitForLog(/First launch detected/)
    await body(core)
  } finally {
    await core.stop()
  }
}

describe('a page load', () => {
  test('on a fresh data folder logs no console error', () =>
    withCore({ onboardingCompleted: false }, async (core) => {
      const { context, page, errors, quiet } = await openPage(core)
      await page.getByRole('heading', { name: 'parvolen log' }).waitFor()
      await quiet()
      assert.deepEqual(errors, [])
      await context.close()
    }))

  test('on a healthy data folder logs no console error', () =>
    withCore({}, async (core) => {
      await core.invoke('initialize_fresh_database')
      const { context, page, errors, quiet } = await openPage(core)
      await page.getByRole('navigation', { name: 'Navigation' }).locator('[aria-keyshortcuts]').first().waitFor()
      await quiet()
      await page.reload()
      await page.getByRole('navigation', { name: 'Navigation' }).locator('[aria-keyshortcuts]').first().waitFor()
      await quiet()
      assert.deepEqual(errors, [])
      await context.close()
    }))
})

// Plays into the sink whose monitor is the virtual microphone, without blocking the test.
function speakInBackground(name, sentence) {
  const wav = path.join(speech, `${name}.wav`)
  if (!fs.existsSync(wav)) execFileSync('espeak-ng', ['-s', '150', '-w', wav, sentence])
  const player = spawn('paplay', ['--device=pvln_mic_feed', wav], { stdio: 'ignore' })
  return new Promise((resolve) => player.once('exit', resolve))
}

// A meter's tallest bar in pixels, read from the DOM ("input" the microphone, "output" the system audio): the
// bars are the last few seconds, and words come with pauses between them, so the tallest bar tells speech
// from silence where a mean may not.
const meterHeight = (page, side) =>
  page.evaluate((side) => {
    const bars = Array.from(document.querySelectorAll(`[data-testid="audio-level-bars"][data-side="${side}"] > span`))
    return Math.max(0, ...bars.map((bar) => parseFloat(bar.style.height)))
  }, side)

async function highestMeter(page, samples, side = 'input') {
  let highest = 0
  for (let i = 0; i < samples; i += 1) {
    highest = Math.max(highest, await meterHeight(page, side))
    await page.waitForTimeout(200)
  }
  return highest
}

// A tone at half of full scale into the virtual speaker, the default sink, whose monitor is the recording's system audio.
function playToneInBackground(seconds) {
  const wav = path.join(speech, `tone-${seconds}.wav`)
  if (!fs.existsSync(wav))
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-af', 'volume=4', '-ar', '48000', wav])
  const player = spawn('paplay', ['--device=pvln_speaker', wav], { stdio: 'ignore' })
  return new Promise((resolve) => player.once('exit', resolve))
}

// Seconds shown by the header badge ("Recording01:15").
async function badgeSeconds(page) {
  const text = await page.getByTestId('recording-status-badge').textContent()
  const clock = /(?:(\d+):)?(\d+):(\d\d)$/.exec(text ?? '')
  assert.ok(clock, `no elapsed time in ${JSON.stringify(text)}`)
  return Number(clock[1] ?? 0) * 3600 + Number(clock[2]) * 60 + Number(clock[3])
}

async function screenshots(page, name) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme })
    await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, scheme === 'dark')
    await page.screenshot({ path: path.join(artifacts, `${name}-${scheme}.png`) })
  }
  await page.emulateMedia({ colorScheme: 'light' })
}

// A core of the suite's own with a fresh database and the transcription endpoint fake; `core()` is it.
function recordingCore(prefix, sentence) {
  let home
  let core
  let endpoint
  before(async () => {
    if (skipRecording) return
    home = coreHome({ prefix })
    endpoint = await startTranscriptionEndpoint([sentence])
    core = await startCoreIn(executable, home)
    core.recordings = path.join(home.dirs.home, 'Videos', 'parvolen-log-recordings')
    await core.waitForLog(/First launch detected/)
    await core.invoke('initialize_fresh_database')
    await core.invoke('api_save_custom_transcript_config', { endpoint: endpoint.url, model: 'whisper-1' })
    await core.invoke('api_save_transcript_config', { provider: 'customEndpoint', model: 'whisper-1' })
  })
  after(async () => {
    if (core && process.exitCode) console.error(core.log())
    await core?.stop()
    await endpoint?.close()
    home?.remove()
  })
  return () => core
}

const recordingFolders = (core) => (fs.existsSync(core.recordings) ? fs.readdirSync(core.recordings) : [])

// A recording stopped before it has mixed its first 600 ms window has no audio to keep, and its stop says so;
// the system-audio track of a folder not among `earlier` grows a window at a time.
async function untilAudioMixed(core, earlier) {
  await until('a mixed window of audio', () =>
    recordingFolders(core).some((folder) => {
      if (earlier.includes(folder)) return false
      try {
        return fs.statSync(path.join(core.recordings, folder, 'audio_system.wav')).size > 8192
      } catch {
        return false
      }
    }), 60_000)
}

describe('a recording on the record page', { skip: skipRecording }, () => {
  const core = recordingCore('pvln-view-recording-', 'The level meter sentence.')

  test('meter, timer across a reload, and a new recording right after the save', async () => {
    const { context, page } = await openPage(core())
    const nav = page.getByRole('navigation', { name: 'Navigation' })
    await nav.locator('[aria-keyshortcuts]').first().waitFor()
    await page.getByRole('button', { name: /New note/ }).click()
    await page.getByTestId('recording-status-badge').filter({ hasText: RECORDING }).waitFor({ timeout: 20_000 })

    // Silence first, then speech: the bars stand taller while someone speaks.
    const silent = await highestMeter(page, 5)
    const spoken = speakInBackground('meter', LONG_SPEECH)
    await page.waitForTimeout(1500)
    const speaking = await highestMeter(page, 8)
    await screenshots(page, 'record-speech')
    await spoken
    assert.ok(speaking > silent * 2 && speaking > 4, `bars ${speaking}px while speaking, ${silent}px in silence`)
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="transcript-row"]').length >= 1, null, {
      timeout: 45_000,
    })

    // Reload at about 30 s; ten seconds later the clock has gone on from the core's state.
    await page.waitForFunction(() => /00:(3\d|[4-5]\d)$/.test(document.querySelector('[data-testid="recording-status-badge"]')?.textContent ?? ''), null, { timeout: 60_000 })
    await page.reload()
    await page.getByTestId('recording-status-badge').filter({ hasText: RECORDING }).waitFor()
    const afterReload = await badgeSeconds(page)
    await page.waitForTimeout(10_000)
    const later = await badgeSeconds(page)
    assert.ok(afterReload >= 30 && later >= afterReload + 9, `timer ${afterReload} s after the reload, ${later} s ten seconds later`)
    assert.match(await nav.getByRole('button', { name: /Taking notes/ }).textContent(), /0:(39|[45]\d)|1:\d\d/)
    await screenshots(page, 'record-reloaded')

    // Stop: the saved meeting opens at once under its toast. A new note started from there is a recording of
    // its own: it starts with an empty list, and nothing of the last one's save takes its page or its rows.
    await page.getByRole('button', { name: 'Stop recording' }).click()
    await page.waitForURL(/\/meeting-details/, { timeout: 60_000 })
    await page.getByText('Recording saved').first().waitFor()
    await page.getByRole('button', { name: /New note/ }).click()
    await page.getByTestId('recording-status-badge').filter({ hasText: RECORDING }).waitFor({ timeout: 20_000 })
    const rowCount = () => page.getByTestId('transcript-row').count()
    assert.equal(await rowCount(), 0, 'the new recording starts with an empty list')
    await speakInBackground('second', 'This is the second meeting.')
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="transcript-row"]').length >= 1, null, {
      timeout: 45_000,
    })
    await page.waitForTimeout(2500)
    assert.doesNotMatch(page.url(), /meeting-details/)
    assert.ok((await rowCount()) >= 1)
    assert.equal(await core().invoke('is_recording'), true)
    await page.getByRole('button', { name: 'Stop recording' }).click()
    await page.waitForURL(/\/meeting-details/, { timeout: 60_000 })
    await context.close()
  })
})

describe('the system-audio meter on the record page', { skip: skipRecording }, () => {
  const core = recordingCore('pvln-view-system-', 'The system audio sentence.')

  test('rises while a tone plays into the default sink and stays down without it', async (t) => {
    const { context, page } = await openPage(core())
    await page.getByRole('navigation', { name: 'Navigation' }).locator('[aria-keyshortcuts]').first().waitFor()
    await page.getByRole('button', { name: /New note/ }).click()
    await page.getByTestId('recording-status-badge').filter({ hasText: RECORDING }).waitFor({ timeout: 20_000 })
    await page.locator('[data-testid="audio-level-bars"][data-side="output"]').waitFor()

    const silent = await highestMeter(page, 10, 'output')
    const tone = playToneInBackground(5)
    await page.waitForTimeout(1000)
    const playing = await highestMeter(page, 15, 'output')  // three seconds of the tone
    const microphone = await meterHeight(page, 'input')
    await tone
    t.diagnostic(`system bars ${silent}px before the tone, ${playing}px during it; microphone ${microphone}px`)
    assert.ok(playing > silent * 2 && playing > 8, `system bars ${playing}px during the tone, ${silent}px before it`)
    assert.ok(microphone < playing, `the microphone's bars (${microphone}px) stay apart from the system audio`)

    await page.getByRole('button', { name: 'Stop recording' }).click()
    await page.waitForURL(/\/meeting-details/, { timeout: 60_000 })
    await context.close()
  })
})

// A window 1100 pixels wide shows the details column beside a narrow transcript column; the header's
// buttons (copy, language, pause, stop) must stay in that column, in the longer German words too.
describe('the record page in a window 1100 pixels wide', { skip: skipRecording }, () => {
  const core = recordingCore('pvln-view-narrow-', 'The narrow window sentence.')

  for (const [language, newNote, badge, stop] of [
    ['en', /New note/, RECORDING, 'Stop recording'],
    ['de', /Neue Notiz/, /^Aufnahme\d/, 'Aufnahme beenden'],
  ]) {
    test(`the header's buttons stay clear of the details column (${language})`, async () => {
      const { context, page, errors } = await openPage(core(), 'light', { width: 1100, language })
      await page.getByRole('navigation', { name: 'Navigation' }).locator('[aria-keyshortcuts]').first().waitFor()
      await page.getByRole('button', { name: newNote }).click()
      await page.getByTestId('recording-status-badge').filter({ hasText: badge }).waitFor({ timeout: 20_000 })
      // With a line the copy button joins the header: its widest state.
      const spoken = speakInBackground('narrow', 'This is the narrow window.')
      await page.getByTestId('transcript-row').first().waitFor({ timeout: 45_000 })
      await spoken

      const details = await page.getByTestId('recording-details').boundingBox()
      const buttons = page.getByTestId('live-recording-header').getByRole('button')
      assert.ok((await buttons.count()) >= 4, 'copy, language, pause and stop are shown')
      for (const button of await buttons.all()) {
        const box = await button.boundingBox()
        const name = await button.getAttribute('aria-label') ?? await button.textContent()
        assert.ok(box.x + box.width <= details.x, `${name} ends at ${box.x + box.width}px, the details column starts at ${details.x}px`)
      }
      await page.screenshot({ path: path.join(artifacts, `record-1100-${language}.png`) })
      // The click lands on Stop itself, not on what would lie over it.
      await page.getByRole('button', { name: stop }).click({ timeout: 5000 })
      await page.waitForURL(/\/meeting-details/, { timeout: 60_000 })
      assert.deepEqual(errors, [])
      await context.close()
    })
  }
})

// The application menu drives the page: a menu entry navigates it.
describe('the tray and the application menu', { skip: skipRecording }, () => {
  const core = recordingCore('pvln-view-tray-', 'The tray sentence.')

  test('"nav:tasks" from the application menu opens the tasks', async () => {
    const { context, page } = await openPage(core())
    await page.getByRole('navigation', { name: 'Navigation' }).locator('[aria-keyshortcuts]').first().waitFor()

    // The page subscribes to the core's events once its stream is open; a click sent before that reaches no
    // listener, so the click is repeated until the page has moved.
    for (let attempt = 0; attempt < 10; attempt++) {
      await core().shell({ menu_click: 'nav:tasks' })
      const moved = await page
        .waitForURL(/\/meetings\/?\?tab=tasks/, { timeout: 3000 })
        .then(() => true)
        .catch(() => false)
      if (moved) break
    }
    await page.waitForURL(/\/meetings\/?\?tab=tasks/)
    await page.waitForFunction(() => document.title === 'Tasks – parvolen log')

    await context.close()
  })

  test('"toggle_recording" from the tray starts one recording through the record page', async () => {
    const { context, page } = await openPage(core())
    await page.getByRole('navigation', { name: 'Navigation' }).locator('[aria-keyshortcuts]').first().waitFor()
    const shell = () => core().shell()
    const menuOffers = (texts) => trayOffers(core(), page, texts)
    await menuOffers(['Start Recording'])
    const before = (await shell()).windows.main.scripts.length
    const earlier = recordingFolders(core())

    await core().shell({ tray_click: { tray: 'main-tray', item: 'toggle_recording' } })
    await menuOffers(['↻ Starting Recording...'])
    // The desktop window runs what the tray asks of its page; here the headless shell records the scripts
    // and the browser carries them out in their order.
    let scripts = []
    const deadline = Date.now() + 10_000
    while ((scripts = (await shell()).windows.main.scripts.slice(before)).length < 3) {
      if (Date.now() > deadline) throw new Error(`the tray asked the page for ${JSON.stringify(scripts)}`)
      await page.waitForTimeout(50)
    }
    assert.deepEqual(scripts.slice(0, 3), ['window.focus()', "sessionStorage.setItem('autoStartRecording', 'true')", "window.location.assign('/')"])
    for (const script of scripts) await page.evaluate(script).catch(() => {})  // the navigation ends the script's page

    await page.getByTestId('recording-status-badge').filter({ hasText: RECORDING }).waitFor({ timeout: 20_000 })
    await menuOffers(['‖ Pause Recording', '■ Stop Recording'])
    assert.equal(await core().invoke('is_recording'), true)
    const started = () => core().log().match(/Recording started successfully with async-first approach/g)?.length ?? 0
    assert.equal(started(), 1, 'one recording, started by the record page')

    // The same entry while a recording runs stops it.
    await untilAudioMixed(core(), earlier)
    await core().shell({ tray_click: { tray: 'main-tray', item: 'toggle_recording' } })
    await core().waitForLog(/Tray toggle: Stopping recording\.\.\./)
    await menuOffers(['Start Recording'])
    assert.equal(await core().invoke('is_recording'), false)
    await core().waitForLog(/Tray toggle: Recording stopped successfully/)
    assert.equal(started(), 1)
    await context.close()
  })

  // The bar-style race: the menu still offered "Stop Recording" when the page had already stopped.
  test('"Stop Recording" from the tray after the page stopped leaves the tray idle and saves no meeting', async () => {
    const { context, page } = await openPage(core())
    await page.getByRole('navigation', { name: 'Navigation' }).locator('[aria-keyshortcuts]').first().waitFor()
    const shell = () => core().shell()
    const menuOffers = (texts) => trayOffers(core(), page, texts)
    await page.getByRole('button', { name: /New note/ }).click()
    await page.getByTestId('recording-status-badge').filter({ hasText: RECORDING }).waitFor({ timeout: 20_000 })
    await menuOffers(['‖ Pause Recording', '■ Stop Recording'])
    assert.match((await shell()).trays['main-tray'].icon, /tray_icon_recording\.png$/)

    await page.getByRole('button', { name: 'Stop recording' }).click()
    await page.waitForURL(/\/meeting-details/, { timeout: 60_000 })
    const saved = page.url()
    const meetings = (await core().invoke('api_get_meetings')).length

    await core().shell({ tray_click: { tray: 'main-tray', item: 'stop_recording' } })
    await core().waitForLog(/Tray: No recording was active, nothing to stop/)
    await menuOffers(['Start Recording'])
    assert.match((await shell()).trays['main-tray'].icon, /tray_icon\.png$/)
    // Long enough for a page that took the stop for a finished one to save and open a meeting.
    await page.waitForTimeout(3000)
    assert.equal((await core().invoke('api_get_meetings')).length, meetings)
    assert.equal(page.url(), saved)
    assert.doesNotMatch(core().log(), /Tray: Recording stopped successfully/)
    await context.close()
  })
})

// A core of its own: the road's stop from the tray is in its log, which the walks above read.
describe('the tray road', { skip: skipRecording }, () => {
  const core = recordingCore('pvln-view-tray-road-', 'The tray sentence.')

  // The whole road from the tray: what the tray asks of the page (the desktop window runs it; here the walk
  // does, as the headless shell records it), then pause, resume and stop from the tray alone.
  test('Start, Pause, Resume and Stop from the tray save one meeting', async () => {
    const { context, page, errors } = await openPage(core())
    await page.getByRole('navigation', { name: 'Navigation' }).locator('[aria-keyshortcuts]').first().waitFor()
    const shell = () => core().shell()
    const menuOffers = (texts) => trayOffers(core(), page, texts)
    const badge = page.getByTestId('recording-status-badge')
    const meetings = (await core().invoke('api_get_meetings')).length
    await menuOffers(['Start Recording'])

    const before = (await shell()).windows.main.scripts.length
    await core().shell({ tray_click: { tray: 'main-tray', item: 'toggle_recording' } })
    const asked = await until('the tray asking the page to start', async () => {
      const scripts = (await shell()).windows.main.scripts.slice(before)
      return scripts.length >= 3 && scripts
    })
    for (const script of asked) await page.evaluate(script).catch(() => {}) // the navigation ends the script's page
    await badge.filter({ hasText: RECORDING }).waitFor({ timeout: 20_000 })
    await menuOffers(['‖ Pause Recording', '■ Stop Recording'])
    await speakInBackground('tray-road', 'The tray sentence.')

    await core().shell({ tray_click: { tray: 'main-tray', item: 'pause_recording' } })
    await menuOffers(['▶ Resume Recording', '■ Stop Recording'])
    await badge.filter({ hasText: /^Paused/ }).waitFor({ timeout: 10_000 })
    const paused = await badgeSeconds(page)
    await page.waitForTimeout(2500)
    assert.equal(await badgeSeconds(page), paused, 'the clock stands while paused')

    await core().shell({ tray_click: { tray: 'main-tray', item: 'resume_recording' } })
    await menuOffers(['‖ Pause Recording', '■ Stop Recording'])
    await badge.filter({ hasText: RECORDING }).waitFor({ timeout: 10_000 })
    await page.waitForTimeout(1500)

    await core().shell({ tray_click: { tray: 'main-tray', item: 'stop_recording' } })
    await page.waitForURL(/\/meeting-details\/?\?id=.*source=recording/, { timeout: 90_000 })
    await menuOffers(['Start Recording'])
    const saved = await core().invoke('api_get_meetings')
    assert.equal(saved.length, meetings + 1, 'one meeting for the road')
    const id = new URL(page.url()).searchParams.get('id')
    const meeting = await core().invoke('api_get_meeting', { meetingId: id })
    assert.ok(meeting.transcripts.some((row) => row.text === 'The tray sentence.'), JSON.stringify(meeting.transcripts))
    assert.equal(await core().invoke('is_recording'), false)
    assert.deepEqual(errors, [])
    await context.close()
  })
})

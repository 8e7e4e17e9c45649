// The recording road in Chromium against the real headless core, with speech played into the private
// PulseAudio daemon and a loopback transcription endpoint:
//   scripts/with-services node --test tests/frontend/e2e/recording_road.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
// Screenshots: $PVLN_ARTIFACTS/recording-live.png, recording-saved-meeting.png, recording-recovery.png.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { coreHome, startCoreIn } from './core_process.mjs'
import { artifacts, executable, launchChromium } from './e2e_setup.mjs'
import { freePort, pulseAvailable, speak, startTranscriptionEndpoint } from './recording_road_support.mjs'

const SENTENCES = [
  'The first point is the budget.',
  'The second point is the launch date.',
  'The third point is who writes the notes.',
  'This recording is cut short.',
]
const SEGMENT_WAIT_MS = 45_000

// Inside scripts/with-services the daemon must be there; outside it the road cannot run.
const skip = pulseAvailable()
  ? false
  : process.env.PVLN_REQUIRE_PULSEAUDIO
    ? false
    : 'needs the private PulseAudio daemon (run under scripts/with-services)'

let home
let port
let endpoint
let core
let browser
let context
const speech = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-road-speech-'))

async function startCore() {
  core = await startCoreIn(executable, home, port)
  return core
}

before(async () => {
  if (skip) return
  home = coreHome({ prefix: 'pvln-recording-road-' })
  port = await freePort()
  endpoint = await startTranscriptionEndpoint(SENTENCES)
  await startCore()
  // A first start waits for the interface's choice of database; the road takes a fresh one.
  await core.waitForLog(/First launch detected/)
  await core.invoke('initialize_fresh_database')
  await core.invoke('api_save_custom_transcript_config', { endpoint: endpoint.url, model: 'whisper-1' })
  await core.invoke('api_save_transcript_config', { provider: 'customEndpoint', model: 'whisper-1' })
  browser = await launchChromium()
  // One profile for the whole road: the recovery copy lives in its browser database.
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
})

after(async () => {
  await browser?.close()
  if (core && process.exitCode) console.error(core.log())
  await core?.stop()
  await endpoint?.close()
  home?.remove()
  fs.rmSync(speech, { recursive: true, force: true })
})

async function openRecordPage() {
  const page = await context.newPage()
  page.on('pageerror', (error) => console.error('[page]', String(error)))
  await page.goto(core.url)
  await page.getByRole('navigation', { name: 'Navigation' }).locator('[aria-keyshortcuts]').first().waitFor()
  return page
}

const mediaSeconds = (file) =>
  Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).toString())

const rowTexts = (page) => page.getByTestId('live-recording-view').getByTestId('segment-text').allTextContents()

async function waitForRows(page, count) {
  await page.waitForFunction(
    (n) => document.querySelectorAll('[data-testid="live-recording-view"] [data-testid="transcript-row"]').length >= n,
    count,
    { timeout: SEGMENT_WAIT_MS },
  )
  // The newest row is revealed progressively; wait until it shows its whole text.
  await page.waitForTimeout(1000)
}

async function startRecording(page) {
  await page.getByRole('button', { name: /New note/ }).click()
  await page.getByTestId('recording-status-badge').filter({ hasText: /^Recording\d/ }).waitFor({ timeout: 20_000 })
}

describe('recording road', { skip }, () => {
  test('record, follow the live transcript, reload, stop and open the saved meeting', async () => {
    const page = await openRecordPage()
    await startRecording(page)
    assert.equal(await core.invoke('is_recording'), true)

    for (let i = 0; i < 3; i += 1) {
      speak(speech, `s${i}`, SENTENCES[i])
      await waitForRows(page, i + 1)
    }
    assert.deepEqual(await rowTexts(page), SENTENCES.slice(0, 3))
    // Each row came from one multipart upload to the endpoint (it refuses anything else).
    assert.equal(endpoint.requests.length, 3)
    await page.screenshot({ path: path.join(artifacts, 'recording-live.png') })

    await page.reload()
    await waitForRows(page, 3)
    assert.deepEqual(await rowTexts(page), SENTENCES.slice(0, 3))

    await page.getByRole('button', { name: 'Stop recording' }).click()
    await page.waitForURL(/\/meeting-details\/?\?id=meeting-[0-9a-f-]+&source=recording/, { timeout: 60_000 })
    const meetingId = new URL(page.url()).searchParams.get('id')
    const meeting = await core.invoke('api_get_meeting', { meetingId })
    assert.deepEqual(
      meeting.transcripts.map((row) => row.text),
      SENTENCES.slice(0, 3),
    )
    assert.ok(meeting.transcripts.every((row) => row.speaker === 'You'))

    // The saved meeting plays its own recording: by the media address alone, never through a command.
    const media = new Set()
    const invoked = []
    page.on('request', (request) => {
      if (request.url().includes('/media/audio')) media.add(request.url())
      if (request.url().endsWith('/ipc/invoke')) invoked.push(JSON.parse(request.postData() ?? '{}').cmd)
    })
    const player = page.getByRole('group', { name: 'Audio player' })
    await player.getByRole('button', { name: 'Play' }).click()
    await player.getByRole('button', { name: 'Pause' }).waitFor()
    await page.waitForFunction(() => !['0:00', undefined].includes(document.querySelector('[data-testid="audio-current"]')?.textContent))
    assert.notEqual(await player.getByTestId('audio-duration').textContent(), '0:00')
    assert.equal(media.size, 1)
    assert.ok(!invoked.includes('read_audio_file'))
    await player.getByRole('button', { name: 'Pause' }).click()
    await page.screenshot({ path: path.join(artifacts, 'recording-saved-meeting.png') })
    await page.close()
  })

  test('a core killed mid-recording offers the meeting for recovery at the next start', async () => {
    const page = await openRecordPage()
    await startRecording(page)
    speak(speech, 's3', SENTENCES[3])
    await waitForRows(page, 1)
    assert.deepEqual(await rowTexts(page), [SENTENCES[3]])
    await core.kill()
    await page.close()

    await startCore()
    await core.waitForLog(/Database initialized successfully/)
    // A new tab: the interrupted tab's session (with its running-meeting mark) is gone, as after a restart.
    const fresh = await openRecordPage()
    const dialog = fresh.getByRole('dialog', { name: 'Recover Interrupted Meetings' })
    await dialog.waitFor({ timeout: 20_000 })
    await dialog.getByTestId('recovery-preview').getByText(SENTENCES[3]).waitFor()
    await fresh.screenshot({ path: path.join(artifacts, 'recording-recovery.png') })

    await dialog.getByRole('button', { name: 'Recover' }).click()
    await fresh.waitForURL(/\/meeting-details\/?\?id=meeting-/, { timeout: 20_000 })
    const meetingId = new URL(fresh.url()).searchParams.get('id')
    const meeting = await core.invoke('api_get_meeting', { meetingId })
    assert.deepEqual(
      meeting.transcripts.map((row) => [row.text, row.speaker]),
      [[SENTENCES[3], 'You']],
    )
    // The audio recorded before the kill, short of a checkpoint, comes back with both tracks, and the
    // recovered meeting plays it.
    const { folder_path: folder } = await core.invoke('api_get_meeting_metadata', { meetingId })
    const tracks = ['audio.mp4', 'audio_system.wav'].map((name) => mediaSeconds(path.join(folder, name)))
    assert.ok(tracks.every((seconds) => seconds > 2), `tracks last ${tracks} s`)
    assert.ok(Math.abs(tracks[0] - tracks[1]) < 1, `tracks last ${tracks} s`)
    const player = fresh.getByRole('group', { name: 'Audio player' })
    await player.getByRole('button', { name: 'Play' }).click()
    await player.getByRole('button', { name: 'Pause' }).waitFor()
    await fresh.waitForFunction(() => !['0:00', undefined].includes(document.querySelector('[data-testid="audio-duration"]')?.textContent))
    await player.getByRole('button', { name: 'Pause' }).click()
  })
})

// A recording whose engine is slower than the speech, in Chromium against the real headless core: speech with
// pauses plays into the private PulseAudio microphone for the length asked, the record page is read every few
// seconds (what its backlog line says, how many rows it shows), then Stop, and the page is read while the
// stop works off the backlog until the saved meeting opens. Prints both series and writes screenshots.
//   scripts/with-services node bench/live_backlog/walk.mjs [minutes (10)] [size (medium)]
//   PVLN_EXECUTABLE (build/bin/parvolen-log), PVLN_MODEL_WRITER (pvln_bench_write_whisper_model beside it),
//   PVLN_ARTIFACTS (screenshots; build/live-backlog)
// The model is a random-weight one of the size's shape that runs the whole temperature fallback on every
// window of several segments: slower than the speech here, as a large model is on a small machine.
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'

import { coreHome, startCoreIn } from '../../tests/frontend/e2e/core_process.mjs'
import { executable, launchChromium } from '../../tests/frontend/e2e/e2e_setup.mjs'
import { pulseAvailable } from '../../tests/frontend/e2e/recording_road_support.mjs'

const minutes = Number(process.argv[2] ?? 10)
const size = process.argv[3] ?? 'medium'
const build = path.dirname(path.dirname(executable))
const writer = process.env.PVLN_MODEL_WRITER ?? path.join(build, 'bench/whisper_engine/pvln_bench_write_whisper_model')
const artifacts = process.env.PVLN_ARTIFACTS ?? path.join(build, 'live-backlog')
const jfk = path.join(build, 'test-resources/jfk.wav')
fs.mkdirSync(artifacts, { recursive: true })
if (!pulseAvailable()) {
  console.error('needs the private PulseAudio daemon: run under scripts/with-services')
  process.exit(1)
}

const home = coreHome({ prefix: 'pvln-live-backlog-' })
const models = path.join(home.dirs.data, 'com.parvolen.app', 'models')
fs.mkdirSync(models, { recursive: true })
const model = `slow-${size}`
execFileSync(writer, [path.join(models, `ggml-${model}.bin`), size, '1', 'plain'])

// Speech with pauses: jfk.wav cut into pieces of 2-8 s with 1-4 s of silence between them.
const speech = path.join(home.root, 'speech.wav')
execFileSync('python3', ['-c', `
import random, sys, wave
with wave.open(sys.argv[1]) as w: voice = w.readframes(w.getnframes())
rng, total = random.Random(8), int(float(sys.argv[3]) * 60 * 16000)
with wave.open(sys.argv[2], 'wb') as o:
    o.setnchannels(1); o.setsampwidth(2); o.setframerate(16000); n = 0
    while n < total:
        length = int(rng.uniform(2, 8) * 16000); start = rng.randrange(0, len(voice) // 2 - length)
        for chunk in (voice[2 * start:2 * (start + length)], b'\\0\\0' * int(rng.uniform(1, 4) * 16000)):
            k = min(len(chunk) // 2, total - n); o.writeframes(chunk[:2 * k]); n += k
`, jfk, speech, String(minutes)])

const core = await startCoreIn(executable, home)
const browser = await launchChromium()
const clock = (since) => ((Date.now() - since) / 1000).toFixed(0).padStart(4)
try {
  await core.waitForLog(/First launch detected/)
  await core.invoke('initialize_fresh_database')
  await core.invoke('api_save_transcript_config', { provider: 'localWhisper', model })
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
  await page.goto(core.url)
  await page.getByRole('button', { name: /New note/ }).click()
  await page.getByTestId('recording-status-badge').filter({ hasText: /^Recording\d/ }).waitFor({ timeout: 120_000 })
  const began = Date.now()
  const player = spawn('paplay', ['--device=pvln_mic_feed', speech], { stdio: 'ignore' })
  const played = new Promise((resolve) => player.once('exit', resolve))
  const read = async () => ({
    backlog: ((await page.getByTestId('transcription-backlog').allTextContents())[0] ?? '').trim(),
    rows: await page.getByTestId('live-recording-view').getByTestId('transcript-row').count(),
  })
  console.log(`recording ${minutes} min with the random-weight ${size}-size model (slower than the speech)`)
  console.log('   s  rows  the page says')
  let shot = false
  for (let done = false; !done; ) {
    done = await Promise.race([played.then(() => true), new Promise((r) => setTimeout(() => r(false), 15_000))])
    const now = await read()
    console.log(`${clock(began)}  ${String(now.rows).padStart(4)}  ${now.backlog}`)
    if (!shot && /behind/.test(now.backlog) && Date.now() - began > (minutes * 60_000) / 2) {
      await page.screenshot({ path: path.join(artifacts, 'live-backlog-behind.png') })
      shot = true
    }
  }
  const stopped = Date.now()
  await page.getByRole('button', { name: 'Stop recording' }).click()
  console.log('stop: s  rows  the page says')
  let stopShot = false
  while (!/meeting-details/.test(page.url())) {
    const now = await read()
    console.log(`  ${clock(stopped)}  ${String(now.rows).padStart(4)}  ${now.backlog}`)
    if (!stopShot && /remaining/.test(now.backlog)) {
      await page.screenshot({ path: path.join(artifacts, 'live-backlog-stop.png') })
      stopShot = true
    }
    await Promise.race([page.waitForURL(/meeting-details/, { timeout: 5_000 }).catch(() => {}), new Promise((r) => setTimeout(r, 5_000))])
  }
  const meetingId = new URL(page.url()).searchParams.get('id')
  const meeting = await core.invoke('api_get_meeting', { meetingId })
  console.log(`saved meeting ${meetingId}: ${meeting.transcripts.length} rows, ${clock(stopped).trim()} s after Stop`)
  await page.screenshot({ path: path.join(artifacts, 'live-backlog-saved.png') })
} finally {
  await browser.close()
  await core.stop()
  if (!process.env.PVLN_KEEP) home.remove()
}

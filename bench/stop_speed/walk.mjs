// How long a person waits after Stop, in Chromium against the real headless core with a loopback transcription
// endpoint that answers at once: from the click to the last transcript row, to "Recording saved" and to the
// saved meeting's page, beside what the core spends (its stop command, and the merge of the audio alone).
//   scripts/with-services node bench/stop_speed/walk.mjs [minutes ... (1 60)]
//   PVLN_EXECUTABLE (build/bin/parvolen-log), BENCH_STOP_RUNS (runs per length; 3 up to 10 minutes, else 1),
//   BENCH_STOP_SPEED (how many times real time the long recordings play; 15)
// Recordings of up to 10 minutes are speech played in real time into the private PulseAudio microphone, ending
// with a word in its last second. Longer ones are made faster than real time: the core records from file-backed
// devices (speech with pauses on the microphone, silence as the system audio) played BENCH_STOP_SPEED times as
// fast, so an hour's checkpoints, audio and transcript rows are there after a few minutes; what the clock of
// the recording says (its length in metadata.json) is then that much shorter, and the saver, encoding each
// checkpoint while fifteen times as much audio arrives, may still have some queued at the stop (the catch-up
// column), which a recording in real time does not.
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { coreHome, startCoreIn } from '../../tests/frontend/e2e/core_process.mjs'
import { executable, launchChromium } from '../../tests/frontend/e2e/e2e_setup.mjs'
import { pulseAvailable, startTranscriptionEndpoint } from '../../tests/frontend/e2e/recording_road_support.mjs'

const lengths = (process.argv.length > 2 ? process.argv.slice(2) : ['1', '60']).map(Number)
const speed = Number(process.env.BENCH_STOP_SPEED ?? 15)
const REALTIME_LIMIT_MINUTES = 10
const LAST_WORD_MS = 600
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const jfk = [
  path.join(path.dirname(path.dirname(executable)), 'test-resources/jfk.wav'),
  path.join(repo, 'deps/node_modules/nodejs-whisper/cpp/whisper.cpp/bindings/go/samples/jfk.wav'),
].find((file) => fs.existsSync(file))
if (lengths.some((minutes) => minutes <= REALTIME_LIMIT_MINUTES) && !pulseAvailable()) {
  console.error('needs the private PulseAudio daemon: run under scripts/with-services')
  process.exit(1)
}

// Speech with pauses as a 16 kHz WAV: jfk.wav cut into pieces of 2-8 s with 1-4 s of silence between them,
// the last piece ending with the file, so a word is said in the recording's last second.
function speechFile(file, seconds) {
  execFileSync('python3', ['-c', `
import array, random, sys, wave
with wave.open(sys.argv[1]) as w: voice = array.array('h', w.readframes(w.getnframes()))
rng, total = random.Random(56), int(float(sys.argv[3]) * 16000)
loud = lambda part: sum(x * x for x in part) / max(1, len(part))
average = loud(voice)
pieces, n = [], 0
while n < total:
    pause, length = int(rng.uniform(1, 4) * 16000), int(rng.uniform(2, 8) * 16000)
    start = rng.randrange(0, len(voice) - length)
    # The last piece ends in a word, not in one of the pauses of the speech.
    while n + pause + length >= total and loud(voice[start + length - 4800:start + length]) < average:
        start = rng.randrange(0, len(voice) - length)
    pieces += [array.array('h', bytes(2 * pause)), voice[start:start + length]]
    n += pause + length
audio = b''.join(piece.tobytes() for piece in pieces)[-2 * total:]
with wave.open(sys.argv[2], 'wb') as o:
    o.setnchannels(1); o.setsampwidth(2); o.setframerate(16000); o.writeframes(audio)
`, jfk, file, String(seconds)])
}

function silenceFile(file, seconds) {
  execFileSync('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', file, 'trim', '0', String(seconds)])
}

// Marks in the page's own clock: the click on Stop, every change of the live row count after it, the
// "Recording saved" toast and the saved meeting's page with its date line.
function pageMarks() {
  const marks = {}
  window.__stopMarks = marks
  const rows = () => document.querySelectorAll('[data-testid="live-recording-view"] [data-testid="transcript-row"]').length
  document.addEventListener(
    'click',
    (event) => {
      const button = event.target instanceof Element ? event.target.closest('button') : null
      if (!button || !/Stop recording/.test(button.textContent ?? '') || marks.stop) return
      marks.stop = Date.now()
      marks.rowsAtStop = rows()
      marks.rows = marks.rowsAtStop
      marks.lastRow = marks.stop
    },
    true,
  )
  new MutationObserver(() => {
    if (!marks.stop) return
    const now = Date.now()
    const onMeeting = location.pathname.startsWith('/meeting-details')
    if (!onMeeting) {
      const count = rows()
      if (count > marks.rows) {
        marks.rows = count
        marks.lastRow = now
      }
    }
    if (!marks.saved && [...document.querySelectorAll('[data-sonner-toast]')].some((t) => /Recording saved/.test(t.textContent ?? '')))
      marks.saved = now
    if (!marks.page && onMeeting && document.querySelector('[data-testid="meeting-date-line"]')) marks.page = now
  }).observe(document, { subtree: true, childList: true, characterData: true })
}

// Instants of the core's log lines (UTC, microseconds) from `since` on, by the first line matching each pattern.
function coreMarks(log, since, patterns) {
  const found = {}
  for (const line of log.split('\n')) {
    const at = Date.parse(line.slice(0, 27))
    if (!(at >= since - 5)) continue
    for (const [name, pattern] of Object.entries(patterns)) if (!(name in found) && pattern.test(line)) found[name] = at
  }
  return found
}

const CORE_LINES = {
  command: /Attempting to stop recording\.\.\./,
  drained: /transcription chunks processed|Transcription finished;|Transcription timeout/,
  saverStopping: /Stopping recording saver/,
  saverCaughtUp: /Recording saver accumulation task ended/,
  mergeBegan: /Finalizing incremental recording\.\.\./,
  mergeEnded: /Finalized recording: /,
  stopped: /Recording stopped successfully with ZERO|Recording stopped;|Recording stopped, but/,
}

async function recordAndStop({ minutes, live, page, core, speechPath, runIndex }) {
  const answered = new Promise((resolve) => {
    const onResponse = (response) => {
      const request = response.request()
      if (!request.url().endsWith('/ipc/invoke') || JSON.parse(request.postData() ?? '{}').cmd !== 'stop_recording') return
      page.off('response', onResponse)
      resolve(Date.now())
    }
    page.on('response', onResponse)
  })
  await page.goto(core.url)
  await page.getByRole('button', { name: /New note/ }).click()
  await page.getByTestId('recording-status-badge').filter({ hasText: /^Recording\d/ }).waitFor({ timeout: 120_000 })
  // Stop is pressed while the last word is still being said.
  const player = live ? spawn('paplay', ['--device=pvln_mic_feed', speechPath], { stdio: 'ignore' }) : null
  await new Promise((resolve) => setTimeout(resolve, live ? minutes * 60_000 - LAST_WORD_MS : (minutes * 60_000) / speed))
  await page.getByRole('button', { name: 'Stop recording' }).click()
  player?.kill()
  await page.waitForURL(/meeting-details/, { timeout: 15 * 60_000 })
  await page.getByTestId('meeting-date-line').waitFor({ timeout: 60_000 })
  const marks = await page.evaluate(() => window.__stopMarks)
  const answer = await answered
  const meetingId = new URL(page.url()).searchParams.get('id')
  const meeting = await core.invoke('api_get_meeting', { meetingId })
  const inCore = coreMarks(core.log(), marks.stop, CORE_LINES)
  const seconds = (at) => (typeof at === 'number' ? ((at - marks.stop) / 1000).toFixed(2) : '-')
  // The saver may have taken in its last block before the stop asked it to end: no wait then.
  const span = (from, to) => (from && to ? (Math.max(0, to - from) / 1000).toFixed(2) : '-')
  const merge = span(inCore.mergeBegan, inCore.mergeEnded)
  const lastRow = Math.max(marks.lastRow, marks.stop)
  const after = (at) => (typeof at === 'number' ? ((at - lastRow) / 1000).toFixed(2) : '-')
  return [
    `${minutes} min #${runIndex + 1}`,
    String(meeting.transcripts.length),
    seconds(answer),
    span(inCore.saverStopping, inCore.saverCaughtUp),
    merge,
    seconds(inCore.stopped),
    seconds(marks.lastRow > marks.stop ? marks.lastRow : undefined),
    seconds(marks.saved),
    seconds(marks.page),
    after(marks.saved),
    after(marks.page),
  ]
}

const header = ['recording', 'rows', 'answer', 'catch-up', 'merge', 'core done', 'last row', 'saved', 'page', 'row→saved', 'row→page']
console.log('seconds after the click on Stop: the stop command\'s answer; how long the saver took to take in the audio')
console.log('still queued for it (catch-up) and the merge of the audio alone (final checkpoint and join); the end of the')
console.log('core\'s stop, the last transcript row shown, "Recording saved" and the meeting page; then "Recording saved"')
console.log('and the page after the last row (or after the click when no row came later)')
console.log(header.map((h) => h.padStart(10)).join(''))

const browser = await launchChromium()
try {
  for (const minutes of lengths) {
    const live = minutes <= REALTIME_LIMIT_MINUTES
    const runs = Number(process.env.BENCH_STOP_RUNS ?? (live ? 3 : 1))
    const home = coreHome({ prefix: 'pvln-stop-speed-' })
    const endpoint = await startTranscriptionEndpoint([])
    const speechPath = path.join(home.root, 'speech.wav')
    speechFile(speechPath, minutes * 60)
    const env = {}
    if (!live) {
      silenceFile(path.join(home.root, 'silence.wav'), 10)
      const manifest = path.join(home.root, 'devices.json')
      fs.writeFileSync(
        manifest,
        JSON.stringify({
          devices: [
            { name: 'Walk Microphone', file: 'speech.wav', block_frames: 480, pace: speed, loop: true },
            { name: 'Walk Speakers', direction: 'output', file: 'silence.wav', block_frames: 480, pace: speed, loop: true },
          ],
          default_input: 'Walk Microphone',
          default_output: 'Walk Speakers',
        }),
      )
      Object.assign(env, { PARVOLEN_AUDIO: 'virtual', PARVOLEN_AUDIO_MANIFEST: manifest })
    }
    const core = await startCoreIn(executable, home, 0, env)
    try {
      await core.waitForLog(/First launch detected/)
      await core.invoke('initialize_fresh_database')
      await core.invoke('api_save_custom_transcript_config', { endpoint: endpoint.url, model: 'whisper-1' })
      await core.invoke('api_save_transcript_config', { provider: 'customEndpoint', model: 'whisper-1' })
      for (let runIndex = 0; runIndex < runs; runIndex += 1) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
        await context.addInitScript(pageMarks)
        const page = await context.newPage()
        try {
          const row = await recordAndStop({ minutes, live, page, core, speechPath, runIndex })
          console.log(row.map((cell) => cell.padStart(10)).join(''))
        } finally {
          await context.close()
        }
      }
    } catch (error) {
      console.error(core.log().split('\n').slice(-80).join('\n'))
      throw error
    } finally {
      await core.stop()
      await endpoint.close()
      if (!process.env.PVLN_KEEP) home.remove()
    }
  }
} finally {
  await browser.close()
}

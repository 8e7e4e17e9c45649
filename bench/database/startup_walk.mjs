// The first start after an update on a large library, made by the version before the search index gained its
// prefix indexes: the real headless core opens a copy of it and rebuilds what changed while headless Chromium
// shows the page. Prints every "startup-progress" event the window receives (time, stage, fraction), what the
// page says as it goes, and when the Notes list answers; writes a screenshot every few seconds.
//   node bench/database/startup_walk.mjs [meetings (2500)] [segments per meeting (400)] [first unknown version]
// With PVLN_DESKTOP=1, on an X display (xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- node ...),
// the desktop window instead: what its page says, read through WebKit's inspector, and screenshots of the
// screen, while its main loop also runs the shell.
//   PVLN_EXECUTABLE (build/bin/parvolen-log), PVLN_MAKE_LIBRARY (build/bench/database/pvln_bench_make_library),
//   PVLN_ARTIFACTS (screenshots; build/startup-progress)
// The library is generated once per size and version into the build folder; each run starts on a copy.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { coreHome, startCoreIn } from '../../tests/frontend/e2e/core_process.mjs'
import { desktopEnv, startDesktopApp } from '../../tests/frontend/e2e/desktop_app.mjs'
import { executable, launchChromium } from '../../tests/frontend/e2e/e2e_setup.mjs'

const meetings = Number(process.argv[2] ?? 2500)
const perMeeting = Number(process.argv[3] ?? 400)
const firstUnknown = process.argv[4] ?? '20261217090000'
// The libraries and screenshots stay in this tree's build, whichever executable is timed.
const build = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build')
const maker = process.env.PVLN_MAKE_LIBRARY ?? path.join(build, 'bench/database/pvln_bench_make_library')
const artifacts = process.env.PVLN_ARTIFACTS ?? path.join(build, 'startup-progress')
fs.mkdirSync(artifacts, { recursive: true })

const library = path.join(path.dirname(maker), 'data', `before-${firstUnknown}-${meetings}x${perMeeting}`)
if (!fs.existsSync(path.join(library, 'velmorin.sqlite'))) {
  console.log(`generating ${meetings} meetings of ${perMeeting} segments before migration ${firstUnknown} (once) ...`)
  execFileSync(maker, [library, String(meetings), String(perMeeting), firstUnknown], { stdio: 'inherit' })
}
const home = coreHome({ prefix: 'pvln-startup-progress-' })
fs.copyFileSync(path.join(library, 'velmorin.sqlite'), path.join(home.dirs.data, 'com.parvolen.app', 'velmorin.sqlite'))

// Every event of the main window from the moment the core serves, read as the page's own stream is.
function listenToCore(core, heard, began) {
  const controller = new AbortController()
  const done = (async () => {
    const answer = await fetch(`${core.origin}/ipc/events?window=main`, {
      headers: { 'X-Parvolen-Token': core.token },
      signal: controller.signal,
    })
    const decoder = new TextDecoder()
    let pending = ''
    for await (const chunk of answer.body) {
      pending += decoder.decode(chunk, { stream: true })
      for (let end; (end = pending.indexOf('\n\n')) >= 0; pending = pending.slice(end + 2)) {
        const data = pending.slice(0, end).split('\n').find((line) => line.startsWith('data: '))
        if (data) heard.push({ at: Date.now() - began, ...JSON.parse(data.slice(6)) })
      }
    }
  })().catch((error) => {
    if (error.name !== 'AbortError') throw error
  })
  return { stop: () => controller.abort(), done }
}

const seconds = (ms) => (ms / 1000).toFixed(1).padStart(6)

// The title and the percentage the progress page shows, from its text; a reading is kept per stage and per 5 %.
function noteReading(readings, at, text) {
  const [title, percent] = text.split('\n').map((line) => line.trim()).filter(Boolean)
  const shown = parseInt(percent, 10)
  const previous = readings.at(-1)
  if (!previous || previous.title !== title || shown - previous.shown >= 5) readings.push({ at, title, percent, shown })
}

function printReadings(readings) {
  console.log('\nwhat the page said (each stage, then every 5 % of the way):')
  for (const r of readings) console.log(`${seconds(r.at)}  ${r.title} ${r.percent}`)
}

if (process.env.PVLN_DESKTOP) {
  const began = Date.now()
  const desktop = await startDesktopApp(home, { ...desktopEnv(home), PARVOLEN_CREDENTIALS: 'memory' })
  const readings = []
  let shots = 0
  try {
    console.log(`desktop window: start of a copy of ${meetings * perMeeting} segments made before migration ${firstUnknown}`)
    const overlay = `document.querySelector('[data-testid="startup-progress"]')?.innerText ?? null`
    for (let seen = false; ; ) {
      const text = await desktop.page(overlay).catch(() => null)
      if (text) {
        seen = true
        noteReading(readings, Date.now() - began, text)
        if (Date.now() - began > shots * 5000) {
          execFileSync('import', ['-window', 'root', path.join(artifacts, `desktop-startup-${String(shots).padStart(2, '0')}.png`)])
          shots++
        }
      } else if (seen || /Database initialized successfully/.test(desktop.log())) {
        break
      }
      await new Promise((resolve) => setTimeout(resolve, 200))
    }
    printReadings(readings)
    console.log(`\ndatabase open after ${seconds(Date.now() - began)} s; ${shots} screenshots of the screen in ${artifacts}`)
  } finally {
    await desktop.kill()
    home.remove()
  }
  process.exit(0)
}

const began = Date.now()
const core = await startCoreIn(executable, home)
const heard = []
const stream = listenToCore(core, heard, began)
const browser = await launchChromium()
try {
  console.log(`start of a copy of ${meetings * perMeeting} segments (${meetings} meetings) made before migration ${firstUnknown}`)
  console.log(`core serving after ${seconds(Date.now() - began)} s`)
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
  await page.goto(core.url)
  const overlay = page.getByTestId('startup-progress')
  const readings = []
  let shots = 0
  for (let seen = false; ; ) {
    const visible = await overlay.isVisible()
    if (visible) {
      seen = true
      noteReading(readings, Date.now() - began, await overlay.innerText())
      if (Date.now() - began > shots * 5000) {
        await page.screenshot({ path: path.join(artifacts, `startup-${String(shots).padStart(2, '0')}.png`) })
        shots++
      }
    } else if (seen || heard.some((e) => e.event === 'startup-progress' && e.payload.stage === 'ready') ||
               /Database initialized successfully/.test(core.log())) {
      break
    }
    await new Promise((resolve) => setTimeout(resolve, 200))
  }
  await page.goto(new URL('/meetings', core.origin).href)
  await page.getByTestId('feed-row').first().waitFor({ timeout: 120_000 })
  const listed = Date.now() - began
  await page.screenshot({ path: path.join(artifacts, 'startup-after.png') })

  const progress = heard.filter((e) => e.event === 'startup-progress')
  console.log(`\n"startup-progress" events the window received: ${progress.length}; the stage and fraction each time they changed:`)
  console.log('     s  stage                         fraction')
  let last = null
  for (const e of progress) {
    const line = `${e.payload.stage.padEnd(28)}  ${e.payload.fraction.toFixed(3)}`
    const step = last ? Math.abs(e.payload.fraction - last.payload.fraction) : 1
    // One line per stage change or per 2 % of the way, so that a minute of quarter seconds stays readable.
    if (!last || e.payload.stage !== last.payload.stage || step >= 0.02 || e === progress.at(-1)) {
      console.log(`${seconds(e.at)}  ${line}`)
      last = e
    }
  }
  printReadings(readings)
  const migrated = core.log().match(/Database initialized successfully/) ? 'yes' : 'no'
  console.log(`\ndatabase open: ${migrated}; Notes list answered ${seconds(listed)} s after the start; ${shots} screenshots in ${artifacts}`)
} finally {
  stream.stop()
  await browser.close()
  await core.stop()
  home.remove()
}

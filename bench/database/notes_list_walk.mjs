// The Notes list of a large library in headless Chromium against the real headless core: how long after the
// page's start (its navigation) the first meeting row is drawn, over several loads, then the list as a person
// uses it by keyboard: Tab to the first row, down row by row, to the last and back, a search typed key by key,
// a row opened with Enter. Prints the times and what each step found; writes screenshots.
//   node bench/database/notes_list_walk.mjs [meetings (3000)] [segments per meeting (1000)] [loads (5)]
//   PVLN_EXECUTABLE (build/bin/parvolen-log), PVLN_MAKE_LIBRARY (build/bench/database/pvln_bench_make_library),
//   PVLN_ARTIFACTS (screenshots; build/notes-list)
// The library is generated once per size into the build folder, in the schema of the version before the
// meeting list kept its figures, so that an older executable opens it too; each run starts on a copy.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { coreHome, startCoreIn } from '../../tests/frontend/e2e/core_process.mjs'
import { executable, launchChromium } from '../../tests/frontend/e2e/e2e_setup.mjs'

const meetings = Number(process.argv[2] ?? 3000)
const perMeeting = Number(process.argv[3] ?? 1000)
const loads = Number(process.argv[4] ?? 5)
// The libraries and screenshots stay in this tree's build, whichever executable is timed.
const build = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build')
const maker = process.env.PVLN_MAKE_LIBRARY ?? path.join(build, 'bench/database/pvln_bench_make_library')
const artifacts = process.env.PVLN_ARTIFACTS ?? path.join(build, 'notes-list')
const FIRST_UNKNOWN = '20261219090000'
fs.mkdirSync(artifacts, { recursive: true })

const library = path.join(path.dirname(maker), 'data', `notes-${meetings}x${perMeeting}`)
if (!fs.existsSync(path.join(library, 'velmorin.sqlite'))) {
  console.log(`generating ${meetings} meetings of ${perMeeting} segments (once) ...`)
  execFileSync(maker, [library, String(meetings), String(perMeeting), FIRST_UNKNOWN], { stdio: 'inherit' })
}
const home = coreHome({ prefix: 'pvln-notes-list-' })
fs.copyFileSync(path.join(library, 'velmorin.sqlite'), path.join(home.dirs.data, 'com.parvolen.app', 'velmorin.sqlite'))

// Notes when the first meeting row enters the page, in the page's own clock (0 = its navigation).
const watchFirstRow = () => {
  new MutationObserver((_, observer) => {
    if (document.querySelector('[data-testid="feed-row"]')) {
      window.__firstRowAt = performance.now()
      observer.disconnect()
    }
  }).observe(document, { childList: true, subtree: true })
}

const core = await startCoreIn(executable, home)
const browser = await launchChromium()
try {
  await core.waitForLog(/Database initialized successfully/, 600_000)
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  await context.addInitScript(watchFirstRow)
  const page = await context.newPage()
  await page.goto(core.url)
  const rows = page.getByTestId('feed-row')
  const notes = new URL('/meetings', core.origin).href

  console.log(`Notes list, ${meetings} meetings of ${perMeeting} segments, ${executable}`)
  const times = []
  for (let load = 0; load <= loads; load++) {
    await page.goto(notes)
    await rows.first().waitFor({ timeout: 120_000 })
    const at = await page.evaluate(() => window.__firstRowAt)
    // The first load warms the core's caches and the browser's; it is shown, not counted.
    if (load > 0) times.push(at)
    console.log(`  load ${load}${load === 0 ? ' (warm-up)' : ''}: first row ${at.toFixed(0)} ms after the page's start`)
  }
  times.sort((a, b) => a - b)
  console.log(`first row: median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, slowest ${times.at(-1).toFixed(0)} ms ` +
    `of ${times.length} loads; rows drawn ${await rows.count()} of ${meetings}`)
  await page.screenshot({ path: path.join(artifacts, 'notes-list-top.png') })

  // By keyboard, at a person's pace.
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName)
  const shown = async () => (await rows.evaluateAll((all) => all.map((row) => row.getAttribute('aria-label'))))
  const onRow = () => page.evaluate(() => document.activeElement?.dataset.testid === 'feed-row')
  const search = page.getByRole('textbox', { name: 'Search notes' })
  // From the search box, on by Tab past the sort menu to the first row.
  await search.click()
  let tabs = 0
  while (tabs < 6 && !(await onRow())) {
    await page.keyboard.press('Tab', { delay: 60 })
    tabs++
  }
  if (!(await onRow())) throw new Error(`no meeting row took the keyboard focus after ${tabs} presses of Tab from the search box`)
  const first = await focused()
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown', { delay: 90 })
  const sixth = await focused()
  await page.keyboard.press('End')
  await page.waitForFunction(() => document.activeElement?.dataset.testid === 'feed-row')
  const last = await focused()
  await page.screenshot({ path: path.join(artifacts, 'notes-list-end.png') })
  const drawnAtEnd = await rows.count()
  await page.keyboard.press('Home')
  await page.waitForFunction(() => document.activeElement?.dataset.testid === 'feed-row')
  const backHome = await focused()
  console.log(`keys: ${tabs}× Tab from the search box → ${first}; 5× ArrowDown → ${sixth}; End → ${last} (${drawnAtEnd} rows drawn); Home → ${backHome}`)

  await search.click()
  const wanted = `sync ${Math.floor(meetings / 3)}`
  const typedAt = Date.now()
  await search.pressSequentially(wanted, { delay: 80 })
  await page.waitForFunction((title) => [...document.querySelectorAll('[data-testid="feed-row"]')].some((row) => row.getAttribute('aria-label').endsWith(title)), wanted)
  const found = await shown()
  console.log(`search typed key by key "${wanted}": ${found.length} rows (${found.slice(0, 3).join(', ')}) ${Date.now() - typedAt} ms after the first key`)
  await page.screenshot({ path: path.join(artifacts, 'notes-list-search.png') })
  for (let i = 0; i < 6 && !(await onRow()); i++) await page.keyboard.press('Tab', { delay: 60 })
  const opening = await focused()
  await page.keyboard.press('Enter')
  await page.waitForURL(/\/meeting-details\/?\?id=meeting-/)
  await page.getByTestId('meeting-title').filter({ hasText: opening }).waitFor()
  console.log(`Enter on "${opening}" opened ${new URL(page.url()).search}`)
  await context.close()
} finally {
  await browser.close()
  await core.stop()
  home.remove()
}

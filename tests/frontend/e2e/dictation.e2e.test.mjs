// Settings → Dictation and the dictation window in Chromium against the real headless core, as a new user tries
// them: the shortcut is recorded by pressing it, the practice dictation hears espeak-ng through the virtual
// microphone with the desktop's own recogniser, the history and the words are changed, and a second page
// opened as the window "dictation-pill" shows the pill and the card.
//   scripts/with-services node --test tests/frontend/e2e/dictation.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
// Screenshots: $PVLN_ARTIFACTS/dictation-*.png.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { coreHome, startCoreIn } from './core_process.mjs'
import { artifacts, executable, launchChromium } from './e2e_setup.mjs'
import { pulseAvailable, speak } from './recording_road_support.mjs'

const skip =
  (pulseAvailable() && process.env.DISPLAY) || process.env.PVLN_REQUIRE_PULSEAUDIO
    ? false
    : 'needs the private PulseAudio daemon and display (run under scripts/with-services)'

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-dictation-e2e-'))
let home
let core
let browser

before(async () => {
  if (skip) return
  home = coreHome({ prefix: 'pvln-dictation-core-' })
  core = await startCoreIn(executable, home, 0, { PARVOLEN_LAUNCHER: 'test' })
  await core.waitForLog(/First launch detected/)
  await core.invoke('initialize_fresh_database')
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  if (core && process.exitCode) console.error(core.log())
  await core?.stop()
  home?.remove()
  fs.rmSync(work, { recursive: true, force: true })
})

const shot = (page, name, options = {}) => page.screenshot({ path: path.join(artifacts, `dictation-${name}.png`), ...options })
const storedSettings = () =>
  JSON.parse(fs.readFileSync(path.join(home.dirs.data, 'com.parvolen.app', 'dictation-settings.json'), 'utf8')).settings

async function until(what, check, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    try {
      if (await check()) return
    } catch {}
    if (Date.now() > deadline) throw new Error(`never: ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

async function openPage(context, route, viewport) {
  const page = await context.newPage()
  if (viewport) await page.setViewportSize(viewport)
  page.on('pageerror', (error) => console.error('[page]', route, String(error)))
  await page.goto(`${core.origin}${route}`)
  return page
}

describe('dictation', { skip }, () => {
  test('the studio and the dictation window, walked as a new user', async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } })
    const first = await context.newPage()
    await first.goto(core.url) // sets the token cookie for both pages
    await first.close()
    const studio = await openPage(context, '/settings/?section=dictation')
    const pill = await openPage(context, '/dictation-pill/', { width: 420, height: 260 })

    // Turned on, the choice reaches the core's settings file.
    await studio.getByRole('switch', { name: 'Turn on dictation' }).click()
    await until('dictation-settings.json says enabled', () => storedSettings().enabled === true)
    await studio.getByText('Say your first sentence').waitFor()

    // The first shortcut is named as a Linux keyboard names it.
    await studio.getByTestId('dictation-keys').filter({ hasText: /^Right Super key$/ }).waitFor()
    await studio.getByRole('button', { name: 'Your shortcut: SuperR' }).waitFor()

    // The shortcut, recorded by pressing it; the core binds it.
    const recorder = () => studio.getByRole('button', { name: /^Your shortcut:/ })
    await recorder().click()
    await studio.getByText('Release to set — Esc to cancel').waitFor()
    for (const key of ['ControlLeft', 'AltLeft', 'KeyD']) await studio.keyboard.down(key)
    for (const key of ['KeyD', 'AltLeft', 'ControlLeft']) await studio.keyboard.up(key)
    await studio.getByRole('button', { name: 'Your shortcut: CtrlL+AltL+D' }).waitFor()
    await core.waitForLog(/Dictation hotkey bound: CtrlLeft\+OptLeft\+D/)
    assert.equal(storedSettings().shortcut, 'CtrlLeft+OptLeft+D')

    // A second capture ended with Escape leaves it as it was.
    await recorder().click()
    await studio.getByText('Press keys…').waitFor()
    await studio.keyboard.press('Escape')
    await studio.getByRole('button', { name: 'Your shortcut: CtrlL+AltL+D' }).waitFor()
    assert.equal(storedSettings().shortcut, 'CtrlLeft+OptLeft+D')

    // Preferences: toggle mode, the desktop's recogniser, and the text handed over instead of typed.
    await studio.getByLabel('How you dictate').selectOption({ label: 'Press to start / stop' })
    await until('toggle mode stored', () => storedSettings().mode === 'toggle')
    await studio.getByLabel('Speech recognition').selectOption({ label: 'PocketSphinx on-device · English only · no model download' })
    await until('the on-device engine stored', () => storedSettings().engine === 'apple')
    await studio.getByRole('switch', { name: 'Write where I’m typing' }).click()
    await until('auto insert off', () => storedSettings().autoInsert === false)
    await studio.getByRole('switch', { name: 'Write where I’m typing', checked: false }).waitFor()
    await studio.getByText('Press to start and stop:').waitFor()
    await studio.getByRole('switch', { name: 'Turn on dictation' }).scrollIntoViewIfNeeded()
    await shot(studio, 'studio')

    // The practice: started, spoken to, finished.
    await studio.getByRole('button', { name: 'Try dictation' }).click()
    await studio.getByRole('button', { name: 'Finish' }).waitFor({ timeout: 60_000 })
    const status = pill.getByRole('status', { name: 'Listening' })
    await status.waitFor()
    await pill.getByTestId('level-meter').waitFor()
    await pill.getByTestId('elapsed').filter({ hasText: /^0:0\d$/ }).waitFor()
    await shot(pill, 'pill', { omitBackground: true })
    speak(work, 'practice', 'hello world this is a test')
    await studio.getByRole('button', { name: 'Finish' }).click()

    // The card comes with the result; the pointer on it holds its auto-dismiss while the studio is looked at.
    const card = pill.getByRole('status', { name: 'Your words are ready' })
    await card.waitFor({ timeout: 90_000 })
    await card.hover()
    const practice = studio.getByLabel('What you said')
    await until('the practice shows the words', async () => (await practice.inputValue()).trim() !== '', 90_000)
    const words = (await practice.inputValue()).trim()
    await studio.getByText('That’s it. Now try your shortcut in any app.').waitFor()
    await shot(studio, 'practice')
    const history = studio.getByRole('list', { name: 'Your dictations' })
    await history.getByRole('listitem', { name: words }).waitFor()

    // The card in the dictation window, and its copy reaching the clipboard.
    await card.getByText(words).waitFor()
    await shot(pill, 'card', { omitBackground: true })
    await core.shell({ clipboard: 'copied by another application' })
    await until('the other copy', async () => (await core.shell()).clipboard === 'copied by another application')
    await card.getByRole('button', { name: 'Copy text' }).click()
    await card.getByRole('button', { name: 'Copied' }).waitFor()
    assert.equal((await core.shell()).clipboard, words)
    await card.getByRole('button', { name: 'Dismiss' }).click()
    await card.waitFor({ state: 'detached' })

    // History: edit, back to the original, delete and undo.
    const entry = () => history.getByRole('listitem').first()
    await entry().getByRole('button', { name: 'Edit dictation' }).click()
    await studio.getByRole('textbox', { name: 'Edit dictation' }).fill('Hello parvolen.')
    await studio.getByRole('button', { name: 'Save correction' }).click()
    await history.getByRole('listitem', { name: 'Hello parvolen.' }).waitFor()
    await entry().getByText('Original transcription').click()
    await entry().getByRole('button', { name: 'Use original' }).click()
    await history.getByRole('listitem', { name: words }).waitFor()
    await entry().getByRole('button', { name: 'Delete' }).click()
    await studio.getByText('Dictation deleted').waitFor()
    await history.waitFor({ state: 'detached' })
    await studio.getByRole('button', { name: 'Undo' }).click()
    await history.getByRole('listitem', { name: words }).waitFor()
    assert.equal((await core.invoke('dictation_history')).entries.length, 1)

    // Your words.
    await studio.getByRole('tab', { name: 'Your words' }).click()
    await studio.getByLabel('When you say').fill('par volen')
    await studio.getByLabel('Write', { exact: true }).fill('parvolen')
    await studio.getByRole('button', { name: 'Add phrase' }).click()
    await studio.getByText('par volen → parvolen').waitFor()

    // Clear history, answered OK in the browser's box (the headless core has no one to show its own to): the
    // entries go, the word stays.
    await studio.getByRole('tab', { name: 'History' }).click()
    const asked = new Promise((resolve) =>
      studio.once('dialog', (dialog) => {
        resolve([dialog.type(), dialog.message()])
        void dialog.accept()
      }),
    )
    await studio.getByRole('button', { name: 'Clear history' }).click()
    await studio.getByText('Your words, always within reach').waitFor()
    const stored = await core.invoke('dictation_history')
    assert.deepEqual(stored.entries, [])
    assert.deepEqual(
      stored.replacements.map((r) => [r.heard, r.corrected]),
      [['par volen', 'parvolen']],
    )
    assert.deepEqual(await asked, [
      'confirm',
      'Clear history\n\nDelete all saved dictations from this computer? Your saved words will stay. This cannot be undone.',
    ])
    assert.deepEqual((await core.shell()).dialogs, [])
    await studio.getByRole('tab', { name: 'Your words' }).click()
    await shot(studio, 'studio-words')
    await context.close()
  })
})

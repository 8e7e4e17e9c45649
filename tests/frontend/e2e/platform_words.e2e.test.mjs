// A Linux user's walk through the onboarding, every route and every settings section, in English and in
// German, in Chromium against the real headless core: no text names a facility of the Mac that this build
// replaces. The core runs without an X display, as a headless core does, so dictation shows what it needs.
//   scripts/with-services node --test tests/frontend/e2e/platform_words.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
// Screenshots: $PVLN_ARTIFACTS/words-*.png.
import assert from 'node:assert/strict'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { coreHome, startCoreIn } from './core_process.mjs'
import { artifacts, collectErrors, contextIn, executable, launchChromium, shownLines } from './e2e_setup.mjs'

// A browser on a Mac shows the pages too: the words must follow the core, not the user agent.
const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36'

const MAC_WORDS = {
  en: /\bApple\b|\bMac\b|macOS|Accessibility|ScreenCaptureKit|Core ?Audio|System Settings|System Preferences|BlackHole/,
  de: /\bApple|\bMac\b|macOS|Bedienungshilfen|ScreenCaptureKit|Core ?Audio|Systemeinstellungen|BlackHole/,
}

let browser
const cores = []
const homes = []

before(async () => {
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
  for (const core of cores) {
    if (process.exitCode) console.error(core.log())
    await core.stop()
  }
  for (const home of homes) home.remove()
})

async function startCore(onboardingCompleted) {
  const home = coreHome({ prefix: 'pvln-words-', onboardingCompleted })
  homes.push(home)
  const core = await startCoreIn(executable, home, 0, { DISPLAY: '', PARVOLEN_UPDATER_ENDPOINTS: 'http://127.0.0.1:1/latest.json' })
  cores.push(core)
  await core.waitForLog(/First launch detected/)
  return core
}

// A page in the given language, with every console error collected.
async function openPage(core, language) {
  const context = await contextIn(browser, language, { userAgent: MAC_UA, viewport: { width: 1280, height: 800 } })
  const page = await context.newPage()
  const errors = collectErrors(page)
  await page.goto(core.url)
  return { context, page, errors }
}

async function expectPlatformWords(page, language, where) {
  const lines = (await shownLines(page)).filter((line) => MAC_WORDS[language].test(line))
  assert.deepEqual(lines, [], `${where} (${language})`)
}

const SECTIONS = {
  en: ['parvolen account', 'General', 'Recording', 'Dictation', 'AI models', 'Labs'],
  de: ['parvolen-Konto', 'Allgemein', 'Aufnahme', 'Diktat', 'KI-Modelle', 'Labor'],
}

describe('words for this platform', () => {
  for (const language of ['en', 'de']) {
    test(`the onboarding names what runs here (${language})`, async () => {
      const core = await startCore(false)
      const { context, page, errors } = await openPage(core, language)
      const dictate = page.getByRole('button', { name: language === 'en' ? 'Just want to dictate?' : 'Möchtest du nur diktieren?' })
      await dictate.waitFor({ timeout: 20_000 })
      await expectPlatformWords(page, language, 'welcome')
      await dictate.click()
      await page.getByText('PocketSphinx').first().waitFor()
      await page.getByText(language === 'en' ? 'Dictation needs an X11 display' : 'Das Diktat braucht eine X11-Anzeige').waitFor()
      await page.screenshot({ path: path.join(artifacts, `words-dictation-only-${language}.png`) })
      await expectPlatformWords(page, language, 'dictation only')
      assert.deepEqual(errors, [])
      await context.close()
    })

    test(`every route and settings section names what runs here (${language})`, async () => {
      const core = await startCore(true)
      await core.invoke('initialize_fresh_database')
      const { context, page, errors } = await openPage(core, language)
      const nav = page.getByRole('navigation', { name: 'Navigation' })
      await nav.locator('[aria-keyshortcuts]').first().waitFor()
      for (const route of ['/', '/meetings', '/meetings?tab=tasks', '/calendar', '/inbox', '/chat', '/time', '/no-such-page']) {
        await page.goto(`${core.origin}${route}`)
        await nav.locator('[aria-keyshortcuts]').first().waitFor()
        // The pages fill in what the core answers; there is no one element that says they are done.
        await page.waitForTimeout(1500)
        await expectPlatformWords(page, language, route)
      }

      // Start without a speech model: the engines are offered.
      await page.goto(`${core.origin}/`)
      await nav.locator('[aria-keyshortcuts]').first().waitFor()
      await page.getByRole('button', { name: language === 'en' ? /New note/ : /Neue Notiz/ }).click()
      const setup = page.getByRole('dialog')
      await setup.getByRole('button', { name: /^Parakeet/ }).waitFor({ timeout: 20_000 })
      await expectPlatformWords(page, language, 'Setup Required')
      await page.keyboard.press('Escape')

      await page.goto(`${core.origin}/settings`)
      const settingsNav = page.getByRole('navigation', { name: language === 'en' ? 'Settings' : 'Einstellungen' })
      for (const section of SECTIONS[language]) {
        await settingsNav.getByRole('button', { name: section }).click()
        await page.getByRole('heading', { level: 1, name: section }).waitFor()
        if (section === 'Recording' || section === 'Aufnahme') await page.getByTestId('system-audio-source').waitFor()
        if (section === 'Dictation' || section === 'Diktat') {
          // Turned on without an X display: the toast and the studio say what it needs, and offer nothing to open.
          const enable = page.getByRole('switch', { name: language === 'en' ? 'Turn on dictation' : 'Diktat einschalten' })
          if ((await enable.getAttribute('aria-checked')) !== 'true') await enable.click()
          await page.getByText(language === 'en' ? 'Dictation needs an X11 display' : 'Das Diktat braucht eine X11-Anzeige').waitFor()
          await page.getByText(/X11/).first().waitFor()
          // The shortcut is the core's hotkey, on the core's keyboard, whatever browser shows the page.
          assert.doesNotMatch(await page.getByTestId('dictation-keys').textContent(), /⌘/)
          await page.screenshot({ path: path.join(artifacts, `words-dictation-${language}.png`) })
        }
        await page.waitForTimeout(500)
        await expectPlatformWords(page, language, `settings: ${section}`)
      }
      await page.screenshot({ path: path.join(artifacts, `words-settings-${language}.png`) })
      assert.deepEqual(errors, [])
      await context.close()
    })
  }
})

// What every end-to-end file starts from: the executable under test, the folder for screenshots and
// Chromium with the flags that keep it quiet and off the network.
import fs from 'node:fs'
import { createRequire } from 'node:module'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '../../..')
const { chromium } = createRequire(path.join(repo, 'frontend/package.json'))('playwright-core')

export const executable = process.env.PVLN_EXECUTABLE ?? path.join(repo, 'build/bin/parvolen-log')
export const artifacts =
  process.env.PVLN_ARTIFACTS ?? path.join(path.dirname(path.dirname(executable)), 'frontend-e2e')
fs.mkdirSync(artifacts, { recursive: true })

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
]

export function launchChromium() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: FLAGS })
}

// Polls `probe` until it answers something truthy; the answer.
export async function until(what, probe, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

// What the browser downloads when `action` runs: the file's suggested name and its path on disk.
export async function downloadOf(page, action) {
  const [download] = await Promise.all([page.waitForEvent('download'), action()])
  const file = await download.path()
  if (!file) throw new Error(`the download of ${download.suggestedFilename()} failed: ${await download.failure()}`)
  return { name: download.suggestedFilename(), file }
}

// The update check 2 s after the start cannot reach its hosts from a test machine; its report is no fault of
// the page. Nor is the list of Ollama's models, where no Ollama runs.
export const UPDATE_CHECK_OFFLINE = /^(Failed to check for updates|Update check failed): /
export const OFFLINE_REPORTS = [UPDATE_CHECK_OFFLINE, /^Failed to load Ollama models: /]

// Every console error and page error of `page` from now on, but for the reports `ignored` matches.
export function collectErrors(page, ignored = OFFLINE_REPORTS) {
  const errors = []
  page.on('console', (message) => {
    if (message.type() === 'error' && !ignored.some((pattern) => pattern.test(message.text()))) errors.push(message.text())
  })
  page.on('pageerror', (error) => errors.push(String(error)))
  return errors
}

// A fresh browser profile whose pages open in `language`, as i18next keeps a person's choice.
export async function contextIn(browser, language, options = {}) {
  const context = await browser.newContext(options)
  if (language) await context.addInitScript((lng) => window.localStorage.setItem('i18nextLng', lng), language)
  return context
}

// Every line the page shows, and the names and hints that are not text (placeholders, titles, labels).
export const shownLines = (page) =>
  page.evaluate(() => {
    const attributes = [...document.querySelectorAll('[placeholder], [title], [aria-label]')].flatMap((element) =>
      ['placeholder', 'title', 'aria-label'].map((name) => element.getAttribute(name) ?? ''),
    )
    return [...document.body.innerText.split('\n'), ...attributes].map((line) => line.trim()).filter(Boolean)
  })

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

// Starts the real executable with the headless shell in a private HOME and XDG tree and hands back
// the page URL it writes; stop() ends it and removes the tree.
import { spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

export async function startCore(executable, { onboardingCompleted = true } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-frontend-e2e-'))
  const dirs = Object.fromEntries(
    ['home', 'data', 'config', 'cache', 'runtime'].map((name) => [name, path.join(root, name)]),
  )
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 })
  if (onboardingCompleted) {
    // What a finished first-run setup leaves behind.
    const appData = path.join(dirs.data, 'com.parvolen.app')
    fs.mkdirSync(appData, { recursive: true })
    const status = {
      version: '1.0',
      completed: true,
      current_step: 4,
      model_status: { parakeet: 'downloaded', summary: 'downloaded' },
      last_updated: new Date().toISOString(),
      hosted: false,
    }
    fs.writeFileSync(path.join(appData, 'onboarding-status.json'), JSON.stringify({ status }))
  }
  const token = randomBytes(16).toString('hex')
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    PARVOLEN_SHELL: 'headless',
    PARVOLEN_HEADLESS_PORT: '0',
    PARVOLEN_HEADLESS_TOKEN: token,
  }
  const log = fs.openSync(path.join(root, 'core.log'), 'w')
  const child = spawn(executable, [], { env, stdio: ['ignore', log, log] })
  const urlFile = path.join(dirs.runtime, 'com.parvolen.app', 'headless-url')
  const deadline = Date.now() + 20_000
  while (!fs.existsSync(urlFile) || !fs.readFileSync(urlFile, 'utf8').trim()) {
    if (child.exitCode !== null) throw new Error(`the core exited early:\n${fs.readFileSync(path.join(root, 'core.log'), 'utf8')}`)
    if (Date.now() > deadline) throw new Error('the core wrote no headless URL within 20 s')
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
  const url = fs.readFileSync(urlFile, 'utf8').trim()
  return {
    url,
    origin: new URL(url).origin,
    token,
    log: () => fs.readFileSync(path.join(root, 'core.log'), 'utf8'),
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM')
        await new Promise((resolve) => {
          const timer = setTimeout(() => {
            child.kill('SIGKILL')
            resolve()
          }, 5000)
          child.once('exit', () => {
            clearTimeout(timer)
            resolve()
          })
        })
      }
      fs.closeSync(log)
      fs.rmSync(root, { recursive: true, force: true })
    },
  }
}

// Starts the real executable with the headless shell in a private HOME and XDG tree and hands back
// the page URL it writes. A tree may outlive one core: a test that kills the core starts it again on
// the same data, port and token, so the browser keeps its origin and its database.
import { spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

// A fresh data tree; with onboardingCompleted it holds what a finished first-run setup leaves behind.
export function coreHome({ prefix = 'pvln-frontend-e2e-', onboardingCompleted = true } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix))
  const dirs = Object.fromEntries(['home', 'data', 'config', 'cache', 'runtime'].map((name) => [name, path.join(root, name)]))
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 })
  if (onboardingCompleted) {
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
  return { root, dirs, token: randomBytes(16).toString('hex'), remove: () => fs.rmSync(root, { recursive: true, force: true }) }
}

// Starts the core on `home`; port 0 lets it choose one. `extraEnv` points download hosts elsewhere.
export async function startCoreIn(executable, home, port = 0, extraEnv = {}) {
  const { dirs, token, root } = home
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    PARVOLEN_SHELL: 'headless',
    PARVOLEN_HEADLESS_PORT: String(port),
    PARVOLEN_HEADLESS_TOKEN: token,
    ...extraEnv,
  }
  const urlFile = path.join(dirs.runtime, 'com.parvolen.app', 'headless-url')
  fs.rmSync(urlFile, { force: true })
  const logPath = path.join(root, `core-${Date.now()}.log`)
  const log = fs.openSync(logPath, 'w')
  const child = spawn(executable, [], { env, stdio: ['ignore', log, log] })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  const deadline = Date.now() + 20_000
  while (!fs.existsSync(urlFile) || !fs.readFileSync(urlFile, 'utf8').trim()) {
    if (child.exitCode !== null) throw new Error(`the core exited early:\n${fs.readFileSync(logPath, 'utf8')}`)
    if (Date.now() > deadline) throw new Error('the core wrote no headless URL within 20 s')
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
  const url = fs.readFileSync(urlFile, 'utf8').trim()
  const origin = new URL(url).origin
  const finish = async (signal) => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill(signal)
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000)
      await exited
      clearTimeout(timer)
    }
    fs.closeSync(log)
  }
  const readLog = () => fs.readFileSync(logPath, 'utf8')
  return {
    url,
    origin,
    token,
    log: readLog,
    // The URL is written before the start-up tasks run; some of them must be over before a test goes on.
    async waitForLog(pattern, timeoutMs = 20_000) {
      const deadline = Date.now() + timeoutMs
      while (!pattern.test(readLog())) {
        if (child.exitCode !== null) throw new Error(`the core exited:\n${readLog()}`)
        if (Date.now() > deadline) throw new Error(`the core never logged ${pattern}:\n${readLog()}`)
        await new Promise((resolve) => setTimeout(resolve, 100))
      }
    },
    // The headless shell's recorded state, or a script for its dialogs (POST).
    async shell(script) {
      const answer = await fetch(`${origin}/ipc/shell`, {
        method: script ? 'POST' : 'GET',
        headers: { 'Content-Type': 'application/json', 'X-Parvolen-Token': token },
        body: script ? JSON.stringify(script) : undefined,
      })
      return script ? null : await answer.json()
    },
    async invoke(cmd, args = {}) {
      const answer = await fetch(`${origin}/ipc/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Parvolen-Token': token },
        body: JSON.stringify({ cmd, args, window: 'main' }),
      }).catch((error) => {
        // A refused connection most often means the core died: say how, with its log.
        const ended = child.signalCode ?? child.exitCode
        if (ended === null) throw error
        throw new Error(`${cmd}: the core ended (${ended}) before it answered:\n${readLog()}`)
      })
      const body = await answer.json()
      if (!body.ok) throw new Error(`${cmd}: ${body.error}`)
      return body.value
    },
    stop: () => finish('SIGTERM'),
    kill: () => finish('SIGKILL'),
  }
}

// A core in a tree of its own; stop() ends it and removes the tree.
export async function startCore(executable, { onboardingCompleted = true } = {}) {
  const home = coreHome({ onboardingCompleted })
  const core = await startCoreIn(executable, home)
  return {
    ...core,
    async stop() {
      await core.stop()
      home.remove()
    },
  }
}

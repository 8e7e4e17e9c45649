// The real executable with its desktop window, as the desktop end-to-end files start it: in the private
// folders of a core home, its page open to WebKit's remote inspector on a free loopback port, its output in
// app.log of that home.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'

import { executable } from './e2e_setup.mjs'
import { freePort } from './recording_road_support.mjs'
import { evaluate, inspectablePages } from './webkit_inspector.mjs'

// This process's environment in the home's private folders, without the headless shell's choice.
export function desktopEnv(home) {
  const { dirs } = home
  const env = { ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CONFIG_HOME: dirs.config, XDG_CACHE_HOME: dirs.cache, XDG_RUNTIME_DIR: dirs.runtime, MESA_SHADER_CACHE_DISABLE: 'true' }
  delete env.PARVOLEN_SHELL
  return env
}

// Starts the executable in `env` (desktopEnv and what the file adds) with developer extras on.
export async function startDesktopApp(home, env) {
  const inspector = `127.0.0.1:${await freePort()}`
  const logPath = path.join(home.root, 'app.log')
  const log = fs.openSync(logPath, 'w')
  const app = spawn(executable, [], { env: { ...env, PARVOLEN_DEVTOOLS: '1', WEBKIT_INSPECTOR_HTTP_SERVER: inspector }, stdio: ['ignore', log, log] })
  const exited = new Promise((resolve) => app.once('exit', (code, signal) => resolve({ code, signal })))
  return {
    process: app,
    // Resolves with { code, signal } once the process has ended.
    exited,
    logPath,
    log: () => fs.readFileSync(logPath, 'utf8'),
    // Evaluates `expression` in the main window's page (not the dictation pill's, nor a sign-in window's or
    // the workspace's pages, which are listed beside it in no fixed order); the socket is looked up anew each
    // time, since a reload lists the page again. An expression that never reached the page is sent again to
    // the page listed then; one that did is never run twice.
    async page(expression) {
      for (let attempt = 1; ; attempt++) {
        const pages = await inspectablePages(inspector)
        const main = pages.find((candidate) => candidate.url.startsWith('app://') && !candidate.url.includes('/dictation-pill'))
        assert.ok(main, `no main page among ${JSON.stringify(pages)}`)
        try {
          return await evaluate(inspector, main.socket, expression, 10_000, 5_000)
        } catch (error) {
          if (!error.undelivered || attempt === 3) throw error
        }
      }
    },
    // Ends it at once where it still runs.
    async kill() {
      if (app.exitCode === null && app.signalCode === null) {
        app.kill('SIGKILL')
        await exited
      }
    },
  }
}

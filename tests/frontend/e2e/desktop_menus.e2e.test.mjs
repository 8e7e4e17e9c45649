// Menus and dialogs of the toolkit over the real executable's desktop window on an X screen without a
// compositing manager (Xvfb alone, as some desktops run it): once they close, the page is drawn again where
// they were, with nothing of them and no bare background left. The page is read through WebKit's remote
// inspector; keys go to the window through the X server:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- node --test tests/frontend/e2e/desktop_menus.e2e.test.mjs
// Screenshots: $PVLN_ARTIFACTS/desktop-menus-{before,menu-open,menu-closed,dialog-open,dialog-closed}.png.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { coreHome } from './core_process.mjs'
import { desktopEnv, startDesktopApp } from './desktop_app.mjs'
import { artifacts, until } from './e2e_setup.mjs'

const skip = process.env.DISPLAY ? false : 'needs an X display (run under xvfb-run or scripts/with-services)'

let home
let desktop

const page = (expression) => desktop.page(expression)
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })

// Whether a window of that title is shown (xdotool finds none with a failure).
const shown = (title) => {
  try {
    return xdotool('search', '--onlyvisible', '--name', title).trim() !== ''
  } catch {
    return false
  }
}
// The whole screen: a popup of the toolkit is a window of its own above the application's.
const shot = (name) => {
  const file = path.join(artifacts, `desktop-menus-${name}.png`)
  execFileSync('import', ['-window', 'root', file])
  return file
}
// Pixels that differ by more than a trace of anti-aliasing.
const differing = (a, b) => {
  try {
    execFileSync('compare', ['-metric', 'AE', '-fuzz', '3%', a, b, 'null:'], { stdio: ['ignore', 'ignore', 'pipe'] })
    return 0
  } catch (error) {
    const count = Number.parseFloat(String(error.stderr))
    if (Number.isNaN(count)) throw error
    return count
  }
}

before(async () => {
  if (skip) return
  home = coreHome({ prefix: 'pvln-desktop-menus-' })
  desktop = await startDesktopApp(home, { ...desktopEnv(home), PARVOLEN_CREDENTIALS: 'memory', PARVOLEN_LAUNCHER: 'test' })
})

after(async () => {
  await desktop?.kill()
  if (process.exitCode && desktop) console.error(desktop.log())
  home?.remove()
})

test('a closed menu of the menu bar and a closed question leave the page as it was', { skip }, async () => {
  await until('the page', () => page('typeof window.__PARVOLEN__?.invoke').then((type) => type === 'function').catch(() => false), 60_000)
  await page(`window.__PARVOLEN__.invoke('api_get_meetings')`).catch(() => page(`window.__PARVOLEN__.invoke('initialize_fresh_database')`))
  // A page that holds still: no clock, no progress.
  await page(`(setTimeout(() => location.assign('/settings/?section=general'), 200), true)`)
  await until('the settings', () => page(`document.querySelector('h1')?.textContent === 'General'`).catch(() => false), 30_000)
  const window = xdotool('search', '--onlyvisible', '--name', '^parvolen log$').trim().split('\n')[0]
  // Keys go to the window holding the input focus (there is no window manager to give it); the pointer
  // rests where it lights nothing up.
  xdotool('windowfocus', '--sync', window)
  xdotool('mousemove', '--window', window, '640', '600')
  await sleep(1500)
  const before = shot('before')

  // F10 opens the first menu of the menu bar; Escape leaves it. The keys go through the X server to the
  // focused window, and to the menu while it holds the keyboard.
  xdotool('key', 'F10')
  await sleep(1000)
  assert.ok(differing(before, shot('menu-open')) > 500, 'the menu opened over the page')
  xdotool('key', 'Escape', 'Escape')
  await sleep(1500)
  assert.equal(differing(before, shot('menu-closed')), 0, 'pixels left changed where the menu was')

  // A question of the toolkit, as the pages ask through the shell, answered No with a click.
  await page(`(window.__PARVOLEN__.invoke('plugin:dialog|ask', { title: 'Question', message: 'Delete this meeting?' }).then((answer) => (window.answered = answer)), true)`)
  await until('the question', () => shown('^Question$'), 10_000)
  await sleep(1000)
  assert.ok(differing(before, shot('dialog-open')) > 500, 'the question opened over the page')
  const dialog = xdotool('search', '--onlyvisible', '--name', '^Question$').trim().split('\n')[0]
  // The buttons fill the bottom row, Yes on the left, No on the right.
  const geometry = xdotool('getwindowgeometry', '--shell', dialog)
  const [x, y, width, height] = ['X', 'Y', 'WIDTH', 'HEIGHT'].map((key) => Number(new RegExp(`^${key}=(\\d+)$`, 'm').exec(geometry)[1]))
  xdotool('mousemove', String(x + Math.round(width * 0.75)), String(y + height - 16), 'click', '1')
  await until('the answer', () => page('window.answered === false').catch(() => false), 10_000)
  xdotool('mousemove', '--window', window, '640', '600')
  await sleep(1500)
  assert.equal(differing(before, shot('dialog-closed')), 0, 'pixels left changed where the question was')
})

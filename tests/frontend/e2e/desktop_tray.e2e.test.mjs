// The status item and the application menu of the real executable's desktop window, as a user meets them:
// the item registered with a StatusNotifier watcher and its menu read and clicked over D-Bus (dbusmenu),
// the window closed to the tray and brought back, keys typed into it, and the application quit from the
// tray. Runs on an X server and D-Bus session of its own with openbox (keyboard focus follows the window
// manager); the page is read through WebKit's remote inspector:
//   env -u PVLN_IN_SERVICES scripts/with-services node --test tests/frontend/e2e/desktop_tray.e2e.test.mjs
// With the private PulseAudio daemon of those services the tray also starts and stops a recording; on a bare
// display and bus (xvfb-run, dbus-run-session) it starts a watcher of its own and leaves the recording out.
// Its update host is slow and offers nothing new. Screenshot: $PVLN_ARTIFACTS/desktop-tray-notes.png.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import http from 'node:http'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { coreHome } from './core_process.mjs'
import { desktopEnv, startDesktopApp } from './desktop_app.mjs'
import { artifacts, until } from './e2e_setup.mjs'
import { pulseAvailable, startTranscriptionEndpoint } from './recording_road_support.mjs'

const skipRecording = pulseAvailable()
  ? false
  : process.env.PVLN_REQUIRE_PULSEAUDIO
    ? false
    : 'needs the private PulseAudio daemon (run under scripts/with-services)'

const run = (tool, args) => execFileSync(tool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
const attempt = (tool, args) => {
  try {
    return run(tool, args)
  } catch {
    return null
  }
}
const gdbus = (...args) => run('gdbus', ['call', '--session', ...args])

// The entries of a dbusmenu layout as GVariant text: {id, label, enabled}; a separator is labelled '---'.
function entriesOf(layout) {
  const entries = []
  const item = /\((\d+), \{([^{}]*)\}, @?a?v? ?\[/g
  for (let match; (match = item.exec(layout)); ) {
    const properties = match[2]
    if (/'children-display'/.test(properties) && !/'label'/.test(properties)) continue
    const separator = /'type': <'separator'>/.test(properties)
    const label = separator ? '---' : (/'label': <'((?:[^'\\]|\\.)*)'>/.exec(properties)?.[1] ?? '')
    entries.push({ id: Number(match[1]), label, enabled: !/'enabled': <false>/.test(properties) })
  }
  return entries
}

// "latest.json" offering an old version, answered `delayMs` after each request.
async function startSlowUpdateHost(delayMs) {
  const requests = []
  const server = http.createServer((request, response) => {
    requests.push(request.url)
    setTimeout(() => {
      response.writeHead(200, { 'Content-Type': 'application/json' })
      response.end(JSON.stringify({ version: '0.0.1', notes: '', pub_date: '2020-01-01T00:00:00Z', platforms: {} }))
    }, delayMs)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    manifest: `http://127.0.0.1:${server.address().port}/latest.json`,
    requests,
    close: () => {
      server.closeAllConnections()
      return new Promise((resolve) => server.close(resolve))
    },
  }
}

const RECORDING_PART_STOPPED = ['Start Recording']
const ALWAYS = ['---', 'Dictate (toggle)', 'Paste Last Dictation', 'Open Main Window', 'Settings', 'Check for Updates', '---', 'Quit']

describe('the desktop tray and application menu', () => {
  let home
  const helpers = []
  let desktop
  let item
  let endpoint
  let updates

  const appLog = () => desktop.log()

  // The tray's menu as the desktop's panel reads it.
  const menu = () => entriesOf(gdbus('--dest', item.bus, '--object-path', item.menu, '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]'))
  const labels = () => menu().map((entry) => entry.label)
  const click = (label) => {
    const entry = menu().find((candidate) => candidate.label === label)
    assert.ok(entry, `no "${label}" in ${JSON.stringify(labels())}`)
    gdbus('--dest', item.bus, '--object-path', item.menu, '--method', 'com.canonical.dbusmenu.Event', String(entry.id), 'clicked', '<int32 0>', '0')
  }
  const menuIs = (expected) => until(`the menu ${JSON.stringify(expected)}`, () => JSON.stringify(labels()) === JSON.stringify(expected))

  const page = (expression) => desktop.page(expression)
  const where = () => page(`location.pathname + location.search + ' ' + document.title`).catch(() => null)

  const mainWindow = () => until('the main window', () => attempt('xdotool', ['search', '--onlyvisible', '--name', '^parvolen log$'])?.trim().split('\n')[0])
  const mapState = (window) => /Map State: (\w+)/.exec(attempt('xwininfo', ['-id', window]) ?? '')?.[1]

  // The window once WebKit has drawn the page into it and the picture holds still (a spinner, a page half
  // drawn or a fade still changes it): two pictures in a row with the same pixels.
  const screenshot = (window, name) => {
    const file = path.join(artifacts, name)
    let previous = null
    return until(`a settled picture of ${name}`, () => {
      run('import', ['-window', window, file])
      const signature = run('convert', [file, '-format', '%#', 'info:']).trim()
      const settled = signature === previous
      previous = signature
      return settled
    })
  }

  before(async () => {
    home = coreHome({ prefix: 'pvln-desktop-tray-' })
    const env = desktopEnv(home)
    // Services the bus starts on demand (the keyring, the accessibility bus) keep to the private folders too.
    execFileSync('dbus-update-activation-environment', ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR'], { env })

    const watcherRuns = () => /true/.test(gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.kde.StatusNotifierWatcher'))
    if (!watcherRuns()) helpers.push(spawn('status-notifier-watcher', [], { env, stdio: 'ignore' }))
    helpers.push(spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' }))
    await until('the StatusNotifier watcher', watcherRuns)
    await until('openbox', () => /window id/.test(attempt('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']) ?? ''))

    // An update host that takes its time with the start's automatic check, and offers nothing newer.
    updates = await startSlowUpdateHost(8000)
    // The bus's keyring is locked: keys live in the test's own store.
    desktop = await startDesktopApp(home, { ...env, PARVOLEN_CREDENTIALS: 'memory', PARVOLEN_UPDATER_ENDPOINTS: updates.manifest })
  })

  after(async () => {
    await desktop?.kill()
    if (process.exitCode && desktop) console.error(appLog())
    for (const helper of helpers) helper.kill()
    await endpoint?.close()
    await updates?.close()
    home?.remove()
  })

  test('the item registers with the watcher and offers the menu of a stopped recording', async () => {
    const registered = await until('a registered item', () => {
      const answer = gdbus('--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems')
      return /'([^']+)'/.exec(answer)?.[1]
    })
    // An entry is a bus name, or a bus name followed by the item's object path.
    const bus = registered.replace(/\/.*$/, '')
    const itemPath = registered.includes('/') ? registered.slice(registered.indexOf('/')) : '/org/ayatana/NotificationItem/main_tray'
    const property = (name) => gdbus('--dest', bus, '--object-path', itemPath, '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name)
    assert.match(property('Id'), /'main-tray'/)
    assert.match(property('Title'), /'parvolen log'/)
    assert.match(property('Status'), /'Active'/)
    item = { bus, menu: /objectpath '([^']+)'/.exec(property('Menu'))[1] }

    await menuIs([...RECORDING_PART_STOPPED, ...ALWAYS])
    assert.ok(menu().every((entry) => entry.enabled))
  })

  test('"Check for Updates" chosen while the automatic check runs answers with that check\'s result', async () => {
    await until('the automatic check', () => updates.requests.length === 1)
    click('Check for Updates')
    await until('the answer on the page', async () => /You are running the latest version/.test((await page('document.body.innerText').catch(() => '')) ?? ''))
    assert.equal(updates.requests.length, 1, 'the entry waited for the running check instead of asking again')
  })

  test('closing the window hides it to the tray; "Open Main Window" shows it again', async () => {
    await until('the page', async () => / – parvolen log$/.test((await where()) ?? ''))
    const window = await mainWindow()
    run('xdotool', ['windowactivate', '--sync', window])
    run('xdotool', ['key', '--clearmodifiers', 'alt+F4'])
    await until('the window hidden', () => mapState(window) === 'IsUnMapped')
    assert.match(appLog(), /Main window hidden to tray on close request/)
    assert.equal(desktop.process.exitCode, null, 'closing the window must not end the application')

    click('Open Main Window')
    await until('the window shown', () => mapState(window) === 'IsViewable')
    // The window carries the application's icon (64 × 64), which the About dialog shows as well.
    assert.match(attempt('xprop', ['-id', window, '_NET_WM_ICON']) ?? '', /_NET_WM_ICON\(CARDINAL\) = \s*Icon \(64 x 64\)/)
  })

  test('keys typed into the window reach the page through the application menu', async () => {
    const window = await mainWindow()
    // The page's own key handler emits nothing: an "app-navigate" heard here came from the menu's accelerator.
    await page(`(window.__navigations = [], window.__PARVOLEN__.listen('app-navigate', (event) => window.__navigations.push(event.payload.target)), true)`)
    const heard = () => page('window.__navigations')
    const keys = [
      ['ctrl+1', 'calendar', /^\/calendar\/? Calendar – parvolen log$/],
      ['ctrl+2', 'notes', /^\/meetings\/? Notes – parvolen log$/],
      ['ctrl+3', 'tasks', /^\/meetings\/?\?tab=tasks Tasks – parvolen log$/],
      // Signed out, the workspace pages still open: each says what its module is and how to get it.
      ['ctrl+4', 'chat', /^\/chat\/? .*parvolen log$/],
      ['ctrl+5', 'inbox', /^\/inbox\/? .*parvolen log$/],
      ['ctrl+6', 'time', /^\/time\/? .*parvolen log$/],
      ['ctrl+comma', 'settings', /^\/settings\/? .*parvolen log$/],
    ]
    for (const [i, [key, target, expected]] of keys.entries()) {
      run('xdotool', ['windowactivate', '--sync', window])
      run('xdotool', ['key', '--clearmodifiers', key])
      await until(`${key} heard as "${target}"`, async () => (await heard()).length === i + 1)
      assert.equal((await heard())[i], target)
      await until(`${key} landing on ${expected}`, async () => expected.test((await where()) ?? ''))
      if (target === 'notes') {
        await until('the notes page drawn', () => page(`document.querySelector('main h1')?.textContent === 'Notes'`))
        await screenshot(window, 'desktop-tray-notes.png')
      }
    }
  })

  test('the tray starts a recording through the record page and stops it', { skip: skipRecording }, async () => {
    endpoint = await startTranscriptionEndpoint(['The tray sentence.'])
    const invoke = (cmd, args) => page(`window.__PARVOLEN__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`)
    await invoke('api_save_custom_transcript_config', { endpoint: endpoint.url, model: 'whisper-1' })
    await invoke('api_save_transcript_config', { provider: 'customEndpoint', model: 'whisper-1' })

    click('Start Recording')
    await menuIs(['‖ Pause Recording', '■ Stop Recording', ...ALWAYS])
    assert.equal(await invoke('is_recording', {}), true)
    assert.match((await where()) ?? '', /^\/ /, 'the record page started it')

    click('■ Stop Recording')
    await menuIs([...RECORDING_PART_STOPPED, ...ALWAYS])
    assert.equal(await invoke('is_recording', {}), false)
    assert.match(appLog(), /Tray: Stopping recording\.\.\./)
  })

  test('"Quit" ends the application with exit code 0', async () => {
    click('Quit')
    const { code, signal } = await until('the exit', () => Promise.race([desktop.exited, new Promise((resolve) => setTimeout(resolve, 100))]), 60_000)
    assert.deepEqual({ code, signal }, { code: 0, signal: null })
    // Menus replaced on the way (each state change sets a new one) left GTK no freed widget to complain about.
    assert.doesNotMatch(appLog(), /Gtk-CRITICAL/)
  })
})

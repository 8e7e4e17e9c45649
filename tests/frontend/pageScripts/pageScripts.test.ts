// The two scripts the core injects into every workspace module page (src/account/page_scripts), run in a
// fresh jsdom page each time, on timers the test moves.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { JSDOM } from 'jsdom'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

const folder = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../src/account/page_scripts')
const BRIDGE = fs.readFileSync(path.join(folder, 'bridge.js'), 'utf8')
const PAGE = fs.readFileSync(path.join(folder, 'page.js'), 'utf8')
const HOST = 'app.parvolen.test'

interface Page {
  window: Window & Record<string, any>
  document: Document
}

// Runs a script as the page's own first script would: its globals are the page's, its timers the test's.
function run(page: Page, source: string) {
  const names = ['window', 'document', 'location', 'history', 'sessionStorage', 'EventTarget']
  const w = page.window
  new Function(...names, source)(w, w.document, w.location, w.history, w.sessionStorage, w.EventTarget)
}

function open(url: string, body = '', storage?: Storage): Page {
  const html = `<!doctype html><html><head><title>Workspace</title></head><body>${body}</body></html>`
  const dom = new JSDOM(html, { url })
  const window = dom.window as unknown as Page['window']
  if (storage) Object.defineProperty(window, 'sessionStorage', { value: storage })
  return { window, document: window.document }
}

function inject(page: Page, modulePath = '/calendar', dark = false) {
  run(page, BRIDGE)
  run(
    page,
    PAGE.replaceAll('__DARK__', String(dark))
      .replaceAll('__MODULE_PATH__', modulePath)
      .replaceAll('__WORKSPACE_HOST__', HOST),
  )
}

const items = (count: number) => '<div></div>'.repeat(count)

// Every title the scripts set, in order, as the core's title handler would see them.
function titles(page: Page) {
  const seen: string[] = []
  const own = Object.getOwnPropertyDescriptor(page.window.Document.prototype, 'title')!
  Object.defineProperty(page.document, 'title', {
    get: () => own.get!.call(page.document),
    set: (value: string) => {
      seen.push(value)
      own.set!.call(page.document, value)
    },
  })
  return seen
}

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('bridge script', () => {
  test('a call raises "bridge" for 50 ms and waits in the queue until drained', () => {
    const page = open(`https://${HOST}/calendar/week`)
    inject(page)
    page.window.parvolenDesktop.startNotes({ title: 'Weekly', attendeeNames: ['Ana'] })
    expect(page.document.title).toBe('parvolen-desktop:bridge')
    vi.advanceTimersByTime(49)
    expect(page.document.title).toBe('parvolen-desktop:bridge')
    vi.advanceTimersByTime(1)
    expect(page.document.title).toBe('Workspace')

    new page.window.Notification('Ana', { body: 'Hello' })
    new page.window.Notification(undefined, {})
    expect(page.window.__parvolenDesktop.drain()).toEqual({
      notifications: [
        { title: 'Ana', body: 'Hello' },
        { title: '', body: '' },
      ],
      calls: [{ action: 'startNotes', data: { title: 'Weekly', attendeeNames: ['Ana'] } }],
      host: HOST,
      path: '/calendar/week',
    })
    expect(page.window.__parvolenDesktop.drain()).toEqual({
      notifications: [],
      calls: [],
      host: HOST,
      path: '/calendar/week',
    })
  })

  test('calls are copied when made, and one that cannot be copied is dropped without a signal', () => {
    const page = open(`https://${HOST}/calendar`)
    inject(page)
    const apps = { teamChat: true, inbox: false, time: true }
    page.window.parvolenDesktop.reportApps(apps)
    apps.inbox = true
    const loop: Record<string, unknown> = {}
    loop.self = loop
    vi.advanceTimersByTime(50)
    page.window.parvolenDesktop.startNotes(loop)
    expect(page.document.title).toBe('Workspace')
    page.window.parvolenDesktop.reportApps()
    expect(page.window.__parvolenDesktop.drain().calls).toEqual([
      { action: 'reportApps', data: { teamChat: true, inbox: false, time: true } },
      { action: 'reportApps', data: {} },
    ])
  })

  test('a title the page set meanwhile is kept', () => {
    const page = open(`https://${HOST}/calendar`)
    inject(page)
    page.window.parvolenDesktop.startNotes({ title: 'x' })
    page.document.title = '(2) Team Chat'
    vi.advanceTimersByTime(50)
    expect(page.document.title).toBe('(2) Team Chat')
  })

  test('the page API is frozen, notifications are always allowed, and a second injection changes nothing', async () => {
    const page = open(`https://${HOST}/calendar`)
    inject(page)
    const api = page.window.parvolenDesktop
    expect(Object.isFrozen(api)).toBe(true)
    expect(api.version).toBe(1)
    expect(page.window.Notification.permission).toBe('granted')
    const callback = vi.fn()
    await expect(page.window.Notification.requestPermission(callback)).resolves.toBe('granted')
    expect(callback).toHaveBeenCalledWith('granted')
    expect(new page.window.Notification('a')).toBeInstanceOf(page.window.EventTarget)

    api.startNotes({ title: 'kept' })
    run(page, BRIDGE)
    expect(page.window.parvolenDesktop).toBe(api)
    expect(page.window.__parvolenDesktop.drain().calls).toHaveLength(1)
  })
})

describe('page script', () => {
  test.each([
    ['more than 150 elements', `https://${HOST}/calendar`, 151, 500],
    ['150 elements are not rendered', `https://${HOST}/calendar`, 150, null],
    ['off the module', `https://${HOST}/settings`, 200, null],
  ])('"ready" once the page stays rendered 400 ms: %s', (_name, url, count, readyAt) => {
    const page = open(url, items(count))
    const seen = titles(page)
    inject(page)
    vi.advanceTimersByTime(499)
    expect(page.document.title).toBe('Workspace')
    vi.advanceTimersByTime(1)
    expect(page.document.title).toBe(readyAt === null ? 'Workspace' : 'parvolen-desktop:ready')
    vi.advanceTimersByTime(5000)
    expect(seen.filter((t) => t === 'parvolen-desktop:ready')).toHaveLength(readyAt === null ? 0 : 1)
  })

  test('a page that loses its elements starts its 400 ms again', () => {
    const page = open(`https://${HOST}/calendar`, `<main>${items(151)}</main>`)
    inject(page)
    vi.advanceTimersByTime(400)
    const main = page.document.querySelector('main')!
    main.remove()
    vi.advanceTimersByTime(100)
    page.document.body.append(main)
    vi.advanceTimersByTime(499)
    expect(page.document.title).toBe('Workspace')
    vi.advanceTimersByTime(1)
    expect(page.document.title).toBe('parvolen-desktop:ready')
  })

  test.each([['/dashboard/'], ['/dashboard'], ['/home'], ['/']])(
    'a move to %s raises "unavailable" once and never "ready"',
    (route) => {
      const page = open(`https://${HOST}/calendar`, items(200))
      const seen = titles(page)
      inject(page)
      page.window.history.pushState({}, '', route)
      expect(page.document.title).toBe('parvolen-desktop:unavailable')
      vi.advanceTimersByTime(50)
      page.window.history.replaceState({}, '', '/home/')
      page.window.dispatchEvent(new page.window.PopStateEvent('popstate'))
      vi.advanceTimersByTime(2000)
      expect(seen.filter((t) => t.startsWith('parvolen-desktop:'))).toEqual(['parvolen-desktop:unavailable'])
    },
  )

  test('routes that only look like the dashboard are not', () => {
    const page = open(`https://${HOST}/calendar`)
    inject(page)
    for (const route of ['/dashboards', '/home/x', '/dashboard/x', '/calendar/home']) {
      page.window.history.pushState({}, '', route)
      expect(page.document.title).toBe('Workspace')
    }
  })

  test('the team chat retries its own sign-in at most twice per tab', () => {
    const storage = open(`https://${HOST}/`).window.sessionStorage
    const loads = [1, 2, 3].map(() => {
      storage.setItem('parvolen-teamchat-oidc-attempted', '1')
      inject(open(`https://${HOST}/team-chat`, '', storage), '/team-chat')
      return [storage.getItem('parvolen-teamchat-oidc-attempted'), storage.getItem('parvolen-desktop-chat-relogin')]
    })
    expect(loads).toEqual([
      [null, '1'],
      [null, '2'],
      ['1', '2'],
    ])
    storage.clear()
    storage.setItem('parvolen-teamchat-oidc-attempted', '1')
    inject(open(`https://${HOST}/calendar`, '', storage), '/calendar')
    expect(storage.getItem('parvolen-teamchat-oidc-attempted')).toBe('1')
  })

  test('pages of other hosts are left alone', () => {
    const page = open(`https://login.parvolen.test/calendar`, items(200))
    inject(page, '/calendar', true)
    vi.advanceTimersByTime(1000)
    expect(page.document.title).toBe('Workspace')
    expect(page.document.getElementById('parvolen-desktop-shell')).toBeNull()
    expect(page.window.__parvolenSetTheme).toBeUndefined()
    expect(page.document.documentElement.classList.contains('dark')).toBe(false)
    expect(page.window.__parvolenDesktop).toBeDefined()
  })

  test('the theme follows the desktop, and the dark rules spare elements with a dark variant', () => {
    const page = open(
      `https://${HOST}/calendar`,
      `<div id="plain" class="bg-white text-gray-900 border-zinc-200"></div>
       <div id="own" class="bg-white dark:bg-slate-900 text-stone-500"></div>
       <div id="both" class="bg-gray-100 dark:bg-black text-black dark:text-white"></div>
       <div id="hover" class="hover:bg-neutral-100"></div>`,
    )
    inject(page, '/calendar', true)
    const root = page.document.documentElement
    expect(root.classList.contains('dark')).toBe(true)
    page.window.__parvolenSetTheme(false)
    expect(root.classList.contains('dark')).toBe(false)
    page.window.__parvolenSetTheme(true)

    const style = page.document.getElementById('parvolen-desktop-shell') as HTMLStyleElement
    expect(style.parentElement).toBe(page.document.head)
    const rules = Array.from(style.sheet!.cssRules) as CSSStyleRule[]
    expect(rules[0].style.getPropertyValue('--background').trim()).toBe('220 12% 8%')
    expect(rules[0].style.getPropertyValue('--color-zinc-950').trim()).toBe('hsl(220 12% 7%)')
    // The properties of the rules an element falls under (a hover rule counted as if hovered).
    const matched = (id: string) =>
      rules
        .filter((rule) => {
          const element = page.document.getElementById(id)!
          return rule.selectorText.split(',').some((s) => element.matches(s.replace(/:hover\s*$/, '')))
        })
        .map((rule) => Array.from({ length: rule.style.length }, (_, i) => rule.style[i]).join(' '))
    expect(matched('plain')).toEqual(['background-color', 'color', 'border-color'])
    expect(matched('own')).toEqual(['color'])
    expect(matched('both')).toEqual([])
    expect(matched('hover')).toEqual(['background-color'])
    page.document.dispatchEvent(new page.window.Event('DOMContentLoaded'))
    expect(page.document.querySelectorAll('#parvolen-desktop-shell')).toHaveLength(1)
  })
})

import { afterEach, describe, expect, test, vi } from 'vitest'

import { emit, invoke, invokePlugin, listen, mediaAddress, windowLabel } from '@/lib/bridge'

// The bridge itself: which transport it takes and how answers and failures come back.

afterEach(() => {
  delete window.__PARVOLEN__
  vi.unstubAllGlobals()
})

function desktopBridge() {
  const bridge = {
    window: 'dictation-pill',
    media: 'http://127.0.0.1:4567/s3cret',
    invoke: vi.fn(async (cmd: string) => (cmd === 'bad' ? Promise.reject('refused') : { cmd })),
    listen: vi.fn(() => () => {}),
    emit: vi.fn(async () => null),
    emitTo: vi.fn(async () => null),
  }
  Object.defineProperty(window, '__PARVOLEN__', { value: bridge, configurable: true, writable: true })
  return bridge
}

function httpCore(answer: unknown, status = 200) {
  const fetch = vi.fn(async () => new Response(JSON.stringify(answer), { status }))
  vi.stubGlobal('fetch', fetch)
  return fetch
}

describe('desktop window', () => {
  test('commands, plug-in calls and events go through the injected handler', async () => {
    const bridge = desktopBridge()
    const fetch = httpCore({ ok: true, value: 1 })
    await expect(invoke('api_get_meetings', { a: 1 })).resolves.toEqual({ cmd: 'api_get_meetings' })
    await invokePlugin('window', 'theme')
    await emit('model-config-updated', { provider: 'x' })
    const off = listen('app-navigate', () => {})
    expect(bridge.invoke.mock.calls).toEqual([
      ['api_get_meetings', { a: 1 }],
      ['plugin:window|theme', {}],
    ])
    expect(bridge.emit).toHaveBeenCalledWith('model-config-updated', { provider: 'x' })
    expect(typeof off).toBe('function')
    expect(windowLabel()).toBe('dictation-pill')
    expect(fetch).not.toHaveBeenCalled()
  })

  test('media is streamed from the loopback address the shell handed over; in a browser from the page origin', () => {
    desktopBridge()
    expect(mediaAddress('/media/audio?path=%2Fm%2Fa.mp4')).toBe('http://127.0.0.1:4567/s3cret/media/audio?path=%2Fm%2Fa.mp4')
    delete window.__PARVOLEN__
    expect(mediaAddress('/media/audio?path=%2Fm%2Fa.mp4')).toBe('/media/audio?path=%2Fm%2Fa.mp4')
  })

  test('a failure arrives as its text', async () => {
    desktopBridge()
    await expect(invoke('bad')).rejects.toBe('refused')
  })
})

describe('browser against the headless core', () => {
  test('a command is posted with its arguments and window, the value comes back', async () => {
    const fetch = httpCore({ ok: true, value: [1, 2] })
    await expect(invoke('api_search_transcripts', { query: 'budget' })).resolves.toEqual([1, 2])
    expect(fetch).toHaveBeenCalledWith('/ipc/invoke', expect.objectContaining({ method: 'POST', credentials: 'same-origin' }))
    const body = JSON.parse((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].body as string)
    expect(body).toEqual({ cmd: 'api_search_transcripts', args: { query: 'budget' }, window: 'main' })
  })

  test.each([
    ['a failure answer rejects with its text', { ok: false, error: 'Not connected to parvolen' }, 200, 'Not connected to parvolen'],
    ['a refused request rejects', { ok: false }, 403, 'The core refused the request (HTTP 403)'],
  ])('%s', async (_, answer, status, text) => {
    httpCore(answer, status)
    await expect(invoke('parvolen_get_status')).rejects.toBe(text)
  })

  test('events are posted to the emit endpoint', async () => {
    const fetch = httpCore({ ok: true, value: null })
    await emit('model-config-updated', { provider: 'openai' })
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('/ipc/emit')
    expect(JSON.parse(init.body as string)).toEqual({
      event: 'model-config-updated',
      payload: { provider: 'openai' },
      window: 'main',
    })
  })

  test('listeners share one event stream and hear only their event', () => {
    const sources: Array<{ url: string; onmessage: ((m: { data: string }) => void) | null }> = []
    vi.stubGlobal(
      'EventSource',
      class {
        onmessage: ((m: { data: string }) => void) | null = null
        constructor(public url: string) {
          sources.push(this)
        }
      },
    )
    const heard: unknown[] = []
    const offA = listen('diarization-progress', (e) => heard.push(['a', e.payload]))
    listen('app-navigate', (e) => heard.push(['b', e.payload]))
    expect(sources).toHaveLength(1)
    expect(sources[0].url).toBe('/ipc/events?window=main')
    sources[0].onmessage!({ data: JSON.stringify({ event: 'diarization-progress', id: 1, payload: { stage: 's' } }) })
    offA()
    sources[0].onmessage!({ data: JSON.stringify({ event: 'diarization-progress', id: 2, payload: {} }) })
    sources[0].onmessage!({ data: 'not json' })
    expect(heard).toEqual([['a', { stage: 's' }]])
  })
})

import { afterEach, describe, expect, test, vi } from 'vitest'

import { emit, invoke, invokePlugin, listen, mediaAddress, upload, UPLOAD_PIECE_BYTES, windowLabel } from '@/lib/bridge'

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

  test('the first command goes once the event stream is connected, so commands the core holds cannot keep it out', async () => {
    const order: string[] = []
    let connect = () => {}
    vi.stubGlobal(
      'EventSource',
      class {
        onmessage = null
        onopen: (() => void) | null = null
        constructor(url: string) {
          order.push(url)
          connect = () => this.onopen?.()
        }
      },
    )
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string) => {
        order.push(url)
        return new Response(JSON.stringify({ ok: true, value: false }))
      }),
    )
    // A page of its own: the stream is one per page.
    vi.resetModules()
    const bridge = await import('@/lib/bridge')
    const first = bridge.invoke('check_first_launch')
    const second = bridge.invoke('get_onboarding_status')
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(order).toEqual(['/ipc/events?window=main'])
    connect()
    await Promise.all([first, second])
    await bridge.invoke('api_get_meetings')
    expect(order).toEqual(['/ipc/events?window=main', '/ipc/invoke', '/ipc/invoke', '/ipc/invoke'])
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

describe('a file handed to the headless core', () => {
  // jsdom's Blob reads only through a FileReader.
  const bytesOf = (blob: Blob) =>
    new Promise<Uint8Array>((resolve) => {
      const reader = new FileReader()
      reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer))
      reader.readAsArrayBuffer(blob)
    })
  // The core's side of /ipc/upload: it keeps the pieces in order and names the path once the file is whole.
  function uploadEndpoint(refuse?: (query: URLSearchParams) => string | null) {
    const received: Uint8Array[] = []
    const queries: URLSearchParams[] = []
    let size = 0
    let name = ''
    const fetch = vi.fn(async (url: string, init: RequestInit) => {
      const query = new URLSearchParams(url.slice(url.indexOf('?') + 1))
      queries.push(query)
      const refusal = refuse?.(query)
      if (refusal) return new Response(JSON.stringify({ ok: false, error: refusal }))
      if (query.has('size')) [size, name] = [Number(query.get('size')), query.get('name') ?? '']
      else expect(Number(query.get('offset'))).toBe(received.reduce((sum, piece) => sum + piece.length, 0))
      received.push(await bytesOf(init.body as Blob))
      const total = received.reduce((sum, piece) => sum + piece.length, 0)
      const value = { id: 'u1', received: total, ...(total === size ? { path: `/tmp/pvln-uploads-x/ab/${name}` } : {}) }
      return new Response(JSON.stringify({ ok: true, value }))
    })
    vi.stubGlobal('fetch', fetch)
    return { fetch, received, queries }
  }
  const fileOf = (bytes: number, name: string) => {
    const data = new Uint8Array(bytes)
    for (let i = 0; i < bytes; i++) data[i] = (i * 31) % 251
    return { data, file: new File([data], name) }
  }

  test('goes in pieces of the bound, in order, with its name, and comes back as a path', async () => {
    const { data, file } = fileOf(2 * UPLOAD_PIECE_BYTES + 5, 'Встреча & 会議 + plan.wav')
    const { fetch, received, queries } = uploadEndpoint()
    const progress: number[] = []
    const path = await upload(file, (done) => progress.push(done))
    expect(path).toBe('/tmp/pvln-uploads-x/ab/Встреча & 会議 + plan.wav')
    expect(queries.map((q) => Object.fromEntries(q))).toEqual([
      { name: 'Встреча & 会議 + plan.wav', size: String(file.size) },
      { id: 'u1', offset: String(UPLOAD_PIECE_BYTES) },
      { id: 'u1', offset: String(2 * UPLOAD_PIECE_BYTES) },
    ])
    expect(fetch.mock.calls.every(([url, init]) => url.startsWith('/ipc/upload?') && init.method === 'POST' && init.credentials === 'same-origin')).toBe(true)
    expect(received.map((piece) => piece.length)).toEqual([UPLOAD_PIECE_BYTES, UPLOAD_PIECE_BYTES, 5])
    const whole = new Uint8Array(file.size)
    received.reduce((at, piece) => (whole.set(piece, at), at + piece.length), 0)
    // Compared by the first difference: a diff of megabytes would not help anyone.
    expect(whole.findIndex((byte, i) => byte !== data[i])).toBe(-1)
    expect(progress).toEqual([UPLOAD_PIECE_BYTES, 2 * UPLOAD_PIECE_BYTES, file.size])
  })

  test("a refusal mid-way ends the upload with the core's words", async () => {
    const { file } = fileOf(UPLOAD_PIECE_BYTES + 1, 'long.mkv')
    const { fetch } = uploadEndpoint((query) => (query.has('offset') ? 'Cannot store long.mkv: No space left on device' : null))
    await expect(upload(file)).rejects.toBe('Cannot store long.mkv: No space left on device')
    expect(fetch).toHaveBeenCalledTimes(2)
  })

  test('an answer that takes nothing in ends the upload instead of asking forever', async () => {
    const { file } = fileOf(UPLOAD_PIECE_BYTES + 1, 'a.mp3')
    const fetch = vi.fn(async () => new Response(JSON.stringify({ ok: true, value: { id: 'u1', received: 0 } })))
    vi.stubGlobal('fetch', fetch)
    await expect(upload(file)).rejects.toBe('The core received nothing of the file')
    expect(fetch).toHaveBeenCalledTimes(2)
  })
})

describe('a browser page whose core stops and comes back', () => {
  // A fresh bridge each time: the event stream is one per page.
  async function freshBridge() {
    vi.resetModules()
    return import('@/lib/bridge')
  }
  class FakeSource {
    static all: FakeSource[] = []
    onopen: (() => void) | null = null
    onerror: (() => void) | null = null
    onmessage: ((m: { data: string }) => void) | null = null
    closed = false
    constructor(public url: string) {
      FakeSource.all.push(this)
    }
    close() {
      this.closed = true
    }
  }
  const latest = () => FakeSource.all[FakeSource.all.length - 1]

  afterEach(() => {
    vi.useRealTimers()
    FakeSource.all = []
  })

  test.each([
    ['the core answers nothing', false, ['stopped', 'back']],
    ['the core still answers (the stream alone was refused)', true, ['back']],
  ])('a dropped stream is opened again; %s', async (_, answers, told) => {
    vi.useFakeTimers()
    vi.stubGlobal('EventSource', FakeSource)
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => {
        if (!answers) throw new TypeError('Failed to fetch')
        return new Response('')
      }),
    )
    const { onCoreLink, listen, STREAM_RETRY_MS } = await freshBridge()
    const heard: string[] = []
    const links: string[] = []
    listen('app-navigate', (e) => heard.push(String(e.payload)))
    onCoreLink((link) => links.push(link))
    expect(FakeSource.all).toHaveLength(1)
    latest().onopen!()
    expect(links).toEqual([])  // the first opening is no return

    latest().onerror!()
    expect(FakeSource.all[0].closed).toBe(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(links).toEqual(answers ? [] : ['stopped'])
    // Opened again and again while the core is away; it is told once.
    for (let attempt = 1; attempt <= 3; attempt++) {
      await vi.advanceTimersByTimeAsync(STREAM_RETRY_MS)
      expect(FakeSource.all).toHaveLength(attempt + 1)
      if (attempt < 3) latest().onerror!()
    }
    await vi.advanceTimersByTimeAsync(0)
    latest().onopen!()
    expect(links).toEqual(told)
    // The listeners hear the new stream.
    latest().onmessage!({ data: JSON.stringify({ event: 'app-navigate', id: 1, payload: 'settings' }) })
    expect(heard).toEqual(['settings'])
  })

  test('the desktop window is never told of its core', async () => {
    desktopBridge()
    vi.stubGlobal('EventSource', FakeSource)
    const { onCoreLink } = await freshBridge()
    const links: string[] = []
    onCoreLink((link) => links.push(link))
    expect(FakeSource.all).toHaveLength(0)
    expect(links).toEqual([])
  })
})

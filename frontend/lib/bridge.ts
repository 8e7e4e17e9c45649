// The one module that knows how the page reaches the core: the desktop window's message handler when
// the shell injected it, otherwise the headless shell's HTTP bridge on the page's own origin.

export interface BridgeEvent<T = unknown> {
  event: string
  id: number
  payload: T
}
export type EventCallback<T = unknown> = (event: BridgeEvent<T>) => void
export type UnlistenFn = () => void
export type InvokeArgs = Record<string, unknown>

interface DesktopBridge {
  readonly window: string
  readonly media?: string
  invoke(cmd: string, args: InvokeArgs): Promise<unknown>
  listen(event: string, callback: EventCallback): UnlistenFn
  emit(event: string, payload: unknown): Promise<unknown>
  emitTo(target: string, event: string, payload: unknown): Promise<unknown>
}

declare global {
  interface Window {
    __PARVOLEN__?: DesktopBridge
  }
}

function desktop(): DesktopBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__PARVOLEN__
}

// The window this page runs in: the desktop shell says so; in a browser the route tells.
export function windowLabel(): string {
  const bridge = desktop()
  if (bridge) return bridge.window
  if (typeof window !== 'undefined' && window.location.pathname.startsWith('/dictation-pill')) return 'dictation-pill'
  return 'main'
}

// Whether the page runs in the desktop window, whose shell has native dialogs and file drops. In a browser
// the page reaches a headless core, which can show the user no dialog: files come and go through the browser.
export function inDesktopWindow(): boolean {
  return desktop() !== undefined
}

// A shell address under which media files are streamed (path and query appended). The desktop window's
// media engine plays only http(s), so its shell hands the page a loopback address; in a browser the page's
// own origin serves them.
export function mediaAddress(pathAndQuery: string): string {
  return (desktop()?.media ?? '') + pathAndQuery
}

// Failures are texts, as the core gives them.
function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  return String(reason)
}

async function post(path: string, body: unknown): Promise<unknown> {
  let response: Response
  try {
    response = await fetch(path, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
  } catch (reason) {
    throw failureText(reason)
  }
  if (!response.ok) throw `The core refused the request (HTTP ${response.status})`
  const answer = (await response.json()) as { ok?: boolean; value?: unknown; error?: unknown }
  if (answer.ok) return answer.value ?? null
  throw failureText(answer.error ?? 'Unknown error')
}

export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const bridge = desktop()
  if (bridge) {
    try {
      return (await bridge.invoke(cmd, args)) as T
    } catch (reason) {
      throw failureText(reason)
    }
  }
  // A browser keeps six connections to a host and gives commands precedence over the stream: commands the
  // core holds while it opens its database would keep the stream, and what the core says meanwhile, out. The
  // stream connects first.
  await openEventStream()
  return (await post('/ipc/invoke', { cmd, args, window: windowLabel() })) as T
}

// A shell plug-in operation, checked by the shell against the window's permissions.
export function invokePlugin<T = unknown>(plugin: string, operation: string, args: InvokeArgs = {}): Promise<T> {
  return invoke<T>(`plugin:${plugin}|${operation}`, args)
}

export async function emit(event: string, payload: unknown = null): Promise<void> {
  const bridge = desktop()
  if (bridge) {
    try {
      await bridge.emit(event, payload)
    } catch (reason) {
      throw failureText(reason)
    }
    return
  }
  await post('/ipc/emit', { event, payload, window: windowLabel() })
}

// One event stream per page for all listeners of the HTTP transport.
const httpListeners = new Map<string, Set<EventCallback>>()
let eventSource: EventSource | null = null
let streamConnected: Promise<void> = Promise.resolve()
// How long a command waits for the stream to connect before it goes all the same.
const STREAM_CONNECT_WAIT_MS = 2000

// What the page hears of its core over HTTP: 'stopped' when the event stream has dropped and the core answers
// nothing at all, 'back' when a stream opens again after one dropped (events of the gap are lost, and a core
// that stopped has forgotten the page's calls). The desktop window's core is its own process: it tells nothing.
export type CoreLink = 'stopped' | 'back'
const linkListeners = new Set<(link: CoreLink) => void>()
let dropped = false
let stoppedTold = false
// How soon a stream that ended is opened again.
export const STREAM_RETRY_MS = 1000

function tellLink(link: CoreLink) {
  for (const callback of Array.from(linkListeners)) {
    try {
      callback(link)
    } catch (error) {
      console.error(error)
    }
  }
}

// Whether anything answers on the page's origin; a refused request is an answer too.
async function coreAnswers(): Promise<boolean> {
  try {
    await fetch('/favicon.ico', { cache: 'no-store', credentials: 'same-origin' })
    return true
  } catch {
    return false
  }
}

// Settles once the stream is connected, has failed, or has had its time.
function openEventStream(): Promise<void> {
  if (eventSource || typeof EventSource === 'undefined') return streamConnected
  const source = new EventSource(`/ipc/events?window=${encodeURIComponent(windowLabel())}`, { withCredentials: true })
  eventSource = source
  let connected: () => void = () => {}
  streamConnected = new Promise((resolve) => {
    connected = resolve
    setTimeout(resolve, STREAM_CONNECT_WAIT_MS)
  })
  source.onopen = () => {
    connected()
    if (!dropped) return
    dropped = false
    stoppedTold = false
    tellLink('back')
  }
  source.onerror = () => {
    connected()
    if (eventSource !== source) return
    // Opened again here rather than by the browser, whose retries differ and which gives up on some answers.
    source.close()
    eventSource = null
    dropped = true
    void coreAnswers().then((answers) => {
      if (answers || stoppedTold || !dropped) return
      stoppedTold = true
      tellLink('stopped')
    })
    setTimeout(openEventStream, STREAM_RETRY_MS)
  }
  source.onmessage = (message) => {
    let event: BridgeEvent
    try {
      event = JSON.parse(message.data) as BridgeEvent
    } catch {
      return
    }
    for (const callback of Array.from(httpListeners.get(event.event) ?? [])) {
      try {
        callback(event)
      } catch (error) {
        console.error(error)
      }
    }
  }
  return streamConnected
}

// Hears whether the headless core has stopped and come back; opens the event stream.
export function onCoreLink(callback: (link: CoreLink) => void): UnlistenFn {
  if (desktop()) return () => {}
  linkListeners.add(callback)
  openEventStream()
  return () => {
    linkListeners.delete(callback)
  }
}

export function listen<T = unknown>(event: string, callback: EventCallback<T>): UnlistenFn {
  const bridge = desktop()
  if (bridge) return bridge.listen(event, callback as EventCallback)
  const set = httpListeners.get(event) ?? new Set<EventCallback>()
  httpListeners.set(event, set)
  const entry: EventCallback = (e) => callback(e as BridgeEvent<T>)
  set.add(entry)
  openEventStream()
  return () => {
    set.delete(entry)
  }
}

// Bytes of a file sent per request: each piece is an ordinary request under the bridge's rules and body bound.
export const UPLOAD_PIECE_BYTES = 8 * 1024 * 1024

interface UploadAnswer {
  id: string
  received: number
  path?: string
}

async function postPiece(query: string, piece: Blob): Promise<UploadAnswer> {
  let response: Response
  try {
    response = await fetch(`/ipc/upload?${query}`, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/octet-stream' },
      body: piece,
    })
  } catch (reason) {
    throw failureText(reason)
  }
  if (!response.ok) throw `The core refused the request (HTTP ${response.status})`
  const answer = (await response.json()) as { ok?: boolean; value?: UploadAnswer; error?: unknown }
  if (answer.ok && answer.value) return answer.value
  throw failureText(answer.error ?? 'Unknown error')
}

// Hands a file chosen or dropped in a browser to the headless core, which keeps it while it runs; the
// answer is its path there, for the commands that take one. `onProgress` hears the bytes received so far.
export async function upload(file: File, onProgress?: (received: number, total: number) => void): Promise<string> {
  let answer = await postPiece(`name=${encodeURIComponent(file.name)}&size=${file.size}`, file.slice(0, UPLOAD_PIECE_BYTES))
  while (answer.path === undefined) {
    onProgress?.(answer.received, file.size)
    const from = answer.received
    answer = await postPiece(`id=${encodeURIComponent(answer.id)}&offset=${from}`, file.slice(from, from + UPLOAD_PIECE_BYTES))
    if (answer.path === undefined && answer.received <= from) throw 'The core received nothing of the file'
  }
  onProgress?.(file.size, file.size)
  return answer.path
}

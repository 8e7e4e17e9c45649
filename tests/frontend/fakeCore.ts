// A fake core behind the bridge module: scripted command answers, a record of every call, and events
// fired at the page's listeners. Tests mock only '@/lib/bridge', with `bridgeModule` below. A command no test
// scripted is refused with the core's own not-found text, as a build that does not offer it answers.

type Args = Record<string, unknown>
type Handler = (args: Args) => unknown
type Listener = (event: { event: string; id: number; payload: unknown }) => void

export interface Call {
  cmd: string
  args: Args
}

export const notFound = (cmd: string) => `Command ${cmd} not found`

export class FakeCore {
  private handlers = new Map<string, Handler>()
  private listeners = new Map<string, Set<Listener>>()
  private nextEventId = 1
  calls: Call[] = []
  // The page runs in the desktop window unless a test puts it into a browser.
  desktop = true
  emitted: Array<{ event: string; payload: unknown }> = []
  // Files a page in a browser handed over, and how the core answers each: by default it keeps it under a
  // folder of its own and tells that path.
  uploaded: File[] = []
  uploadAnswer: (file: File, onProgress?: (received: number, total: number) => void) => Promise<string> | string = (file) =>
    `/tmp/pvln-uploads-test/${file.name}`

  async upload(file: File, onProgress?: (received: number, total: number) => void): Promise<string> {
    this.uploaded.push(file)
    return await this.uploadAnswer(file, onProgress)
  }

  // An answer: a value, or a function of the arguments (which may return a promise or throw).
  on(cmd: string, answer: unknown): this {
    this.handlers.set(cmd, typeof answer === 'function' ? (answer as Handler) : () => answer)
    return this
  }

  fail(cmd: string, text: string): this {
    return this.on(cmd, () => Promise.reject(text))
  }

  async invoke(cmd: string, args: Args = {}): Promise<unknown> {
    this.calls.push({ cmd, args })
    const handler = this.handlers.get(cmd)
    if (!handler) throw notFound(cmd)
    return await handler(args)
  }

  listen(event: string, callback: Listener): () => void {
    const set = this.listeners.get(event) ?? new Set<Listener>()
    this.listeners.set(event, set)
    set.add(callback)
    return () => set.delete(callback)
  }

  fire(event: string, payload: unknown): void {
    for (const callback of Array.from(this.listeners.get(event) ?? [])) {
      callback({ event, id: this.nextEventId++, payload })
    }
  }

  listenerCount(event?: string): number {
    if (event) return this.listeners.get(event)?.size ?? 0
    return Array.from(this.listeners.values()).reduce((sum, set) => sum + set.size, 0)
  }

  commands(): string[] {
    return this.calls.map((call) => call.cmd)
  }

  callsOf(cmd: string): Args[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args)
  }

  reset(): void {
    this.handlers.clear()
    this.listeners.clear()
    this.calls = []
    this.emitted = []
    this.desktop = true
    this.uploaded = []
    this.uploadAnswer = (file) => `/tmp/pvln-uploads-test/${file.name}`
  }
}

export const core = new FakeCore()

export const bridgeModule = {
  invoke: (cmd: string, args?: Args) => core.invoke(cmd, args),
  invokePlugin: (plugin: string, operation: string, args?: Args) => core.invoke(`plugin:${plugin}|${operation}`, args),
  listen: (event: string, callback: Listener) => core.listen(event, callback),
  // The shell hands a page's event to every window's listeners, the sender's own included.
  emit: async (event: string, payload: unknown = null) => {
    core.emitted.push({ event, payload })
    core.fire(event, payload)
  },
  windowLabel: () => 'main',
  inDesktopWindow: () => core.desktop,
  upload: (file: File, onProgress?: (received: number, total: number) => void) => core.upload(file, onProgress),
  UPLOAD_PIECE_BYTES: 8 * 1024 * 1024,
  mediaAddress: (pathAndQuery: string) => pathAndQuery,
}

export function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// jsdom lays nothing out and has no ResizeObserver: this one reports nothing, so tests drive the other triggers.
export class ResizeObserverStandIn {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}

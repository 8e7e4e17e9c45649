import { invoke, listen, type InvokeArgs } from '@/lib/bridge'

// Two answers of the core that are no failure of the page: a command this build does not offer yet, and a
// command that needs the database before a first launch has made one.

const notFoundText = (cmd: string) => `Command ${cmd} not found`
const MISSING_STATE = 'You must call `.manage()` before using this command'
export const DATABASE_INITIALIZED = 'database-initialized'

const absent = new Set<string>()

// Asked once; when the core does not know the command, the caller gets `fallback` now and from then on
// without another request, and nothing is logged. Other failures reach the caller as usual.
export async function invokeIfOffered<T, F>(cmd: string, args: InvokeArgs, fallback: F): Promise<T | F> {
  if (absent.has(cmd)) return fallback
  try {
    return await invoke<T>(cmd, args)
  } catch (reason) {
    if (reason !== notFoundText(cmd)) throw reason
    absent.add(cmd)
    return fallback
  }
}

const missingState = (reason: unknown) => typeof reason === 'string' && reason.includes(MISSING_STATE)

// A command that reads the database: while none exists yet (a first launch before its setup made one) it
// waits for "database-initialized" and asks again, instead of failing with the core's missing-state text.
export async function invokeWithDatabase<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  try {
    return await invoke<T>(cmd, args)
  } catch (reason) {
    if (!missingState(reason)) throw reason
  }
  let unlisten = () => {}
  const initialized = new Promise<void>((resolve) => {
    unlisten = listen(DATABASE_INITIALIZED, () => resolve())
  })
  try {
    // Asked once more now that the listener is there, so an initialisation in between is not missed.
    try {
      return await invoke<T>(cmd, args)
    } catch (reason) {
      if (!missingState(reason)) throw reason
    }
    await initialized
    return await invoke<T>(cmd, args)
  } finally {
    unlisten()
  }
}

// A new page starts without knowing which commands are absent; tests start each case as a new page.
export function forgetAbsentCommands(): void {
  absent.clear()
}

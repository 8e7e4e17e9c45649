// Web storage that may be missing or throw (private modes, quotas): reads give null, writes are dropped.

type Area = 'local' | 'session'

function area(which: Area): Storage | null {
  try {
    return which === 'local' ? window.localStorage : window.sessionStorage
  } catch {
    return null
  }
}

export function readStorage(which: Area, key: string): string | null {
  try {
    return area(which)?.getItem(key) ?? null
  } catch {
    return null
  }
}

export function writeStorage(which: Area, key: string, value: string): boolean {
  try {
    const storage = area(which)
    if (!storage) return false
    storage.setItem(key, value)
    return true
  } catch {
    return false
  }
}

export function removeStorage(which: Area, key: string): void {
  try {
    area(which)?.removeItem(key)
  } catch {
    // nothing to clean up
  }
}

export function readJson<T>(which: Area, key: string): T | null {
  const text = readStorage(which, key)
  if (text === null) return null
  try {
    return JSON.parse(text) as T
  } catch {
    return null
  }
}

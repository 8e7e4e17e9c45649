import type { Language } from './tables'

export const LANGUAGE_STORAGE_KEY = 'i18nextLng'

// The stored choice when it is exactly "en" or "de", else German for a German system, else English.
// Any failure to read either source counts as English.
export function chooseLanguage(readStored: () => string | null, systemLanguage: () => string | undefined): Language {
  try {
    const stored = readStored()
    if (stored === 'en' || stored === 'de') return stored
    const system = (systemLanguage() ?? '').split('-')[0]
    if (system === 'de') return 'de'
  } catch {
    // falls through to English
  }
  return 'en'
}

import i18next from 'i18next'
import { initReactI18next } from 'react-i18next'

import { chooseLanguage, LANGUAGE_STORAGE_KEY } from './languageChoice'
import { tables } from './tables'

const resources = Object.fromEntries(Object.entries(tables).map(([lng, table]) => [lng, { translation: table }]))

// Initialised once per page load, in English; the language choice follows when the page is idle.
if (!i18next.isInitialized) {
  void i18next.use(initReactI18next).init({
    resources,
    lng: 'en',
    fallbackLng: 'en',
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
    debug: false,
    initAsync: false,
  })
}

export function applyLanguageChoice(): void {
  const language = chooseLanguage(
    () => window.localStorage.getItem(LANGUAGE_STORAGE_KEY),
    () => navigator.language,
  )
  if (language !== i18next.language) void i18next.changeLanguage(language)
}

let scheduled = false

// Picks the language when the page is next idle after it has hydrated. An idle moment in the middle of
// hydration would let the pages still to be hydrated render texts of the new language over the English
// ones of the static page, which React refuses as a hydration mismatch.
export function scheduleLanguageChoice(): void {
  if (scheduled || typeof window === 'undefined') return
  scheduled = true
  const idle = (window as Window & { requestIdleCallback?: (cb: () => void) => number }).requestIdleCallback
  if (idle) idle(applyLanguageChoice)
  else setTimeout(applyLanguageChoice, 0)
}

export default i18next

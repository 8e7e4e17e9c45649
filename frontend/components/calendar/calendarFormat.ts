// The calendar's dates in the interface language: German patterns for "de…", English ones otherwise.
import { format } from 'date-fns'
import { de } from 'date-fns/locale'

const german = (language: string) => language.toLowerCase().startsWith('de')
// An unreadable date from the service shows nothing rather than breaking the page it is drawn on.
const inLanguage = (date: Date, language: string, english: string, germanPattern: string) =>
  Number.isNaN(date.getTime()) ? '' : german(language) ? format(date, germanPattern, { locale: de }) : format(date, english)

export function fullDate(date: Date, language: string): string {
  return inLanguage(date, language, 'EEEE, MMMM d', 'EEEE, d. MMMM')
}

export function shortDate(date: Date, language: string): string {
  return inLanguage(date, language, 'MMM d', 'd. MMM')
}

export function weekRange(first: Date, last: Date, language: string): string {
  return `${shortDate(first, language)} – ${inLanguage(last, language, 'MMM d, yyyy', 'd. MMM yyyy')}`
}

export function shortWeekday(date: Date, language: string): string {
  return inLanguage(date, language, 'EEE', 'EEE')
}

export function clock(date: Date): string {
  return inLanguage(date, 'en', 'HH:mm', 'HH:mm')
}

// The detail header and the palette keep the default English names in every language.
export function detailStart(date: Date): string {
  return inLanguage(date, 'en', 'EEE d. MMM, HH:mm', 'EEE d. MMM, HH:mm')
}

// The contact card's next appointment.
export function appointmentDate(date: Date, language: string): string {
  return inLanguage(date, language, "EEEE, MMMM d 'at' HH:mm", "EEEE, d. MMMM 'um' HH:mm")
}

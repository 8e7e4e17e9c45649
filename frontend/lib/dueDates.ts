// Free-text due dates of action items, in English or German, turned into days.

export type DueBucket = 'overdue' | 'today' | 'tomorrow' | 'thisWeek' | 'later' | 'none'
export const BUCKET_ORDER: DueBucket[] = ['overdue', 'today', 'tomorrow', 'thisWeek', 'later', 'none']

export function normalizePhrase(text: string): string {
  return text
    .normalize('NFC')
    .toLowerCase()
    .replace(/naechst/g, 'nächst')
    .replace(/uebermorgen/g, 'übermorgen')
    .replace(/['"“”„.,;:!?()]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
}

const WEEKDAYS: Record<string, number> = {
  sunday: 0, sun: 0, sonntag: 0, so: 0,
  monday: 1, mon: 1, montag: 1, mo: 1,
  tuesday: 2, tue: 2, tues: 2, dienstag: 2, di: 2,
  wednesday: 3, wed: 3, mittwoch: 3, mi: 3,
  thursday: 4, thu: 4, thur: 4, thurs: 4, donnerstag: 4, do: 4,
  friday: 5, fri: 5, freitag: 5, fr: 5,
  saturday: 6, sat: 6, samstag: 6, sonnabend: 6, sa: 6,
}

const FILLERS = new Set([
  'by', 'until', 'till', 'before', 'on', 'the', 'this', 'next', 'coming', 'due', 'bis', 'zum', 'zur', 'am', 'an', 'den', 'dem',
  'der', 'die', 'das', 'diesen', 'diese', 'dieser', 'diesem', 'nächsten', 'nächste', 'nächster', 'nächstem', 'kommenden',
  'kommende', 'spätestens',
])

const day = (year: number, month: number, date: number) => new Date(year, month, date)
const startOfDay = (date: Date) => day(date.getFullYear(), date.getMonth(), date.getDate())
const addDays = (date: Date, days: number) => day(date.getFullYear(), date.getMonth(), date.getDate() + days)

// A calendar date only when it exists (31 February does not).
function existing(year: number, month: number, date: number): Date | null {
  const made = day(year, month - 1, date)
  return made.getFullYear() === year && made.getMonth() === month - 1 && made.getDate() === date ? made : null
}

// Friday of the week (Monday to Sunday) of `date`; a Saturday or Sunday gives the following Friday.
function fridayOf(date: Date): Date {
  const weekday = date.getDay()
  if (weekday === 6) return addDays(date, 6)
  if (weekday === 0) return addDays(date, 5)
  return addDays(date, 5 - weekday)
}

function mondayAfterWeekOf(date: Date): Date {
  const weekday = date.getDay()
  return addDays(date, weekday === 0 ? 1 : 8 - weekday)
}

function relativeDate(phrase: string, reference: Date): Date | null {
  if (/^(today|heute)$/.test(phrase)) return reference
  if (/^(tomorrow|morgen)$/.test(phrase)) return addDays(reference, 1)
  if (/^(day after tomorrow|übermorgen)$/.test(phrase)) return addDays(reference, 2)
  if (/^(by )?(the )?(end of (the |this )?week|eow)$/.test(phrase) || /^(bis )?(zum )?(ende (der|dieser) woche|wochenende)$/.test(phrase))
    return fridayOf(reference)
  if (/^(by )?(the )?next week$/.test(phrase) || /^(bis )?(in der |zur )?(nächste|nächsten|kommende|kommenden) woche$/.test(phrase))
    return mondayAfterWeekOf(reference)
  if (/^(by )?(the )?(end of (the |this )?month|eom)$/.test(phrase) || /^(bis )?(zum )?(ende (des|dieses) monats|monatsende)$/.test(phrase))
    return day(reference.getFullYear(), reference.getMonth() + 1, 0)
  const words = phrase.split(' ')
  const alone = words.length === 1
  while (words.length > 1 && FILLERS.has(words[0])) words.shift()
  if (words.length !== 1 || !(words[0] in WEEKDAYS)) return null
  if (words[0].length === 2 && !alone) return null
  const ahead = (WEEKDAYS[words[0]] - reference.getDay() + 7) % 7 || 7
  return addDays(reference, ahead)
}

export interface ParsedDue {
  date: Date | null
  label: string
}

export function parseDueDate(text: string | null | undefined, createdAt: string | null | undefined, now: Date, language = 'en'): ParsedDue {
  const trimmed = (text ?? '').trim()
  if (!trimmed) return { date: null, label: '' }
  const created = createdAt ? new Date(createdAt) : null
  const reference = startOfDay(created && !Number.isNaN(created.getTime()) ? created : now)
  let date: Date | null = null
  const iso = /^(\d{4})-(\d{2})-(\d{2})(?:[T ].*)?$/.exec(trimmed)
  const german = /^(\d{1,2})\.(\d{1,2})\.(\d{2}|\d{4})$/.exec(trimmed)
  if (iso) date = existing(Number(iso[1]), Number(iso[2]), Number(iso[3]))
  else if (german) {
    const year = german[3].length === 2 ? 2000 + Number(german[3]) : Number(german[3])
    date = existing(year, Number(german[2]), Number(german[1]))
  } else {
    const phrase = normalizePhrase(trimmed)
    date = phrase ? relativeDate(phrase, reference) : null
  }
  if (!date) return { date: null, label: trimmed }
  const options: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' }
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric'
  let label: string
  try {
    label = date.toLocaleDateString(language, options)
  } catch {
    label = date.toLocaleDateString('en', options)
  }
  return { date, label }
}

export function dueBucket(date: Date | null, now: Date): DueBucket {
  if (!date) return 'none'
  const today = startOfDay(now)
  const days = Math.round((startOfDay(date).getTime() - today.getTime()) / 86_400_000)
  if (days < 0) return 'overdue'
  if (days === 0) return 'today'
  if (days === 1) return 'tomorrow'
  const sunday = addDays(today, (7 - today.getDay()) % 7)
  return startOfDay(date) <= sunday ? 'thisWeek' : 'later'
}

// Whether a task's owner text names the user (by a whole name or by the first word of one).
export function isOwnTask(owner: string | null | undefined, names: Array<string | null | undefined>): boolean {
  if (!owner) return false
  const mine = names.map((name) => normalizePhrase(name ?? '')).filter(Boolean)
  if (mine.length === 0) return false
  const parts = owner
    .split(/\s*(?:[,;&+/]|\band\b|\bund\b)\s*/i)
    .map(normalizePhrase)
    .filter(Boolean)
  return parts.some((part) => mine.some((name) => part === name || part.split(' ')[0] === name.split(' ')[0]))
}

// A meeting's length: "11 s" under a minute, "45 min", "1 h 29 min", or "2 h" for whole hours.
export function formatDuration(seconds: number): string {
  const whole = Math.max(1, Math.round(seconds))
  if (whole < 60) return `${whole} s`
  const minutes = Math.round(seconds / 60)
  if (minutes < 60) return `${minutes} min`
  const hours = Math.floor(minutes / 60)
  const rest = minutes % 60
  return rest > 0 ? `${hours} h ${rest} min` : `${hours} h`
}

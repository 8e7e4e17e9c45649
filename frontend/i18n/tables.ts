import de from './locales/de'
import en from './locales/en'

// Languages the interface offers, each with a table of the same keys.
export const supportedLanguages = ['en', 'de'] as const
export type Language = (typeof supportedLanguages)[number]

export const tables: Record<Language, Record<string, unknown>> = { en, de }

type Nested = { [key: string]: unknown }

// Every dotted key of a table, sorted.
export function flattenKeys(table: Nested, prefix = ''): string[] {
  const keys: string[] = []
  for (const [name, value] of Object.entries(table)) {
    const key = prefix ? `${prefix}.${name}` : name
    if (value !== null && typeof value === 'object') keys.push(...flattenKeys(value as Nested, key))
    else keys.push(key)
  }
  return keys.sort()
}

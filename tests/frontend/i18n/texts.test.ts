import fs from 'node:fs'
import path from 'node:path'

import { describe, expect, test } from 'vitest'

import i18n from '@/i18n'
import { chooseLanguage } from '@/i18n/languageChoice'
import en from '@/i18n/locales/en'
import { flattenKeys, supportedLanguages, tables } from '@/i18n/tables'

const englishKeys = flattenKeys(en)

function flattenValue(table: Record<string, unknown>, key: string): unknown {
  return key.split('.').reduce<unknown>((node, name) => (node as Record<string, unknown>)?.[name], table)
}

describe('text tables', () => {
  // Every other table carries exactly the English keys: none missing, none extra.
  test.each(supportedLanguages.filter((language) => language !== 'en'))('%s has exactly the English keys', (language) => {
    expect(tables[language]).toBeDefined()
    expect(flattenKeys(tables[language])).toEqual(englishKeys)
  })

  test('the key comparison sees a missing and an extra key', () => {
    const other = { ...en, common: { ...en.common, extra: 'x' } } as Record<string, unknown>
    delete (other.common as Record<string, unknown>).save
    expect(flattenKeys(other)).not.toEqual(englishKeys)
  })

  // A translation that drops or renames a {{value}} shows the raw braces or loses the value.
  test.each(supportedLanguages.filter((language) => language !== 'en'))('%s keeps the placeholders of every text', (language) => {
    const placeholders = (text: unknown) => [...String(text).matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort()
    const differing = englishKeys.filter(
      (key) => placeholders(flattenValue(tables[language], key)).join() !== placeholders(flattenValue(en, key)).join(),
    )
    expect(differing).toEqual([])
  })

  test('every language the interface offers shows its own texts', () => {
    for (const language of supportedLanguages) {
      expect(i18n.getFixedT(language)('sidebar.newNote')).toBe(flattenValue(tables[language], 'sidebar.newNote'))
    }
    expect(i18n.getFixedT('de')('sidebar.newNote')).not.toBe(i18n.getFixedT('en')('sidebar.newNote'))
  })

  test('every key the interface looks up exists in the English table', () => {
    const root = path.resolve(__dirname, '../../../frontend')
    const used = new Set<string>()
    const walk = (dir: string) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        if (['node_modules', 'out', '.next'].includes(entry.name)) continue
        const full = path.join(dir, entry.name)
        if (entry.isDirectory()) walk(full)
        else if (/\.(tsx?|mts)$/.test(entry.name)) {
          const source = fs.readFileSync(full, 'utf8')
          for (const match of source.matchAll(/\bt\(\s*'([a-zA-Z]+\.[\w.]+)'/g)) used.add(match[1])
          for (const match of source.matchAll(/(?:labelKey|titleKey|descriptionKey):\s*'([a-zA-Z]+\.[\w.]+)'/g)) used.add(match[1])
          for (const match of source.matchAll(/titleKey="([a-zA-Z]+\.[\w.]+)"/g)) used.add(match[1])
        }
      }
    }
    walk(root)
    expect(used.size).toBeGreaterThan(20)
    // A plural text is looked up by its bare key and stored under its forms.
    const known = (key: string) => englishKeys.includes(key) || englishKeys.includes(`${key}_other`)
    expect([...used].filter((key) => !known(key))).toEqual([])
  })
})

describe('plural texts', () => {
  test.each([
    ['recording.autoStoppedAfterEnd', 1, 'The meeting was over and it had been quiet for 1 minute. The recording is being saved.'],
    ['recording.autoStoppedAfterEnd', 5, 'The meeting was over and it had been quiet for 5 minutes. The recording is being saved.'],
    ['recording.autoStoppedSilence', 3, 'It had been quiet for 3 minutes. The recording is being saved.'],
    ['webhooks.dispatchSucceeded', 1, 'Sent to 1 webhook'],
    ['webhooks.dispatchSucceeded', 3, 'Sent to 3 webhooks'],
    ['toast.segmentsSaved', 1, '1 transcript segment saved.'],
    ['toast.segmentsSaved', 0, '0 transcript segments saved.'],
    ['importAudio.importCompleteSegments', 1, 'Import complete! 1 segment created.'],
    ['retranscribe.complete', 1, 'Retranscription complete! 1 segment created.'],
    ['retranscribe.complete', 12, 'Retranscription complete! 12 segments created.'],
    ['meeting.transcriptLines', 1, '1 transcript line'],
    ['recording.wordCount', 1, '1 word'],
    ['speakerRename.renamed', 1, '1 transcript renamed'],
    ['actionItems.extractedCount', 1, '1 action item found'],
  ])('%s with count %i', (key, count, text) => {
    expect(i18n.getFixedT('en')(key, { count })).toBe(text)
  })

  test.each([
    ['recording.autoStoppedSilence', 1, 'Es war 1 Minute lang still. Die Aufnahme wird gespeichert.'],
    ['recording.autoStoppedSilence', 4, 'Es war 4 Minuten lang still. Die Aufnahme wird gespeichert.'],
    ['webhooks.dispatchSucceeded', 1, 'An 1 Webhook gesendet'],
    ['webhooks.dispatchSucceeded', 2, 'An 2 Webhooks gesendet'],
    ['toast.segmentsSaved', 1, '1 Transkriptabschnitt gespeichert.'],
    ['importAudio.importCompleteSegments', 1, 'Import abgeschlossen! 1 Segment erstellt.'],
    ['retranscribe.complete', 3, 'Neutranskription abgeschlossen! 3 Segmente erstellt.'],
    ['meeting.transcriptLines', 1, '1 Transkriptzeile'],
    ['recording.wordCount', 1, '1 Wort'],
    ['actionItems.extractedCount', 1, '1 Aufgabe gefunden'],
  ])('in German, %s with count %i', (key, count, text) => {
    expect(i18n.getFixedT('de')(key, { count })).toBe(text)
  })

  test('a key missing from the tables shows the given English', () => {
    expect(i18n.t('nowhere.toBeFound', 'Fallback text')).toBe('Fallback text')
  })
})

describe('language choice', () => {
  const throws = () => {
    throw new Error('storage disabled')
  }
  test.each([
    ['stored "fr" on a German system', () => 'fr', () => 'de-AT', 'de'],
    ['stored "fr" on an English system', () => 'fr', () => 'en-US', 'en'],
    ['stored "de-DE" is no choice: the system decides', () => 'de-DE', () => 'en-GB', 'en'],
    ['stored "de"', () => 'de', () => 'en-US', 'de'],
    ['explicit English on a German system', () => 'en', () => 'de-DE', 'en'],
    ['nothing stored on a German system', () => null, () => 'de', 'de'],
    ['storage that throws', throws, () => 'de-DE', 'en'],
    ['no system language', () => null, () => undefined, 'en'],
  ])('%s', (_, stored, system, language) => {
    expect(chooseLanguage(stored as () => string | null, system)).toBe(language)
  })
})

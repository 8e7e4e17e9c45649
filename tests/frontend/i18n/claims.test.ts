import fs from 'node:fs'
import path from 'node:path'

import { describe, expect, test } from 'vitest'

import { supportedLanguages, tables } from '@/i18n/tables'

// Claims a text once made that this build does not keep, in English and German. Each must match no text a
// user reads: no string of a language table, no fallback or fixed text in the interface's sources, no failure
// text of the core.
const CLAIMS: Array<[string, RegExp]> = [
  ['a key "never sent anywhere else" that is sent to its service', /never sent anywhere|nirgendwohin sonst gesendet/i],
  ['a law the reminder is said to comply with', /US law|in den USA/i],
  ['a file name recordings never get', /recording_YYYY/],
  ['FFmpeg fetched by itself on the next start', /(downloaded|heruntergeladen)[^.]{0,40}(next launch|nächsten Start)/i],
  ['notes that never leave the machine, where cloud engines can be chosen', /never leave your machine|Gerät nie verlassen/i],
  ['"fully local", where cloud engines can be chosen', /fully local|vollständig lokal/i],
  ['an Ollama model the settings do not offer', /gemma2:2b/],
  ['a restart Ollama does not need', /restart this application|Anwendung[^.]*neu und klicke/i],
  ['more retries than the webhooks make', /retried up to three|bis zu dreimal wiederholt/i],
  ['the permission pane of another system', /Privacy & Security > Accessibility/],
]

function strings(node: unknown, key = ''): Array<[string, string]> {
  if (typeof node === 'string') return [[key, node]]
  if (node && typeof node === 'object')
    return Object.entries(node).flatMap(([name, value]) => strings(value, key ? `${key}.${name}` : name))
  return []
}

const repo = path.resolve(__dirname, '../../..')
function sources(folder: string, pattern: RegExp): string[] {
  const found: string[] = []
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    if (['node_modules', 'out', '.next'].includes(entry.name)) continue
    const full = path.join(folder, entry.name)
    if (entry.isDirectory()) found.push(...sources(full, pattern))
    else if (pattern.test(entry.name)) found.push(full)
  }
  return found
}

// The quoted texts of a source file, but for log lines, which no user reads.
function quotedTexts(file: string): Array<[string, string]> {
  const lines = fs.readFileSync(file, 'utf8').split('\n')
  return lines.flatMap((line, index) =>
    /\blog::|console\.(log|debug|info|warn|error)/.test(line)
      ? []
      : [...line.matchAll(/(['"`])((?:\\.|(?!\1).)+)\1/g)].map((match): [string, string] => [
          `${path.relative(repo, file)}:${index + 1}`,
          match[2],
        ]),
  )
}

const TEXTS: Array<[string, Array<[string, string]>]> = [
  ...supportedLanguages.map((language): [string, Array<[string, string]>] => [`the ${language} table`, strings(tables[language])]),
  [
    'the interface sources',
    ['app', 'components', 'contexts', 'hooks', 'lib', 'services'].flatMap((folder) =>
      sources(path.join(repo, 'frontend', folder), /\.tsx?$/).flatMap(quotedTexts),
    ),
  ],
  ['the core sources', sources(path.join(repo, 'src'), /\.(cpp|h)$/).flatMap(quotedTexts)],
]

describe('texts claim only what this build does', () => {
  test.each(TEXTS)('%s holds texts to check', (_, texts) => {
    expect(texts.length).toBeGreaterThan(100)
  })

  test.each(CLAIMS)('no text claims %s', (_, claim) => {
    const found = TEXTS.flatMap(([where, texts]) =>
      texts.filter(([, text]) => claim.test(text)).map(([key, text]) => `${where}: ${key}: ${text}`),
    )
    expect(found).toEqual([])
  })

  // The check sees a claim where one is written.
  test.each(CLAIMS)('a text claiming %s is seen', (_, claim) => {
    const samples = [
      'Stored locally and never sent anywhere else.',
      'Reminder (US law compliance)',
      'Saved as recording_YYYYMMDD_HHMMSS.mp4',
      'It will be downloaded automatically on next launch, or install it manually.',
      'Notes that never leave your machine.',
      'Transcribed and summarized, fully local.',
      'Please download gemma2:2b from Model Settings.',
      'After installing Ollama, restart this application and click Fetch.',
      'Failed deliveries are retried up to three times.',
      'Please enable it in System Settings > Privacy & Security > Accessibility',
    ]
    expect(samples.some((sample) => claim.test(sample))).toBe(true)
  })
})

import type { SummaryBlock, SummaryData, SummarySection } from './types'

const RESERVED = new Set(['MeetingName', '_section_order', 'markdown', 'summary_json'])

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

const isSection = (value: unknown): value is { title?: unknown; blocks?: unknown } =>
  isObject(value) && 'title' in value && 'blocks' in value

// Sections keyed by name, in `_section_order` when given; titles fall back to the key, blocks are trimmed.
export function normaliseLegacySummary(data: Record<string, unknown>): SummaryData {
  const { MeetingName, _section_order, ...entries } = data
  const order = Array.isArray(_section_order) ? _section_order.filter((key): key is string => typeof key === 'string') : []
  const keys = order.length > 0 ? [...order.filter((key) => key in entries), ...Object.keys(entries).filter((key) => !order.includes(key))] : Object.keys(entries)
  const result: Record<string, unknown> = {}
  for (const key of keys) {
    const entry = entries[key]
    if (!isSection(entry)) continue
    const blocks = Array.isArray(entry.blocks)
      ? entry.blocks.filter(isObject).map((block) => ({
          ...block,
          color: 'default',
          content: typeof block.content === 'string' ? block.content.trim() : '',
        }))
      : []
    result[key] = { title: (typeof entry.title === 'string' && entry.title) || key, blocks }
  }
  if (typeof MeetingName === 'string') result.MeetingName = MeetingName
  result._section_order = Object.keys(result).filter((key) => !RESERVED.has(key))
  return result as SummaryData
}

// A stored summary as the page keeps it: a text is parsed first (unreadable text is an empty summary).
export function normaliseStoredSummary(data: unknown): SummaryData {
  let value = data
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value)
    } catch {
      value = {}
    }
  }
  if (!isObject(value)) return {} as SummaryData
  if ('summary_json' in value || 'markdown' in value) return value as SummaryData
  return normaliseLegacySummary(value)
}

export type SummaryForm = 'markdown' | 'blocks' | 'legacy' | 'none'

export function summaryForm(data: SummaryData | null | undefined): SummaryForm {
  if (!data) return 'none'
  const record = data as Record<string, unknown>
  if (Array.isArray(record.summary_json)) return 'blocks'
  if (typeof record.markdown === 'string') return 'markdown'
  if ('MeetingName' in record || Object.values(record).some(isSection)) return 'legacy'
  return 'none'
}

// The sections of a legacy summary in display order.
export function legacySections(data: SummaryData): Array<[string, SummarySection]> {
  const record = data as Record<string, unknown>
  const order = Array.isArray(record._section_order) ? (record._section_order as string[]) : Object.keys(record)
  const sections: Array<[string, SummarySection]> = []
  for (const key of order) {
    const entry = record[key]
    if (RESERVED.has(key) || !isSection(entry)) continue
    sections.push([key, { title: String(entry.title ?? key), blocks: Array.isArray(entry.blocks) ? (entry.blocks as SummaryBlock[]) : [] }])
  }
  return sections
}

// Whether a legacy result holds any text at all.
export function legacyHasContent(data: Record<string, unknown>): boolean {
  return Object.entries(data).some(
    ([key, entry]) => key !== 'MeetingName' && isSection(entry) && Array.isArray(entry.blocks) && entry.blocks.length > 0,
  )
}

// One second-level heading per section, its blocks as "- " lines.
export function legacyToMarkdown(data: SummaryData): string {
  return legacySections(data)
    .map(([, section]) => {
      const lines = section.blocks.map((block) => `- ${block.content ?? ''}`)
      return lines.length > 0 ? `## ${section.title}\n\n${lines.join('\n')}` : ''
    })
    .filter(Boolean)
    .join('\n\n')
}

// The Markdown of any summary form, for copying and export.
export function summaryMarkdown(data: SummaryData | null | undefined): string {
  if (!data) return ''
  const record = data as Record<string, unknown>
  if (typeof record.markdown === 'string' && record.markdown.trim()) return record.markdown
  return summaryForm(data) === 'legacy' ? legacyToMarkdown(data) : ''
}

// An edited legacy summary as the loader reads it back: sections keyed by name, their order and the title.
export function legacyForStorage(data: SummaryData, meetingName: string): SummaryData {
  const sections = legacySections(data)
  const result: Record<string, unknown> = Object.fromEntries(sections)
  result.MeetingName = meetingName
  result._section_order = sections.map(([key]) => key)
  return result as SummaryData
}

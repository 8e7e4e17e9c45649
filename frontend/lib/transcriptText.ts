import { formatClock } from '@/lib/utils'

// Turning transcript segments into the text people read: display rows, copied and exported transcripts,
// and the span of a call for the account service.

export const fillerWords = ['uh', 'um', 'er', 'ah', 'hmm', 'hm', 'eh', 'oh'] as const

export interface TextSegment {
  text?: string | null
  transcript?: string | null
  speaker?: string | null
  audio_start_time?: number | null
  audio_end_time?: number | null
  timestamp?: string | number | null
}

export interface SpeakerNames {
  you: string
  remote: string
}

export interface TranscriptFormatOptions {
  title?: string
  createdAt?: Date | string
  locale?: string
  // The meeting's own length; without it, the end of its last segment.
  durationSeconds?: number | null
  participants?: string[]
  speakerNames?: SpeakerNames
}

export interface CallSpan {
  startedAt: string
  endedAt: string
}

// A filler is a whole word: no letter, mark or digit of any script right before or after it ("ahí" keeps its "ah").
const fillerPatterns = fillerWords.map(
  (word) => new RegExp(`(?<![\\p{L}\\p{M}\\p{N}])${word}(?![\\p{L}\\p{M}\\p{N}])[,\\s]*`, 'giu'),
)

// Words common in English speech that are not words of the other languages written in basic Latin letters
// (Dutch "we", "is", "er", German "was", "so", Polish "to", "my" and the like are left out on purpose).
const ENGLISH_MARKERS = new Set([
  'the', 'and', 'but', 'are', 'were', 'you', 'your', "you're", 'our', "we're", 'they', 'them', 'their', 'he', 'she',
  'his', 'her', 'that', "that's", 'this', 'what', 'with', 'have', 'has', 'it', "it's", "i'm", "i'll", "don't",
  "doesn't", "let's", "can't", 'yes', 'yeah', 'just', 'think', 'know', 'going', 'because', 'about', 'would', 'could',
  'should', 'there', "there's", 'will', 'can', 'well', 'right', 'not', 'did', 'does', 'been', 'from', 'how', 'why',
  'when', 'who', 'which', 'then', 'some', 'like', 'really', 'want', 'get', 'got', 'need', 'all',
])

// Whether a text of unknown language reads as English: only basic Latin letters, and a fair share of its
// words (fillers aside) are common English words. The capital "I" counts; Danish and Swedish "i" does not.
export function looksEnglish(text: string): boolean {
  if (/[^\P{L}A-Za-z]/u.test(text)) return false
  const words = (text.match(/[A-Za-z']+/g) ?? []).filter((word) => !(fillerWords as readonly string[]).includes(word.toLowerCase()))
  if (words.length === 0) return false
  const english = words.filter((word) => word === 'I' || ENGLISH_MARKERS.has(word.toLowerCase())).length
  return english > 0 && english * 4 >= words.length
}

// The filler list is English: it applies to English meetings, to translations into English, and to texts
// of a meeting whose language is not known when they read as English.
export function fillersApply(language: string | null | undefined, text: string): boolean {
  if (language === 'en' || language === 'auto-translate') return true
  if (language && language !== 'auto') return false
  return looksEnglish(text)
}

// The text a row shows: filler words gone (English only), blanks collapsed. What the segment stores never
// changes.
export function cleanDisplayText(text: string | null | undefined, language?: string | null): string {
  const original = text ?? ''
  if (!original.trim()) return '[Silence]'
  if (!fillersApply(language, original)) return original
  let cleaned = original
  for (const pattern of fillerPatterns) cleaned = cleaned.replace(pattern, ' ')
  cleaned = cleaned.replace(/\s+/g, ' ').trim()
  return cleaned || original
}

const pad2 = (n: number) => String(n).padStart(2, '0')

// The time column of a row: minutes always two digits below an hour ("05:07"), "h:mm:ss" from one hour on.
export function formatRowTime(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '--:--'
  const total = Math.max(0, Math.floor(seconds))
  if (total >= 3600) return formatClock(total)
  return `${pad2(Math.floor(total / 60))}:${pad2(total % 60)}`
}

export function speakerLabel(label: string | null | undefined, options: TranscriptFormatOptions = {}): string | undefined {
  if (!label) return undefined
  if (label === 'You') return options.speakerNames?.you || 'You'
  if (label === 'Remote') {
    const remote = options.speakerNames?.remote
    if (remote && remote !== 'Remote') return remote
    const participants = cleanParticipants(options.participants)
    if (participants.length === 1) return participants[0]
    return 'Remote'
  }
  return label
}

export function segmentText(segment: TextSegment): string {
  return (segment.text ?? segment.transcript ?? '').trim()
}

function cleanParticipants(participants: string[] | undefined): string[] {
  return (participants ?? []).map((name) => name.trim()).filter((name) => name.length > 0)
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

export function formatSegmentLines(segments: TextSegment[], options: TranscriptFormatOptions = {}): string {
  const lines: string[] = []
  for (const segment of segments) {
    const text = segmentText(segment)
    if (!text) continue
    const parts: string[] = []
    if (isFiniteNumber(segment.audio_start_time)) parts.push(`[${formatClock(segment.audio_start_time)}]`)
    else if (segment.timestamp !== undefined && segment.timestamp !== null && segment.timestamp !== '')
      parts.push(`[${segment.timestamp}]`)
    const speaker = speakerLabel(segment.speaker, options)
    if (speaker) parts.push(`${speaker}:`)
    parts.push(text)
    lines.push(parts.join(' '))
  }
  return lines.join('\n')
}

export function formatTranscriptPlainText(segments: TextSegment[], options: TranscriptFormatOptions = {}): string {
  const participants = cleanParticipants(options.participants)
  const header = participants.length > 0 ? `Participants: ${participants.join(', ')}\n\n` : ''
  return header + formatSegmentLines(segments, options)
}

// The largest end (or start, when a segment has no end) among the segments; 0 when none is known.
function transcriptLength(segments: TextSegment[]): number {
  let length = 0
  for (const segment of segments) {
    const end = isFiniteNumber(segment.audio_end_time) ? segment.audio_end_time : segment.audio_start_time
    if (isFiniteNumber(end) && end > length) length = end
  }
  return length
}

function validDate(value: Date | string | undefined): Date | null {
  if (value === undefined || value === null || value === '') return null
  const date = value instanceof Date ? value : new Date(value)
  return Number.isNaN(date.getTime()) ? null : date
}

export interface MeetingHead {
  title?: string
  createdAt?: Date | string
  locale?: string
  durationSeconds?: number | null
  participants?: string[]
}

// The meeting's facts as the list under a document's title: its start, its length and who took part; a fact
// that is not known is left out.
export function meetingHeadLines(head: MeetingHead): string[] {
  const lines: string[] = []
  const created = validDate(head.createdAt)
  if (created) lines.push(`- Date: ${created.toLocaleString(head.locale)}`)
  if (typeof head.durationSeconds === 'number' && head.durationSeconds > 0) lines.push(`- Duration: ${formatClock(head.durationSeconds)}`)
  const participants = cleanParticipants(head.participants)
  if (participants.length > 0) lines.push(`- Participants: ${participants.join(', ')}`)
  return lines
}

// A Markdown document that reads on its own: the title, the meeting's facts and a rule above the text.
export function withMeetingHead(markdown: string, head: MeetingHead, fallbackTitle: string): string {
  const title = head.title?.trim() || fallbackTitle
  return [`# ${title}`, '', ...meetingHeadLines(head), '', '---', '', markdown].join('\n')
}

export function formatTranscriptMarkdown(segments: TextSegment[], options: TranscriptFormatOptions = {}): string {
  const title = options.title?.trim()
  const lines = [`# ${title || 'Meeting transcript'}`, '']
  lines.push(...meetingHeadLines({ ...options, durationSeconds: options.durationSeconds ?? transcriptLength(segments) }))
  const speakers: string[] = []
  for (const segment of segments) {
    const label = speakerLabel(segment.speaker, options)
    if (label && !speakers.includes(label)) speakers.push(label)
  }
  if (speakers.length > 0) lines.push(`- Speakers: ${speakers.join(', ')}`)
  lines.push(`- Segments: ${segments.filter((segment) => segmentText(segment)).length}`)
  lines.push('', '---', '', '')
  return lines.join('\n') + formatSegmentLines(segments, options)
}

export function transcriptMarkdownOrNull(segments: TextSegment[], options: TranscriptFormatOptions = {}): string | null {
  const markdown = formatTranscriptMarkdown(segments, options).trim()
  return markdown ? markdown : null
}

export function summaryToMarkdown(summary: Record<string, unknown> | null | undefined): string | null {
  if (!summary) return null
  if (typeof summary.markdown === 'string' && summary.markdown.trim()) return summary.markdown
  const blocks: string[] = []
  for (const [field, value] of Object.entries(summary)) {
    if (field === 'markdown' || value === null || value === undefined) continue
    if (typeof value === 'string') {
      if (value.trim()) blocks.push(`## ${field}\n\n${value}`)
    } else if (typeof value === 'object' && 'content' in value) {
      const content = (value as { content?: unknown }).content
      if (typeof content === 'string' && content.trim()) blocks.push(`## ${field}\n\n${content}`)
    }
  }
  return blocks.length > 0 ? blocks.join('\n\n') : null
}

// From the start for the meeting's own length when it is known, else for as long as the segments run.
export function callSpanFromStart(
  start: Date | string | null | undefined,
  segments: TextSegment[],
  lengthSeconds?: number | null,
): CallSpan | undefined {
  const begin = validDate(start ?? undefined)
  if (!begin) return undefined
  const length = isFiniteNumber(lengthSeconds) && lengthSeconds > 0 ? lengthSeconds : transcriptLength(segments)
  if (!(length > 0)) return undefined
  return { startedAt: begin.toISOString(), endedAt: new Date(begin.getTime() + length * 1000).toISOString() }
}

export function callSpanEndingNow(segments: TextSegment[], end: Date = new Date()): CallSpan | undefined {
  const length = transcriptLength(segments)
  if (!(length > 0)) return undefined
  return { startedAt: new Date(end.getTime() - length * 1000).toISOString(), endedAt: end.toISOString() }
}

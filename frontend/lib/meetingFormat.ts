import type { DisplaySegment } from '@/components/transcript/types'
import type { TranscriptRow } from '@/services/meetingService'

// Labels the core or the diarization gives before anyone names the speaker.
export function isGenericSpeakerLabel(label: string | null | undefined): boolean {
  return typeof label === 'string' && (label === 'Remote' || /^Speaker [A-Z0-9]+$/.test(label))
}

// The badge of a speaker: first letters of the first two words of what is left after punctuation goes.
export function speakerInitials(label: string | null | undefined): string {
  const cleaned = (label ?? '').replace(/[^A-Za-zäöüÄÖÜ0-9 ]/g, '')
  const letters = cleaned
    .split(/\s+/)
    .filter(Boolean)
    .map((word) => word[0])
    .slice(0, 2)
    .join('')
  return letters || '?'
}

// A participant's badge: the first letters of its first two words.
export function participantInitials(name: string | null | undefined): string {
  const letters = (name ?? '')
    .split(/\s+/)
    .filter(Boolean)
    .map((word) => Array.from(word)[0])
    .slice(0, 2)
    .join('')
  return letters ? letters.toUpperCase() : '?'
}

// A call's length: under a minute in seconds ("11 s"), then in whole minutes ("45 min"), from an hour
// on "1 h 5 min".
export function formatCallMinutes(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return ''
  const whole = Math.max(1, Math.round(seconds))
  if (whole < 60) return `${whole} s`
  const minutes = Math.round(seconds / 60)
  if (minutes < 60) return `${minutes} min`
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`
}

// A meeting's length: its own, as stored with it; for a meeting stored without one, the largest end time among
// the rows at hand.
export function meetingLength(stored: number | null | undefined, rows: Array<Pick<TranscriptRow, 'audio_end_time'>>): number {
  return typeof stored === 'number' && Number.isFinite(stored) && stored > 0 ? stored : recordingLength(rows)
}

// The largest end time among the rows, the recording's length in seconds.
export function recordingLength(rows: Array<Pick<TranscriptRow, 'audio_end_time'>>): number {
  let longest = 0
  for (const row of rows) {
    const end = row.audio_end_time
    if (typeof end === 'number' && Number.isFinite(end) && end > longest) longest = end
  }
  return longest
}

// A stored row as the transcript view draws it. A line under the configured name of the user is theirs
// just as one under "You" is.
export function segmentFromRow(row: TranscriptRow, youName?: string | null): DisplaySegment {
  const speaker = row.speaker ?? undefined
  const you = youName?.trim()
  return {
    id: row.id,
    timestamp: typeof row.audio_start_time === 'number' ? row.audio_start_time : 0,
    endTime: row.audio_end_time ?? undefined,
    text: row.text,
    confidence: row.confidence ?? undefined,
    speaker,
    isLocalSpeaker: speaker === 'You' || (!!you && speaker === you),
  }
}

// The distinct speaker labels, trimmed, in order of first appearance.
export function speakerLabels(rows: Array<{ speaker?: string | null }>): string[] {
  const seen = new Set<string>()
  for (const row of rows) {
    const label = row.speaker?.trim()
    if (label && !seen.has(label)) seen.add(label)
  }
  return Array.from(seen)
}

// Date, time and length of a meeting for its date line, in the user's locale; empty parts are left out.
export function meetingDateParts(createdAt: string | null | undefined, lengthSeconds: number, locale?: string) {
  const date = createdAt ? new Date(createdAt) : null
  const valid = date && !Number.isNaN(date.getTime())
  return {
    date: valid ? date.toLocaleDateString(locale, { weekday: 'short', day: 'numeric', month: 'long', year: 'numeric' }) : '',
    time: valid ? date.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' }) : '',
    duration: valid ? formatCallMinutes(lengthSeconds) : '',
  }
}

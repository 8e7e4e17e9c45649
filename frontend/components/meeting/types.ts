import type { TranscriptRow } from '@/services/meetingService'

export interface PageMeeting {
  id: string
  title: string
  created_at?: string
  updated_at?: string
  // The meeting's own length; for one saved without it the list's figure, else null.
  duration_seconds?: number | null
  folder_path?: string | null
  participants?: string[]
  transcripts: TranscriptRow[]
}

// One section of a summary in the section form: a title and its blocks.
export interface SummaryBlock {
  id?: string
  type?: string
  content: string
  color?: string
}
export interface SummarySection {
  title: string
  blocks: SummaryBlock[]
}

// The three forms a stored summary takes: Markdown, the editor's document beside its Markdown, and
// sections keyed by name (with `_section_order` and `MeetingName`).
export type SummaryData =
  | { markdown: string; summary_json?: unknown }
  | { summary_json: unknown; markdown?: string }
  | ({ _section_order?: string[]; MeetingName?: string } & Record<string, unknown>)

import { invoke } from '@/lib/bridge'

export interface MeetingListItem {
  id: string
  title: string
  created_at: string
  duration_seconds?: number | null
  speaker_count?: number | null
  has_summary?: boolean
  calendar_event_key?: string | null
  meeting_link?: string | null
}

export interface TranscriptSearchHit {
  id: string
  title: string
  matchContext: string
  timestamp?: string
}

export interface SummaryRecord {
  status: string
  [field: string]: unknown
}

export const meetingService = {
  getMeetings: () => invoke<MeetingListItem[]>('api_get_meetings'),
  searchTranscripts: (query: string) => invoke<TranscriptSearchHit[]>('api_search_transcripts', { query }),
  getSummary: (meetingId: string) => invoke<SummaryRecord>('api_get_summary', { meetingId }),
}

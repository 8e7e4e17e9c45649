import { invoke } from '@/lib/bridge'

import { invokeWithDatabase } from './coreCalls'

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

export interface MeetingMetadata {
  id: string
  title: string
  created_at?: string
  updated_at?: string
  folder_path?: string | null
  [field: string]: unknown
}

export const meetingService = {
  getMetadata: (meetingId: string) => invokeWithDatabase<MeetingMetadata>('api_get_meeting_metadata', { meetingId }),
  getMeetings: () => invokeWithDatabase<MeetingListItem[]>('api_get_meetings'),
  searchTranscripts: (query: string) => invoke<TranscriptSearchHit[]>('api_search_transcripts', { query }),
  getSummary: (meetingId: string) => invoke<SummaryRecord>('api_get_summary', { meetingId }),
  setCalendarEvent: (meetingId: string, eventKey: string | null, meetingLink: string | null) =>
    invoke<null>('api_set_meeting_calendar_event', { meetingId, eventKey, meetingLink }),
  setParticipants: (meetingId: string, participants: string[]) =>
    invoke<null>('api_set_meeting_participants', { meetingId, participants }),
  // The number of speaker labels the check corrected.
  sourceCheck: (meetingId: string) => invoke<number>('source_check_meeting', { meetingId }),
}

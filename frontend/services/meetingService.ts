import { invoke, mediaAddress } from '@/lib/bridge'

import { invokeWithDatabase } from './coreCalls'
import { onPayload, type UnlistenFn } from './coreEvents'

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
  duration_seconds?: number | null
  folder_path?: string | null
  participants?: string[]
  [field: string]: unknown
}

export interface TranscriptRow {
  id: string
  text: string
  timestamp?: string | null
  audio_start_time?: number | null
  audio_end_time?: number | null
  duration?: number | null
  speaker?: string | null
  word_timings?: unknown
  confidence?: number | null
}

export interface TranscriptPage {
  transcripts: TranscriptRow[]
  total_count: number
  has_more: boolean
}

export interface MeetingNotes {
  meeting_id: string
  notes_markdown: string | null
  notes_json?: string | null
  created_at?: string
  updated_at?: string
}

export interface DiarizationCompletePayload {
  meetingId: string
  speakerTurns?: number
  transcriptsUpdated?: number
}

export interface RetranscriptionProgress {
  meeting_id: string
  stage: string
  progress_percentage: number
  message: string
}

// The address the shells answer with a meeting's audio file (ranges included), for the page's player.
export const meetingMediaUrl = (path: string) => mediaAddress(`/media/audio?path=${encodeURIComponent(path)}`)

export const meetingService = {
  getMetadata: (meetingId: string) => invokeWithDatabase<MeetingMetadata>('api_get_meeting_metadata', { meetingId }),
  getTranscripts: (meetingId: string, limit: number, offset: number) =>
    invoke<TranscriptPage>('api_get_meeting_transcripts', { meetingId, limit, offset }),
  saveTitle: (meetingId: string, title: string) => invoke<string>('api_save_meeting_title', { meetingId, title }),
  deleteMeeting: (meetingId: string) => invoke<unknown>('api_delete_meeting', { meetingId }),
  updateTranscriptText: (transcriptId: string, newText: string) =>
    invoke<null>('api_update_transcript_text', { transcriptId, newText }),
  updateTranscriptSpeakers: (updates: Array<[string, string]>) => invoke<null>('api_update_transcript_speakers', { updates }),
  // The number of lines renamed.
  renameSpeaker: (meetingId: string, oldLabel: string, newLabel: string) =>
    invoke<number>('api_rename_meeting_speaker', { meetingId, oldLabel, newLabel }),
  getAudioPath: (folderPath: string) => invoke<string | null>('get_meeting_audio_path', { folderPath }),
  openFolder: (meetingId: string) => invoke<null>('open_meeting_folder', { meetingId }),
  getNotes: (meetingId: string) => invoke<MeetingNotes | null>('api_get_meeting_notes', { meetingId }),
  saveNotes: (meetingId: string, notesMarkdown: string) => invoke<null>('api_save_meeting_notes', { meetingId, notesMarkdown }),
  startRetranscription: (args: {
    meetingId: string
    meetingFolderPath: string
    language: string | null
    model: string | null
    provider: string | null
  }) => invoke<{ meeting_id: string; message: string }>('start_retranscription_command', args),
  cancelRetranscription: () => invoke<null>('cancel_retranscription_command'),
  onDiarizationComplete: (handler: (payload: DiarizationCompletePayload) => void): UnlistenFn =>
    onPayload('diarization-complete', handler),
  onDiarizationFailed: (handler: (payload: { meetingId: string; error: string }) => void): UnlistenFn =>
    onPayload('diarization-failed', handler),
  onSourceLabelsUpdated: (handler: (payload: { meetingId: string }) => void): UnlistenFn =>
    onPayload('source-labels-updated', handler),
  onRetranscriptionProgress: (handler: (payload: RetranscriptionProgress) => void): UnlistenFn =>
    onPayload('retranscription-progress', handler),
  onRetranscriptionComplete: (handler: (payload: { meeting_id: string; segments_count: number }) => void): UnlistenFn =>
    onPayload('retranscription-complete', handler),
  onRetranscriptionError: (handler: (payload: { meeting_id: string; error: string }) => void): UnlistenFn =>
    onPayload('retranscription-error', handler),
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

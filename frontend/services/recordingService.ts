import { invoke, listen } from '@/lib/bridge'

import { onPayload, type BridgeEvent, type UnlistenFn } from './coreEvents'

// The core's recording commands and events behind named methods, so pages never spell a command or a key.

export interface BackendRecordingState {
  is_recording: boolean
  is_paused: boolean
  is_active: boolean
  recording_duration: number | null
  active_duration: number | null
  total_pause_duration?: number
  current_pause_duration?: number | null
}

export interface RecordingStopPayload {
  message: string
  folder_path: string | null
  meeting_name: string | null
  // What the stop could not keep: transcript segments left without text, and the files not saved in full.
  chunks_lost?: number
  save_error?: string | null
}

export interface SaveTranscriptAnswer {
  status: string
  message: string
  meeting_id: string
}

export interface AutoStopPayload {
  reason?: string
  silence_seconds?: number
}

export interface CallDetectedPayload {
  app_key?: string
  app_name?: string
  browser?: boolean
}

export interface AudioLevelsPayload {
  levels?: Array<{ device_type?: string; rms_level?: number }>
}

export interface AudioRecoveryStatus {
  status: 'success' | 'failed' | 'none'
  chunk_count: number
  estimated_duration_seconds: number
  audio_file_path?: string | null
  message: string
}

export interface StoredMeeting {
  id: string
  title: string
  created_at?: string
  updated_at?: string
  participants?: string[]
  transcripts?: unknown[]
}

// The listener API is asynchronous so a registration that fails reaches the caller as a rejection.
async function on<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  return listen<T>(event, handler)
}

export const recordingService = {
  isRecording: () => invoke<boolean>('is_recording'),
  getRecordingState: () => invoke<BackendRecordingState>('get_recording_state'),
  getRecordingMeetingName: () => invoke<string | null>('get_recording_meeting_name'),
  startRecording: () => invoke<null>('start_recording'),
  startRecordingWithDevices: (mic: string | null, system: string | null, name: string | null) =>
    invoke<null>('start_recording_with_devices_and_meeting', {
      micDeviceName: mic ?? null,
      systemDeviceName: system ?? null,
      meetingName: name ?? null,
    }),
  setScheduledEnd: (endTime: string) => invoke<null>('auto_stop_set_scheduled_end', { endTime }),
  setContextBias: (context: string) => invoke<null>('transcription_set_context_bias', { context }),
  stopRecording: (savePath: string) => invoke<null>('stop_recording', { args: { save_path: savePath } }),
  pauseRecording: () => invoke<null>('pause_recording'),
  resumeRecording: () => invoke<null>('resume_recording'),
  onRecordingStarted: (handler: (event: BridgeEvent) => void) => on('recording-started', handler),
  onRecordingStopped: (handler: (payload: RecordingStopPayload) => void) =>
    on<RecordingStopPayload>('recording-stopped', (event) => handler(event.payload)),
  onRecordingPaused: (handler: (event: BridgeEvent) => void) => on('recording-paused', handler),
  onRecordingResumed: (handler: (event: BridgeEvent) => void) => on('recording-resumed', handler),
  onChunkDropWarning: (handler: (payload: unknown) => void) =>
    on('chunk-drop-warning', (event) => handler(event.payload)),
  onSpeechDetected: (handler: (event: BridgeEvent) => void) => on('speech-detected', handler),
  getMeetingFolderPath: () => invoke<string | null>('get_meeting_folder_path'),
  // The listeners below answer with their unlisten function at once.
  onTranscriptionUnavailable: (handler: () => void): UnlistenFn => onPayload('transcription-unavailable', handler),
  // A stop the core made itself (tray, automatic stop); the payload is false when the stop failed.
  onStopComplete: (handler: (payload: boolean | null) => void): UnlistenFn => onPayload('recording-stop-complete', handler),
  onAutoStopped: (handler: (payload: AutoStopPayload | null) => void): UnlistenFn =>
    onPayload('recording-auto-stopped', handler),
  onCallDetected: (handler: (payload: CallDetectedPayload | null) => void): UnlistenFn =>
    onPayload('meeting-call-detected', handler),
  onToggleRequest: (handler: () => void): UnlistenFn => onPayload('request-recording-toggle', handler),
  onAudioLevels: (handler: (payload: AudioLevelsPayload | null) => void): UnlistenFn => onPayload('audio-levels', handler),
}

export const storageService = {
  saveMeeting: (title: string, segments: unknown[], folderPath: string | null) =>
    invoke<SaveTranscriptAnswer>('api_save_transcript', { meetingTitle: title, transcripts: segments, folderPath }),
  getMeeting: (meetingId: string) => invoke<StoredMeeting>('api_get_meeting', { meetingId }),
  getMeetings: () => invoke<unknown[]>('api_get_meetings'),
  hasAudioCheckpoints: (meetingFolder: string) => invoke<boolean>('has_audio_checkpoints', { meetingFolder }),
  recoverAudioFromCheckpoints: (meetingFolder: string, sampleRate: number) =>
    invoke<AudioRecoveryStatus>('recover_audio_from_checkpoints', { meetingFolder, sampleRate }),
  cleanupCheckpoints: (meetingFolder: string) => invoke<null>('cleanup_checkpoints', { meetingFolder }),
}

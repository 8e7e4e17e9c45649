import { invoke } from '@/lib/bridge'

import { onPayload, type UnlistenFn } from './coreEvents'

export interface DiarizationProgress {
  meetingId?: string
  stage?: string
}

export const diarizationService = {
  isEnabled: () => invoke<boolean>('diarization_is_enabled'),
  setEnabled: (enabled: boolean) => invoke<null>('diarization_set_enabled', { enabled }),
  // The key `numSpeakers` is left out when no number is known.
  runForMeeting: (meetingId: string, numSpeakers?: number) =>
    invoke<number>('diarization_run_for_meeting', numSpeakers === undefined ? { meetingId } : { meetingId, numSpeakers }),
  onProgress: (handler: (payload: DiarizationProgress | null) => void): UnlistenFn =>
    onPayload('diarization-progress', handler),
  onComplete: (handler: (payload: DiarizationProgress | null) => void): UnlistenFn =>
    onPayload('diarization-complete', handler),
  onFailed: (handler: (payload: DiarizationProgress | null) => void): UnlistenFn => onPayload('diarization-failed', handler),
}

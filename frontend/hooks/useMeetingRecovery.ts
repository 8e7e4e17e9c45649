'use client'

import { useCallback, useRef, useState } from 'react'

import { usePreferences, type SpeakerNames } from '@/contexts/PreferencesContext'
import { CURRENT_MEETING_KEY } from '@/contexts/TranscriptContext'
import { readStorage } from '@/lib/storage'
import { recordingService, storageService, type AudioRecoveryStatus } from '@/services/recordingService'
import {
  recoveryStore,
  type RecoveryMeetingRecord,
  type RecoveryTranscriptRecord,
} from '@/services/recoveryStore'

export const RECOVERY_WINDOW_MS = 604_800_000
const SAMPLE_RATE = 48000

export type { AudioRecoveryStatus }

export interface RecoveryResult {
  success: true
  audioRecoveryStatus: AudioRecoveryStatus
  meetingId: string
}

function messageOf(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error) return error
  if (error instanceof Error && error.message) return error.message
  return fallback
}

function bySequence(a: { sequence_id?: number }, b: { sequence_id?: number }): number {
  return (a.sequence_id ?? 0) - (b.sequence_id ?? 0)
}

// The stored "You"/"Remote" become the configured names, exactly as a normal stop saves them.
export function mapStoredSpeaker(speaker: string | null | undefined, names: SpeakerNames): string | undefined {
  if (speaker === 'You') return names.you
  if (speaker === 'Remote') return names.remote
  return speaker ?? undefined
}

export function recoveredSegments(records: RecoveryTranscriptRecord[], names: SpeakerNames, now: number = Date.now()) {
  return records.map((record, position) => ({
    id: record.id !== undefined && record.id !== null ? String(record.id) : `${now}-${position}`,
    text: record.text,
    timestamp: record.timestamp,
    sequence_id: record.sequence_id ?? position,
    chunk_start_time: record.chunk_start_time,
    is_partial: record.is_partial ?? false,
    confidence: record.confidence,
    audio_start_time: record.audio_start_time,
    audio_end_time: record.audio_end_time,
    duration: record.duration,
    speaker: mapStoredSpeaker(record.speaker, names),
  }))
}

export async function loadMeetingTranscripts(meetingId: string): Promise<RecoveryTranscriptRecord[]> {
  try {
    return (await recoveryStore.getTranscripts(meetingId)).sort(bySequence)
  } catch (error) {
    console.warn('[Recovery] Failed to load transcripts:', error)
    return []
  }
}

export function useMeetingRecovery() {
  const { speakerNames } = usePreferences()
  const [recoverableMeetings, setRecoverableMeetings] = useState<RecoveryMeetingRecord[]>([])
  const [isLoading, setIsLoading] = useState(false)
  const [isRecovering, setIsRecovering] = useState(false)
  const listedRef = useRef<RecoveryMeetingRecord[]>([])
  listedRef.current = recoverableMeetings

  const checkForRecoverableTranscripts = useCallback(async () => {
    setIsLoading(true)
    try {
      const running = readStorage('session', CURRENT_MEETING_KEY)
      const cutoff = Date.now() - RECOVERY_WINDOW_MS
      const candidates = (await recoveryStore.getAllMeetings()).filter(
        (meeting) => meeting.meetingId !== running && meeting.lastUpdated > cutoff,
      )
      const listed = await Promise.all(
        candidates.map(async (meeting) => {
          if (!meeting.folderPath) return meeting
          try {
            if (await storageService.hasAudioCheckpoints(meeting.folderPath)) return meeting
          } catch (error) {
            console.warn('[Recovery] Could not check audio checkpoints:', error)
          }
          const withoutAudio = { ...meeting }
          delete withoutAudio.folderPath
          return withoutAudio
        }),
      )
      setRecoverableMeetings(listed)
    } catch (error) {
      console.error('[Recovery] Failed to check for recoverable meetings:', error)
      setRecoverableMeetings([])
    } finally {
      setIsLoading(false)
    }
  }, [])

  const recoverMeeting = useCallback(
    async (meetingId: string): Promise<RecoveryResult> => {
      setIsRecovering(true)
      try {
        const meeting = await recoveryStore.getMeetingMetadata(meetingId)
        if (!meeting) throw new Error('Meeting metadata not found')
        const records = await loadMeetingTranscripts(meetingId)
        if (records.length === 0) throw new Error('No transcripts found for this meeting')
        let folder: string | null = meeting.folderPath ?? null
        if (!folder) {
          try {
            folder = (await recordingService.getMeetingFolderPath()) || null
          } catch {
            folder = null
          }
        }
        // The listing found the folder without checkpoints: nothing to join, though the folder stays linked.
        const listed = listedRef.current.find((entry) => entry.meetingId === meetingId)
        const checkpointsGone = !!meeting.folderPath && !!listed && !listed.folderPath
        let audioRecoveryStatus: AudioRecoveryStatus
        if (folder && checkpointsGone) {
          audioRecoveryStatus = {
            status: 'none',
            chunk_count: 0,
            estimated_duration_seconds: 0,
            message: 'No audio checkpoints found',
          }
        } else if (folder) {
          try {
            audioRecoveryStatus = await storageService.recoverAudioFromCheckpoints(folder, SAMPLE_RATE)
          } catch (error) {
            audioRecoveryStatus = {
              status: 'failed',
              chunk_count: 0,
              estimated_duration_seconds: 0,
              message: messageOf(error, 'Unknown error'),
            }
          }
        } else {
          audioRecoveryStatus = {
            status: 'none',
            chunk_count: 0,
            estimated_duration_seconds: 0,
            message: 'No folder path available',
          }
        }
        const answer = await storageService.saveMeeting(meeting.title, recoveredSegments(records, speakerNames), folder)
        const newMeetingId = answer?.meeting_id
        if (!newMeetingId) throw new Error('No meeting ID received from save operation')
        await recoveryStore.markMeetingSaved(meetingId)
        if (folder && !checkpointsGone) {
          try {
            await storageService.cleanupCheckpoints(folder)
          } catch (error) {
            console.warn('Checkpoint cleanup failed (non-fatal):', error)
          }
        }
        setRecoverableMeetings((list) => list.filter((entry) => entry.meetingId !== meetingId))
        return { success: true, audioRecoveryStatus, meetingId: newMeetingId }
      } catch (error) {
        console.error('[Recovery] Failed to recover meeting:', error)
        throw error
      } finally {
        setIsRecovering(false)
      }
    },
    [speakerNames],
  )

  const deleteRecoverableMeeting = useCallback(async (meetingId: string) => {
    try {
      await recoveryStore.deleteMeeting(meetingId)
      setRecoverableMeetings((list) => list.filter((entry) => entry.meetingId !== meetingId))
    } catch (error) {
      console.error('[Recovery] Failed to delete meeting:', error)
      throw error
    }
  }, [])

  return {
    recoverableMeetings,
    isLoading,
    isRecovering,
    checkForRecoverableTranscripts,
    recoverMeeting,
    loadMeetingTranscripts,
    deleteRecoverableMeeting,
  }
}

import { IDBFactory } from 'fake-indexeddb'
import 'fake-indexeddb/auto'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import {
  RECOVERY_DB_NAME,
  RECOVERY_DB_VERSION,
  RecoveryStore,
  type RecoveryMeetingRecord,
  type TranscriptUpdatePayload,
} from '@/services/recoveryStore'

const DAY = 86_400_000
const HOUR = 3_600_000
const NOW = Date.UTC(2026, 2, 14, 9, 0, 0)

let clock = NOW
let store: RecoveryStore

function meeting(id: string, ageMs: number, saved = false): RecoveryMeetingRecord {
  return { meetingId: id, title: id, startTime: NOW - ageMs, lastUpdated: NOW - ageMs, transcriptCount: 0, savedToSQLite: saved }
}

function update(sequence: number, extra: Partial<TranscriptUpdatePayload> = {}): TranscriptUpdatePayload {
  return {
    text: `line ${sequence}`,
    timestamp: '09:00:0' + (sequence % 10),
    source: 'Audio',
    sequence_id: sequence,
    chunk_start_time: sequence,
    is_partial: false,
    confidence: 0.9,
    audio_start_time: sequence,
    audio_end_time: sequence + 1,
    duration: 1,
    speaker: 'You',
    words: [{ word: 'line', start: sequence, end: sequence + 0.5 }],
    ...extra,
  }
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory()
  clock = NOW
  store = new RecoveryStore(() => clock)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

describe('recovery database', () => {
  test('opens "ParvolenLogRecoveryDB" version 1 with both stores and their indexes', async () => {
    await store.init()
    const db = await new Promise<IDBDatabase>((resolve) => {
      const open = indexedDB.open(RECOVERY_DB_NAME)
      open.onsuccess = () => resolve(open.result)
    })
    expect(RECOVERY_DB_NAME).toBe('ParvolenLogRecoveryDB')
    expect(db.version).toBe(RECOVERY_DB_VERSION)
    const tx = db.transaction(['meetings', 'transcripts'], 'readonly')
    const meetings = tx.objectStore('meetings')
    const transcripts = tx.objectStore('transcripts')
    expect(meetings.keyPath).toBe('meetingId')
    expect(Array.from(meetings.indexNames).sort()).toEqual(['lastUpdated', 'savedToSQLite'])
    expect(transcripts.keyPath).toBe('id')
    expect(transcripts.autoIncrement).toBe(true)
    expect(Array.from(transcripts.indexNames).sort()).toEqual(['meetingId', 'storedAt'])
    db.close()
  })

  test('concurrent first calls share one opening', async () => {
    const open = vi.spyOn(indexedDB, 'open')
    await Promise.all([store.init(), store.getAllMeetings(), store.getMeetingMetadata('x')])
    expect(open).toHaveBeenCalledTimes(1)
  })
})

describe('segments', () => {
  test('every field of the update is kept with its meeting and time, and the meeting is counted up', async () => {
    await store.saveMeetingMetadata(meeting('meeting-1', HOUR))
    clock = NOW + 5000
    await store.saveTranscript('meeting-1', update(2))
    await store.saveTranscript('meeting-1', update(1))
    await store.saveTranscript('meeting-2', update(3))

    const records = await store.getTranscripts('meeting-1')
    expect(records.map((r) => r.sequence_id)).toEqual([1, 2])
    expect(records[0]).toMatchObject({ ...update(1), meetingId: 'meeting-1', storedAt: NOW + 5000 })
    expect(typeof records[0].id).toBe('number')
    expect(await store.getTranscriptCount('meeting-1')).toBe(2)
    expect(await store.getMeetingMetadata('meeting-1')).toMatchObject({ transcriptCount: 2, lastUpdated: NOW + 5000 })
    // A segment for a meeting without a record is stored all the same.
    expect(await store.getTranscriptCount('meeting-2')).toBe(1)
    expect(await store.getMeetingMetadata('meeting-2')).toBeNull()
  })

  test('deleting a meeting removes its segments and leaves the others', async () => {
    await store.saveMeetingMetadata(meeting('a', HOUR))
    await store.saveMeetingMetadata(meeting('b', HOUR))
    await store.saveTranscript('a', update(1))
    await store.saveTranscript('b', update(2))
    await store.deleteMeeting('a')
    expect(await store.getMeetingMetadata('a')).toBeNull()
    expect(await store.getTranscripts('a')).toEqual([])
    expect(await store.getTranscriptCount('b')).toBe(1)
  })
})

describe('meetings', () => {
  test('only unsaved meetings are listed, newest first; marking saved stamps the time', async () => {
    await store.saveMeetingMetadata(meeting('old', 3 * HOUR))
    await store.saveMeetingMetadata(meeting('new', HOUR))
    await store.saveMeetingMetadata(meeting('saved', 2 * HOUR, true))
    expect((await store.getAllMeetings()).map((m) => m.meetingId)).toEqual(['new', 'old'])

    clock = NOW + 1000
    await store.markMeetingSaved('old')
    await store.markMeetingSaved('missing')
    expect(await store.getMeetingMetadata('old')).toMatchObject({ savedToSQLite: true, lastUpdated: NOW + 1000 })
    expect(await store.getMeetingMetadata('missing')).toBeNull()
    expect((await store.getAllMeetings()).map((m) => m.meetingId)).toEqual(['new'])
  })

  test('7 days and 1 minute without an update is deleted with its segments; 6 days is kept', async () => {
    await store.saveMeetingMetadata(meeting('stale', 7 * DAY + 60_000))
    await store.saveMeetingMetadata(meeting('stale-saved', 7 * DAY + 60_000, true))
    await store.saveMeetingMetadata(meeting('recent', 6 * DAY))
    await store.saveTranscript('stale', update(1))
    // Storing a segment stamps the meeting; put the old time back.
    await store.saveMeetingMetadata(meeting('stale', 7 * DAY + 60_000))

    expect(await store.deleteOldMeetings(7)).toBe(2)
    expect(await store.getMeetingMetadata('stale')).toBeNull()
    expect(await store.getMeetingMetadata('stale-saved')).toBeNull()
    expect(await store.getTranscripts('stale')).toEqual([])
    expect(await store.getMeetingMetadata('recent')).not.toBeNull()
  })

  test('a saved meeting stays 23 hours and is gone after 25; unsaved ones are not touched', async () => {
    await store.saveMeetingMetadata(meeting('saved-23h', 23 * HOUR, true))
    await store.saveMeetingMetadata(meeting('saved-25h', 25 * HOUR, true))
    await store.saveMeetingMetadata(meeting('unsaved-25h', 25 * HOUR))
    expect(await store.deleteSavedMeetings(24)).toBe(1)
    expect(await store.getMeetingMetadata('saved-23h')).not.toBeNull()
    expect(await store.getMeetingMetadata('saved-25h')).toBeNull()
    expect(await store.getMeetingMetadata('unsaved-25h')).not.toBeNull()
  })
})

describe('without a database', () => {
  test('readers answer empty, null or 0 and writers only warn', async () => {
    const broken = new RecoveryStore()
    vi.stubGlobal('indexedDB', undefined)
    try {
      await expect(broken.init()).rejects.toThrow()
      expect(await broken.getAllMeetings()).toEqual([])
      expect(await broken.getMeetingMetadata('x')).toBeNull()
      expect(await broken.getTranscripts('x')).toEqual([])
      expect(await broken.getTranscriptCount('x')).toBe(0)
      expect(await broken.deleteOldMeetings(7)).toBe(0)
      await expect(broken.saveTranscript('x', update(1))).resolves.toBeUndefined()
      await expect(broken.deleteMeeting('x')).rejects.toThrow()
    } finally {
      vi.unstubAllGlobals()
    }
  })
})

// The interface's own copy of the running recording's transcript, in the web view's browser database, so
// that a recording whose save never happened can still become a meeting later.

export const RECOVERY_DB_NAME = 'ParvolenLogRecoveryDB'
export const RECOVERY_DB_VERSION = 1
const MEETINGS = 'meetings'
const TRANSCRIPTS = 'transcripts'
const DAY_MS = 86_400_000
const HOUR_MS = 3_600_000

export interface RecoveryMeetingRecord {
  meetingId: string
  title: string
  startTime: number
  lastUpdated: number
  transcriptCount: number
  savedToSQLite: boolean
  folderPath?: string
}

// A "transcript-update" payload as received, plus where and when it was stored.
export interface TranscriptUpdatePayload {
  text: string
  timestamp: string
  source?: string
  sequence_id: number
  chunk_start_time?: number
  is_partial?: boolean
  confidence?: number
  audio_start_time?: number
  audio_end_time?: number
  duration?: number
  speaker?: string | null
  words?: unknown[]
  [field: string]: unknown
}

export interface RecoveryTranscriptRecord extends TranscriptUpdatePayload {
  id?: number
  meetingId: string
  storedAt: number
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error)
  })
}

function finished(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve()
    tx.onerror = () => reject(tx.error)
    tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'))
  })
}

function openDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (typeof indexedDB === 'undefined') {
      reject(new Error('IndexedDB is not available'))
      return
    }
    const open = indexedDB.open(RECOVERY_DB_NAME, RECOVERY_DB_VERSION)
    open.onupgradeneeded = () => {
      const db = open.result
      if (!db.objectStoreNames.contains(MEETINGS)) {
        const meetings = db.createObjectStore(MEETINGS, { keyPath: 'meetingId' })
        meetings.createIndex('lastUpdated', 'lastUpdated', { unique: false })
        meetings.createIndex('savedToSQLite', 'savedToSQLite', { unique: false })
      }
      if (!db.objectStoreNames.contains(TRANSCRIPTS)) {
        const transcripts = db.createObjectStore(TRANSCRIPTS, { keyPath: 'id', autoIncrement: true })
        transcripts.createIndex('meetingId', 'meetingId', { unique: false })
        transcripts.createIndex('storedAt', 'storedAt', { unique: false })
      }
    }
    open.onsuccess = () => resolve(open.result)
    open.onerror = () => reject(open.error)
    open.onblocked = () => reject(new Error('the recovery database is blocked by another connection'))
  })
}

// Deletes one meeting's segment records (through the index) and then its record, inside the given transaction.
function deleteWithin(tx: IDBTransaction, meetingId: string): void {
  const transcripts = tx.objectStore(TRANSCRIPTS)
  const cursor = transcripts.index('meetingId').openKeyCursor(IDBKeyRange.only(meetingId))
  cursor.onsuccess = () => {
    const current = cursor.result
    if (!current) return
    transcripts.delete(current.primaryKey)
    current.continue()
  }
  tx.objectStore(MEETINGS).delete(meetingId)
}

function bySequence(a: { sequence_id?: number }, b: { sequence_id?: number }): number {
  return (a.sequence_id ?? 0) - (b.sequence_id ?? 0)
}

export class RecoveryStore {
  private db: IDBDatabase | null = null
  private opening: Promise<IDBDatabase> | null = null

  constructor(private readonly now: () => number = () => Date.now()) {}

  async init(): Promise<void> {
    await this.database()
  }

  private database(): Promise<IDBDatabase> {
    if (this.db) return Promise.resolve(this.db)
    if (!this.opening) {
      this.opening = openDatabase().then(
        (db) => {
          this.db = db
          db.onversionchange = () => {
            db.close()
            this.db = null
          }
          return db
        },
        (error) => {
          this.opening = null
          throw error
        },
      )
    }
    return this.opening
  }

  // Closes the connection; the next call opens it again. Lets tests start from a fresh database.
  close(): void {
    this.db?.close()
    this.db = null
    this.opening = null
  }

  async saveMeetingMetadata(meeting: RecoveryMeetingRecord): Promise<void> {
    try {
      const tx = (await this.database()).transaction(MEETINGS, 'readwrite')
      tx.objectStore(MEETINGS).put(meeting)
      await finished(tx)
    } catch (error) {
      console.warn('[RecoveryStore] Failed to save meeting metadata:', error)
    }
  }

  async getMeetingMetadata(meetingId: string): Promise<RecoveryMeetingRecord | null> {
    try {
      const tx = (await this.database()).transaction(MEETINGS, 'readonly')
      const record = await request(tx.objectStore(MEETINGS).get(meetingId))
      return (record as RecoveryMeetingRecord | undefined) ?? null
    } catch (error) {
      console.warn('[RecoveryStore] Failed to read meeting metadata:', error)
      return null
    }
  }

  async getAllMeetings(): Promise<RecoveryMeetingRecord[]> {
    try {
      const tx = (await this.database()).transaction(MEETINGS, 'readonly')
      const all = (await request(tx.objectStore(MEETINGS).getAll())) as RecoveryMeetingRecord[]
      return all.filter((meeting) => !meeting.savedToSQLite).sort((a, b) => b.lastUpdated - a.lastUpdated)
    } catch (error) {
      console.warn('[RecoveryStore] Failed to read meetings:', error)
      return []
    }
  }

  async markMeetingSaved(meetingId: string): Promise<void> {
    try {
      const tx = (await this.database()).transaction(MEETINGS, 'readwrite')
      const done = finished(tx)
      const store = tx.objectStore(MEETINGS)
      const record = (await request(store.get(meetingId))) as RecoveryMeetingRecord | undefined
      if (record) store.put({ ...record, savedToSQLite: true, lastUpdated: this.now() })
      await done
    } catch (error) {
      console.warn('[RecoveryStore] Failed to mark meeting saved:', error)
    }
  }

  async deleteMeeting(meetingId: string): Promise<void> {
    const tx = (await this.database()).transaction([MEETINGS, TRANSCRIPTS], 'readwrite')
    deleteWithin(tx, meetingId)
    await finished(tx)
  }

  async saveTranscript(meetingId: string, update: TranscriptUpdatePayload): Promise<void> {
    try {
      const tx = (await this.database()).transaction([MEETINGS, TRANSCRIPTS], 'readwrite')
      const now = this.now()
      const record: RecoveryTranscriptRecord = { ...update, meetingId, storedAt: now }
      delete record.id
      tx.objectStore(TRANSCRIPTS).add(record)
      const meetings = tx.objectStore(MEETINGS)
      const meeting = (await request(meetings.get(meetingId))) as RecoveryMeetingRecord | undefined
      if (meeting) meetings.put({ ...meeting, lastUpdated: now, transcriptCount: (meeting.transcriptCount ?? 0) + 1 })
      await finished(tx)
    } catch (error) {
      console.warn('[RecoveryStore] Failed to save transcript:', error)
    }
  }

  async getTranscripts(meetingId: string): Promise<RecoveryTranscriptRecord[]> {
    try {
      const tx = (await this.database()).transaction(TRANSCRIPTS, 'readonly')
      const index = tx.objectStore(TRANSCRIPTS).index('meetingId')
      const records = (await request(index.getAll(IDBKeyRange.only(meetingId)))) as RecoveryTranscriptRecord[]
      return records.sort(bySequence)
    } catch (error) {
      console.warn('[RecoveryStore] Failed to read transcripts:', error)
      return []
    }
  }

  async getTranscriptCount(meetingId: string): Promise<number> {
    try {
      const tx = (await this.database()).transaction(TRANSCRIPTS, 'readonly')
      return await request(tx.objectStore(TRANSCRIPTS).index('meetingId').count(IDBKeyRange.only(meetingId)))
    } catch (error) {
      console.warn('[RecoveryStore] Failed to count transcripts:', error)
      return 0
    }
  }

  async deleteOldMeetings(days: number): Promise<number> {
    const cutoff = this.now() - days * DAY_MS
    return this.deleteWhere((meeting) => meeting.lastUpdated < cutoff)
  }

  async deleteSavedMeetings(hours: number): Promise<number> {
    const cutoff = this.now() - hours * HOUR_MS
    return this.deleteWhere((meeting) => meeting.savedToSQLite && meeting.lastUpdated < cutoff)
  }

  private async deleteWhere(doomed: (meeting: RecoveryMeetingRecord) => boolean): Promise<number> {
    try {
      const tx = (await this.database()).transaction([MEETINGS, TRANSCRIPTS], 'readwrite')
      const all = (await request(tx.objectStore(MEETINGS).getAll())) as RecoveryMeetingRecord[]
      const victims = all.filter(doomed)
      for (const meeting of victims) deleteWithin(tx, meeting.meetingId)
      await finished(tx)
      return victims.length
    } catch (error) {
      console.warn('[RecoveryStore] Failed to delete old meetings:', error)
      return 0
    }
  }
}

export const recoveryStore = new RecoveryStore()

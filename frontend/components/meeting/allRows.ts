import { meetingService, type TranscriptRow } from '@/services/meetingService'

// Every row of a meeting: the count first, then one page of exactly that size.
export async function fetchAllRows(meetingId: string): Promise<TranscriptRow[]> {
  const first = await meetingService.getTranscripts(meetingId, 1, 0)
  if (!first.total_count) return []
  const all = await meetingService.getTranscripts(meetingId, first.total_count, 0)
  return all.transcripts ?? []
}

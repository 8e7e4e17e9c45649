'use client'

import { useCallback, useEffect, useMemo, useRef, useState } from 'react'

import { segmentFromRow } from '@/lib/meetingFormat'
import { messageOf } from '@/lib/utils'
import { meetingService, type MeetingMetadata, type TranscriptRow } from '@/services/meetingService'

export const TRANSCRIPT_PAGE_SIZE = 100
const LOAD_MORE_GAP_MS = 100

interface PagingState {
  metadata: MeetingMetadata | null
  rows: TranscriptRow[]
  totalCount: number
  isLoading: boolean
  isLoadingMore: boolean
  hasMore: boolean
  error: string | null
  // The core knows no meeting of this id (deleted, or a stale link).
  notFound: boolean
  loadedId: string | null
}

const EMPTY: PagingState = {
  metadata: null,
  rows: [],
  totalCount: 0,
  isLoading: true,
  isLoadingMore: false,
  hasMore: false,
  error: null,
  notFound: false,
  loadedId: null,
}

const startOf = (row: TranscriptRow) => (typeof row.audio_start_time === 'number' ? row.audio_start_time : 0)

// A stored meeting's metadata and its transcript rows, a page at a time as the transcript view asks.
export function usePaginatedTranscripts(meetingId: string | null | undefined, youName?: string) {
  const [state, setState] = useState<PagingState>(EMPTY)
  const offset = useRef(0)
  const busy = useRef(false)
  const lastLoad = useRef(0)
  // Answers of an earlier meeting or an earlier load arrive after a newer one started: they are dropped.
  const generation = useRef(0)
  const stateRef = useRef(state)
  stateRef.current = state

  const loadPage = useCallback(async (id: string, from: number, run: number) => {
    busy.current = true
    try {
      const page = await meetingService.getTranscripts(id, TRANSCRIPT_PAGE_SIZE, from)
      if (run !== generation.current) return
      const received = page.transcripts ?? []
      setState((old) => {
        let rows = received
        if (from > 0) {
          const known = new Set(old.rows.map((row) => row.id))
          rows = [...old.rows, ...received.filter((row) => !known.has(row.id))].sort((a, b) => startOf(a) - startOf(b))
        }
        return { ...old, rows, hasMore: !!page.has_more, totalCount: page.total_count ?? rows.length }
      })
      offset.current = from + received.length
    } catch (reason) {
      if (run !== generation.current) return
      console.error('[MeetingDetails] Failed to load transcripts:', reason)
      setState((old) => ({ ...old, error: 'Failed to load transcripts', rows: from > 0 ? old.rows : [] }))
    } finally {
      if (run === generation.current) busy.current = false
    }
  }, [])

  const load = useCallback(
    async (id: string) => {
      const run = ++generation.current
      offset.current = 0
      busy.current = false
      // A reload of the same meeting keeps its metadata, so the page around the rows stays in place.
      setState((old) => ({
        ...EMPTY,
        metadata: old.loadedId === id ? old.metadata : null,
        loadedId: old.loadedId === id ? id : null,
      }))
      try {
        const metadata = await meetingService.getMetadata(id)
        if (run !== generation.current) return
        setState((old) => ({ ...old, metadata }))
      } catch (reason) {
        if (run !== generation.current) return
        console.error('[MeetingDetails] Failed to load meeting details:', reason)
        const gone = messageOf(reason).startsWith('Meeting not found')
        setState((old) => ({ ...old, error: 'Failed to load meeting details', notFound: gone, isLoading: false, loadedId: id }))
        return
      }
      await loadPage(id, 0, run)
      if (run !== generation.current) return
      setState((old) => ({ ...old, isLoading: false, loadedId: id }))
    },
    [loadPage],
  )

  const reset = useCallback(() => {
    generation.current++
    offset.current = 0
    busy.current = false
    setState(EMPTY)
  }, [])

  useEffect(() => {
    if (!meetingId) {
      reset()
      return
    }
    void load(meetingId)
  }, [meetingId, load, reset])

  const refetch = useCallback(async () => {
    if (meetingId) await load(meetingId)
  }, [meetingId, load])

  const loadMore = useCallback(async () => {
    const now = Date.now()
    const current = stateRef.current
    if (now - lastLoad.current < LOAD_MORE_GAP_MS || busy.current || !current.hasMore || !meetingId || current.isLoading)
      return
    lastLoad.current = now
    const run = generation.current
    setState((old) => ({ ...old, isLoadingMore: true }))
    await loadPage(meetingId, offset.current, run)
    if (run === generation.current) setState((old) => ({ ...old, isLoadingMore: false }))
  }, [meetingId, loadPage])

  useEffect(() => {
    if (!meetingId) return
    const offs = [
      meetingService.onDiarizationComplete((payload) => {
        if (payload?.meetingId === meetingId && (payload.transcriptsUpdated ?? 0) > 0) void load(meetingId)
      }),
      meetingService.onSourceLabelsUpdated((payload) => {
        if (payload?.meetingId === meetingId) void load(meetingId)
      }),
    ]
    return () => offs.forEach((off) => off())
  }, [meetingId, load])

  const segments = useMemo(() => state.rows.map((row) => segmentFromRow(row, youName)), [state.rows, youName])

  return {
    metadata: state.metadata,
    rows: state.rows,
    segments,
    isLoading: state.isLoading,
    isLoadingMore: state.isLoadingMore,
    hasMore: state.hasMore,
    totalCount: state.totalCount,
    loadedCount: state.rows.length,
    error: state.error,
    notFound: state.notFound,
    loadedId: state.loadedId,
    loadMore,
    reset,
    refetch,
  }
}

export type PaginatedTranscripts = ReturnType<typeof usePaginatedTranscripts>

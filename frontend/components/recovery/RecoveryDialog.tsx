'use client'

import { AlertTriangle, Loader2, Volume2 } from 'lucide-react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { cn } from '@/lib/utils'
import type { RecoveryMeetingRecord, RecoveryTranscriptRecord } from '@/services/recoveryStore'

const PREVIEW_SIZE = 10

const pad2 = (n: number) => String(n).padStart(2, '0')

export function timeAgo(then: number, now: number = Date.now()): string {
  const format = new Intl.RelativeTimeFormat('en', { numeric: 'always' })
  const seconds = Math.round((then - now) / 1000)
  const steps: Array<[Intl.RelativeTimeFormatUnit, number]> = [
    ['day', 86400],
    ['hour', 3600],
    ['minute', 60],
  ]
  for (const [unit, size] of steps) {
    if (Math.abs(seconds) >= size) return format.format(Math.round(seconds / size), unit)
  }
  return format.format(Math.min(-1, seconds), 'second')
}

// "--:--" without a timestamp; the time of day when it reads as a date; else the start as mm:ss.
export function previewTime(record: Pick<RecoveryTranscriptRecord, 'timestamp' | 'audio_start_time'>): string {
  if (!record.timestamp) return '--:--'
  const date = new Date(record.timestamp)
  if (!Number.isNaN(date.getTime())) return date.toLocaleTimeString()
  const start = record.audio_start_time
  if (typeof start !== 'number' || !Number.isFinite(start)) return '--:--'
  const whole = Math.max(0, Math.floor(start))
  return `${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`
}

interface RecoveryDialogProps {
  isOpen: boolean
  onClose: () => void
  meetings: RecoveryMeetingRecord[]
  onRecover: (meetingId: string) => Promise<unknown>
  onDelete: (meetingId: string) => Promise<void>
  onLoadPreview: (meetingId: string) => Promise<RecoveryTranscriptRecord[]>
}

export function RecoveryDialog({ isOpen, onClose, meetings, onRecover, onDelete, onLoadPreview }: RecoveryDialogProps) {
  const { t } = useTranslation()
  const [selectedId, setSelectedId] = useState<string | null>(null)
  const [preview, setPreview] = useState<RecoveryTranscriptRecord[]>([])
  const [loadingPreview, setLoadingPreview] = useState(false)
  const [recovering, setRecovering] = useState(false)
  const [deleting, setDeleting] = useState(false)
  const latestSelection = useRef<string | null>(null)

  const select = useCallback(
    async (meetingId: string) => {
      setSelectedId(meetingId)
      latestSelection.current = meetingId
      setLoadingPreview(true)
      let segments: RecoveryTranscriptRecord[] = []
      try {
        segments = (await onLoadPreview(meetingId)).slice(0, PREVIEW_SIZE)
      } catch {
        segments = []
      }
      if (latestSelection.current !== meetingId) return
      setPreview(segments)
      setLoadingPreview(false)
    },
    [onLoadPreview],
  )

  useEffect(() => {
    if (!isOpen) return
    setSelectedId(null)
    latestSelection.current = null
    setPreview([])
  }, [isOpen])

  useEffect(() => {
    if (isOpen && meetings.length > 0 && selectedId === null) void select(meetings[0].meetingId)
  }, [isOpen, meetings, selectedId, select])

  const selected = meetings.find((meeting) => meeting.meetingId === selectedId) ?? null
  useEffect(() => {
    if (selectedId !== null && !meetings.some((meeting) => meeting.meetingId === selectedId)) {
      setSelectedId(null)
      latestSelection.current = null
      setPreview([])
    }
  }, [meetings, selectedId])
  const busy = recovering || deleting

  const recover = async () => {
    if (!selected || !selectedId) return
    setRecovering(true)
    try {
      await onRecover(selectedId)
      onClose()
    } catch {
      window.alert(t('recovery.recoveryFailed', 'Failed to recover meeting. Please try again.'))
    } finally {
      setRecovering(false)
    }
  }

  const remove = async () => {
    if (!selectedId) return
    if (!window.confirm(t('recovery.deleteConfirm', 'Are you sure you want to delete this meeting? This cannot be undone.'))) return
    setDeleting(true)
    try {
      await onDelete(selectedId)
      setSelectedId(null)
      latestSelection.current = null
      setPreview([])
    } catch {
      window.alert(t('recovery.deleteFailed', 'Failed to delete meeting. Please try again.'))
    } finally {
      setDeleting(false)
    }
  }

  const countText = (count: number) =>
    `${count} ${count === 1 ? t('recovery.transcript', 'transcript') : t('recovery.transcripts', 'transcripts')}`
  const audioText = (meeting: RecoveryMeetingRecord) =>
    meeting.folderPath ? t('recovery.audioAvailable', 'Audio available') : t('recovery.noAudio', 'No audio')

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="flex h-[80vh] max-w-4xl flex-col">
        <DialogHeader>
          <DialogTitle>{t('recovery.title', 'Recover Interrupted Meetings')}</DialogTitle>
          <DialogDescription>
            {meetings.length === 1
              ? t(
                  'recovery.description',
                  'We found {{count}} meeting that was interrupted. Select a meeting to preview and recover it.',
                  { count: 1 },
                )
              : t(
                  'recovery.descriptionPlural',
                  'We found {{count}} meetings that were interrupted. Select a meeting to preview and recover it.',
                  { count: meetings.length },
                )}
          </DialogDescription>
        </DialogHeader>
        <div className="flex min-h-0 flex-1 gap-4">
          <div className="flex w-1/3 min-h-0 flex-col">
            <h3 className="mb-2 text-sm font-medium">{t('recovery.interruptedMeetings', 'Interrupted Meetings')}</h3>
            <ul className="min-h-0 flex-1 space-y-1 overflow-y-auto" data-testid="recovery-list">
              {meetings.map((meeting) => (
                <li key={meeting.meetingId}>
                  <button
                    type="button"
                    onClick={() => void select(meeting.meetingId)}
                    className={cn(
                      'w-full rounded-md border p-2 text-left text-sm',
                      meeting.meetingId === selectedId ? 'border-primary bg-primary/10' : 'hover:bg-accent',
                    )}
                  >
                    <div className="flex items-center gap-2">
                      <span className="flex-1 truncate font-medium">{meeting.title}</span>
                      <span title={audioText(meeting)} aria-label={audioText(meeting)}>
                        {meeting.folderPath ? (
                          <Volume2 className="h-3 w-3 text-success" />
                        ) : (
                          <AlertTriangle className="h-3 w-3 text-warning" />
                        )}
                      </span>
                    </div>
                    <div className="text-xs text-muted-foreground">
                      {timeAgo(meeting.lastUpdated)} · {countText(meeting.transcriptCount)}
                    </div>
                  </button>
                </li>
              ))}
            </ul>
          </div>
          <div className="flex min-h-0 flex-1 flex-col">
            <h3 className="mb-2 text-sm font-medium">{t('recovery.preview', 'Preview')}</h3>
            <div className="min-h-0 flex-1 overflow-y-auto rounded-md border p-3 text-sm" data-testid="recovery-preview">
              {!selected ? (
                <p className="text-muted-foreground">{t('recovery.selectMeeting', 'Select a meeting to preview')}</p>
              ) : (
                <>
                  <div className="mb-3 border-b pb-2">
                    <p className="font-medium">{selected.title}</p>
                    <p className="text-xs text-muted-foreground">
                      {t('recovery.started', 'Started')} {new Date(selected.startTime).toLocaleString()} ·{' '}
                      {selected.transcriptCount} {t('recovery.transcripts', 'transcripts')} · {audioText(selected)}
                    </p>
                  </div>
                  {loadingPreview ? (
                    <p className="text-muted-foreground">{t('recovery.loadingPreview', 'Loading preview...')}</p>
                  ) : preview.length === 0 ? (
                    <p className="text-muted-foreground">{t('recovery.noTranscriptsPreview', 'No transcripts to preview')}</p>
                  ) : (
                    <>
                      <p className="mb-2 rounded bg-muted p-2 text-xs">
                        {t('recovery.showingSegments', 'Showing first {{count}} transcript segments (of {{total}} total)', {
                          count: preview.length,
                          total: selected.transcriptCount,
                        })}
                      </p>
                      {preview.map((record, i) => (
                        <p key={record.id ?? i} className="mb-1">
                          [{previewTime(record)}] {record.text}
                        </p>
                      ))}
                      {selected.transcriptCount > PREVIEW_SIZE && (
                        <p className="mt-2 text-xs text-muted-foreground">
                          {selected.transcriptCount - PREVIEW_SIZE === 1
                            ? t('recovery.andMore', '... and {{count}} more transcript', { count: 1 })
                            : t('recovery.andMorePlural', '... and {{count}} more transcripts', {
                                count: selected.transcriptCount - PREVIEW_SIZE,
                              })}
                        </p>
                      )}
                    </>
                  )}
                </>
              )}
            </div>
          </div>
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={onClose} disabled={busy}>
            {t('common.cancel', 'Cancel')}
          </Button>
          <Button variant="destructive" onClick={() => void remove()} disabled={busy || !selected}>
            {deleting && <Loader2 className="animate-spin" />}
            {deleting ? t('recovery.deleting', 'Deleting...') : t('common.delete', 'Delete')}
          </Button>
          <Button onClick={() => void recover()} disabled={busy || !selected}>
            {recovering && <Loader2 className="animate-spin" />}
            {recovering ? t('recovery.recovering', 'Recovering...') : t('recovery.recover', 'Recover')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

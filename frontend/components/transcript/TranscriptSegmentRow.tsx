'use client'

import { MoreHorizontal } from 'lucide-react'
import { memo } from 'react'
import { useTranslation } from 'react-i18next'

import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { cleanDisplayText, formatRowTime } from '@/lib/transcriptText'
import { cn } from '@/lib/utils'

import { ConfidenceIndicator } from './ConfidenceIndicator'
import { EditableSegmentText } from './EditableSegmentText'
import type { DisplaySegment } from './types'

export interface TranscriptSegmentRowProps {
  segment: DisplaySegment
  startsSpeaker: boolean
  showConfidence: boolean
  revealedChars: number | null
  editable: boolean
  edited: boolean
  onEditSegment?: (id: string, text: string) => Promise<void>
  onRenameSpeaker?: (speaker: string) => void
  onChangeSource?: (id: string, source: 'mic' | 'system') => void
  onSeek?: (seconds: number) => void
  language?: string | null
}

export const TranscriptSegmentRow = memo(function TranscriptSegmentRow({
  segment,
  startsSpeaker,
  showConfidence,
  revealedChars,
  editable,
  edited,
  onEditSegment,
  onRenameSpeaker,
  onChangeSource,
  onSeek,
  language,
}: TranscriptSegmentRowProps) {
  const { t } = useTranslation()
  const text = cleanDisplayText(segment.text, language)
  const time = formatRowTime(segment.timestamp)
  const hasConfidence = showConfidence && typeof segment.confidence === 'number'
  const source = segment.isLocalSpeaker === false ? 'system' : 'mic'

  const timeCell =
    onSeek && typeof segment.timestamp === 'number' && Number.isFinite(segment.timestamp) ? (
      <button
        type="button"
        className="block w-full text-right text-xs tabular-nums text-muted-foreground hover:text-foreground hover:underline"
        data-testid="segment-time"
        aria-label={t('audioPlayer.playFrom', 'Play from {{time}}', { time })}
        onClick={() => onSeek(segment.timestamp)}
      >
        {time}
      </button>
    ) : (
      <span className="block text-right text-xs tabular-nums text-muted-foreground" data-testid="segment-time">
        {time}
      </span>
    )

  return (
    <div className="grid grid-cols-[3.5rem_1fr] gap-3 px-2 py-1.5" data-testid="transcript-row" data-segment-id={segment.id}>
      <div className="pt-0.5">
        {hasConfidence ? (
          <Tooltip>
            <TooltipTrigger asChild>{timeCell}</TooltipTrigger>
            <TooltipContent>
              <ConfidenceIndicator confidence={segment.confidence!} />
            </TooltipContent>
          </Tooltip>
        ) : (
          timeCell
        )}
      </div>
      <div className="min-w-0">
        {startsSpeaker && segment.speaker && (
          <div className="group/speaker mb-0.5 flex items-center gap-1.5 text-xs font-medium">
            <span
              className={cn('h-1.5 w-1.5 rounded-full', segment.isLocalSpeaker ? 'bg-success' : 'bg-muted-foreground')}
            />
            {onRenameSpeaker ? (
              <button
                type="button"
                title={t('transcript.renameSpeakerHint', 'Click to rename this speaker across the meeting')}
                onClick={() => onRenameSpeaker(segment.speaker!)}
                className="hover:underline"
              >
                {segment.speaker}
              </button>
            ) : (
              <span>{segment.speaker}</span>
            )}
            {onChangeSource && (
              <DropdownMenu>
                <DropdownMenuTrigger
                  title={t('transcript.changeSource', 'Change audio source')}
                  aria-label={t('transcript.changeSource', 'Change audio source')}
                  className="opacity-0 focus:opacity-100 group-hover/speaker:opacity-100 data-[state=open]:opacity-100"
                >
                  <MoreHorizontal className="h-3 w-3" />
                </DropdownMenuTrigger>
                <DropdownMenuContent align="start">
                  <DropdownMenuLabel>{t('transcript.source', 'Source')}</DropdownMenuLabel>
                  <DropdownMenuItem onSelect={() => onChangeSource(segment.id, 'mic')}>
                    {source === 'mic' && <span className="h-1.5 w-1.5 rounded-full bg-foreground" />}
                    {t('transcript.sourceYou', 'You')}
                  </DropdownMenuItem>
                  <DropdownMenuItem onSelect={() => onChangeSource(segment.id, 'system')}>
                    {source === 'system' && <span className="h-1.5 w-1.5 rounded-full bg-foreground" />}
                    {t('transcript.sourceRemote', 'Remote')}
                  </DropdownMenuItem>
                </DropdownMenuContent>
              </DropdownMenu>
            )}
          </div>
        )}
        {revealedChars !== null ? (
          <p className="rounded bg-muted/50 text-sm leading-relaxed" data-testid="segment-text">
            {text.slice(0, revealedChars)}
          </p>
        ) : editable && onEditSegment ? (
          <EditableSegmentText id={segment.id} text={text} edited={edited} onSave={onEditSegment} />
        ) : (
          <p className="text-sm leading-relaxed" data-testid="segment-text">
            {text}
          </p>
        )}
      </div>
    </div>
  )
})

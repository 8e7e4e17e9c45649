'use client'

import { cn } from '@/lib/utils'

export function confidenceLevel(confidence: number): { label: string; className: string } {
  if (confidence >= 0.8) return { label: 'High confidence', className: 'bg-success' }
  if (confidence >= 0.7) return { label: 'Good confidence', className: 'bg-warning' }
  if (confidence >= 0.4) return { label: 'Medium confidence', className: 'bg-warning/70' }
  return { label: 'Low confidence', className: 'bg-destructive' }
}

export function ConfidenceIndicator({ confidence, show = true }: { confidence: number; show?: boolean }) {
  if (!show) return null
  const percent = Math.round(confidence * 100)
  const level = confidenceLevel(confidence)
  return (
    <span
      role="img"
      title={`${percent}% confidence - ${level.label}`}
      aria-label={`Transcription confidence: ${percent}%`}
      className={cn('inline-block h-2 w-2 rounded-full', level.className)}
    />
  )
}

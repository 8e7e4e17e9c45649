'use client'

import { AlertCircle, Check, Loader2, RefreshCw } from 'lucide-react'
import { useTranslation } from 'react-i18next'

import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import type { SyncStatus } from '@/contexts/ParvolenContext'
import { cn } from '@/lib/utils'

export interface SyncStatusBadgeProps {
  syncStatus: SyncStatus
  syncError: string | null
  onRetry?: () => void
}

export function SyncStatusBadge({ syncStatus, syncError, onRetry }: SyncStatusBadgeProps) {
  const { t } = useTranslation()
  if (syncStatus === 'idle') return null
  const look = {
    syncing: {
      className: 'bg-accent text-accent-foreground',
      icon: <Loader2 className="h-3 w-3 animate-spin" />,
      label: t('meetingActions.syncingToParvolen', 'Syncing to parvolen...'),
      tooltip: t('meetingActions.syncingTooltip', 'Pushing transcription and summary to your parvolen appointment'),
    },
    success: {
      className: 'bg-success/15 text-success',
      icon: <Check className="h-3 w-3" />,
      label: t('meetingActions.syncedToParvolen', 'Synced to parvolen'),
      tooltip: t('meetingActions.syncedTooltip', 'Transcription and summary have been added to your parvolen appointment'),
    },
    error: {
      className: 'bg-destructive/15 text-destructive',
      icon: <AlertCircle className="h-3 w-3" />,
      label: t('meetingActions.syncFailed', 'Sync failed'),
      tooltip: syncError || t('meetingActions.syncFailedTooltip', 'Failed to sync to parvolen. Click retry to try again.'),
    },
  }[syncStatus]
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span
          role="status"
          data-testid="sync-status-badge"
          title={look.tooltip}
          className={cn('inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium', look.className)}
        >
          {look.icon}
          {look.label}
          {syncStatus === 'error' && onRetry && (
            <button
              type="button"
              aria-label={t('meetingActions.retrySync', 'Retry')}
              className="ml-0.5 rounded-full p-0.5 hover:bg-destructive/20"
              onClick={(event) => {
                event.stopPropagation()
                onRetry()
              }}
            >
              <RefreshCw className="h-3 w-3" />
            </button>
          )}
        </span>
      </TooltipTrigger>
      <TooltipContent>{look.tooltip}</TooltipContent>
    </Tooltip>
  )
}

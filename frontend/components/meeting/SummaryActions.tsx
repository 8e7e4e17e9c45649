'use client'

import { Copy, Loader2, Save } from 'lucide-react'
import { useTranslation } from 'react-i18next'

import { Button } from '@/components/ui/button'
import type { TranscriptRow } from '@/services/meetingService'

import { PushToAppointmentPopover } from './PushToAppointmentPopover'

export interface SummaryActionsProps {
  isSaving: boolean
  isDirty: boolean
  onSave: () => void
  onCopy: () => void
  canCopy: boolean
  // What the appointment upload needs.
  meetingId: string
  loadedRows: TranscriptRow[]
  summary: () => string
  createdAt?: string
}

export function SummaryActions(props: SummaryActionsProps) {
  const { t } = useTranslation()
  return (
    <>
      <Button size="sm" variant="outline" title={props.isSaving ? t('meetingActions.savingTitle', 'Saving') : t('meetingActions.saveChanges', 'Save Changes')} disabled={props.isSaving} onClick={props.onSave}>
        {props.isSaving ? <Loader2 className="h-4 w-4 animate-spin" /> : <Save className="h-4 w-4" />}
        <span className="hidden sm:inline">{props.isSaving ? t('meetingActions.saving', 'Saving...') : t('meetingActions.save', 'Save')}</span>
        {props.isDirty && <span className="h-1.5 w-1.5 rounded-full bg-primary" data-testid="unsaved-dot" />}
      </Button>
      <Button size="sm" variant="outline" title={t('meetingActions.copySummary', 'Copy Summary')} disabled={!props.canCopy} onClick={props.onCopy}>
        <Copy className="h-4 w-4" />
        <span className="hidden sm:inline">{t('meetingActions.copy', 'Copy')}</span>
      </Button>
      <PushToAppointmentPopover meetingId={props.meetingId} loadedRows={props.loadedRows} summary={props.summary} createdAt={props.createdAt} />
    </>
  )
}

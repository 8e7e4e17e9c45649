'use client'

import { Copy, Download, FileText, FolderOpen, Loader2, Webhook } from 'lucide-react'
import { useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'

import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'

import type { MeetingHead } from '@/lib/transcriptText'

import {
  copyWithToast,
  exportPlainText,
  exportSummaryMarkdown,
  exportSummaryPdf,
  exportSummaryWord,
  exportTranscriptWord,
  sanitizeExportName,
} from './exportActions'

export interface ExportMenuProps {
  getSummaryMarkdown: () => string
  getTranscriptText: () => Promise<string>
  meetingTitle: string
  // The meeting's title, start, length and participants, written above the summary in its files.
  meetingHead?: MeetingHead
  hasSummary: boolean
  hasTranscript: boolean
  onOpenFolder?: () => void
  onSendToWebhooks?: () => Promise<unknown>
}

export function ExportMenu(props: ExportMenuProps) {
  const { t } = useTranslation()
  const [running, setRunning] = useState<string | null>(null)
  const base = sanitizeExportName(props.meetingTitle.trim() ? props.meetingTitle : t('exportMenu.defaultName', 'meeting'))

  const run = (id: string, action: () => Promise<unknown>) => async (event: Event) => {
    event.preventDefault()
    if (running) return
    setRunning(id)
    try {
      await action()
    } finally {
      setRunning(null)
    }
  }
  const item = (id: string, icon: ReactNode, label: string, extension: string, disabled: boolean, action: () => Promise<unknown>) => (
    <DropdownMenuItem key={id} disabled={disabled || running === id} onSelect={run(id, action)}>
      {running === id ? <Loader2 className="h-4 w-4 animate-spin" /> : icon}
      <span className="flex-1">{label}</span>
      <span className="text-xs text-muted-foreground">{extension}</span>
    </DropdownMenuItem>
  )

  return (
    <DropdownMenu>
      <DropdownMenuTrigger
        title={t('exportMenu.export', 'Export')}
        aria-label={t('exportMenu.export', 'Export')}
        className="rounded p-1.5 text-muted-foreground hover:bg-muted"
      >
        <Download className="h-4 w-4" />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="w-60">
        <DropdownMenuLabel>{t('exportMenu.summary', 'Summary')}</DropdownMenuLabel>
        {item('summary-md', <FileText className="h-4 w-4" />, t('exportMenu.markdown', 'Markdown'), '.md', !props.hasSummary, () =>
          exportSummaryMarkdown(props.getSummaryMarkdown(), base, props.meetingHead),
        )}
        {item('summary-docx', <FileText className="h-4 w-4" />, t('exportMenu.word', 'Word'), '.docx', !props.hasSummary, () =>
          exportSummaryWord(props.getSummaryMarkdown(), base, props.meetingHead),
        )}
        {item('summary-pdf', <FileText className="h-4 w-4" />, t('exportMenu.pdf', 'PDF'), '.pdf', !props.hasSummary, () =>
          exportSummaryPdf(props.getSummaryMarkdown(), base, props.meetingHead),
        )}
        {item('summary-copy', <Copy className="h-4 w-4" />, t('exportMenu.copyToClipboard', 'Copy to clipboard'), '', !props.hasSummary, () =>
          copyWithToast(props.getSummaryMarkdown()),
        )}
        <DropdownMenuSeparator />
        <DropdownMenuLabel>{t('exportMenu.transcript', 'Transcript')}</DropdownMenuLabel>
        {item('transcript-txt', <FileText className="h-4 w-4" />, t('exportMenu.plainText', 'Plain Text'), '.txt', !props.hasTranscript, async () =>
          exportPlainText(await props.getTranscriptText(), `${base}-transcript`),
        )}
        {item('transcript-docx', <FileText className="h-4 w-4" />, t('exportMenu.word', 'Word'), '.docx', !props.hasTranscript, async () =>
          exportTranscriptWord(await props.getTranscriptText(), `${base}-transcript`),
        )}
        {item('transcript-copy', <Copy className="h-4 w-4" />, t('exportMenu.copyToClipboard', 'Copy to clipboard'), '', !props.hasTranscript, async () =>
          copyWithToast(await props.getTranscriptText()),
        )}
        {props.onSendToWebhooks && (
          <>
            <DropdownMenuSeparator />
            {item('webhooks', <Webhook className="h-4 w-4" />, t('webhooks.sendToWebhooks', 'Send to webhooks'), '', false, props.onSendToWebhooks)}
          </>
        )}
        {props.onOpenFolder && (
          <>
            <DropdownMenuSeparator />
            <DropdownMenuItem onSelect={props.onOpenFolder}>
              <FolderOpen className="h-4 w-4" />
              {t('meetingActions.openFolder', 'Open recording folder')}
            </DropdownMenuItem>
          </>
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  )
}

'use client'

import { Loader2, RefreshCw } from 'lucide-react'
import { useCallback, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { messageOf } from '@/lib/utils'
import { languageModelService } from '@/services/languageModelService'
import { meetingAiService } from '@/services/meetingAiService'

import { copyWithToast } from './exportActions'

export const mailtoAddress = (subject: string, body: string) =>
  `mailto:?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`

export function FollowupEmailDialog({ open, onOpenChange, meetingId }: { open: boolean; onOpenChange: (open: boolean) => void; meetingId: string }) {
  const { t } = useTranslation()
  const { modelConfig } = useModelConfig()
  const [subject, setSubject] = useState('')
  const [body, setBody] = useState('')
  const [generating, setGenerating] = useState(false)
  const [drafted, setDrafted] = useState(false)

  const draft = useCallback(async () => {
    setGenerating(true)
    try {
      const language = (await languageModelService.getSummaryLanguage().catch(() => '')) || 'auto'
      const answer = await meetingAiService.draftFollowupEmail(meetingId, modelConfig.provider, modelConfig.model, language)
      setSubject(answer.subject ?? '')
      setBody(answer.body ?? '')
      setDrafted(true)
    } catch (reason) {
      toast.error(t('followupEmail.failed', 'Could not draft the email'), { description: messageOf(reason) })
      onOpenChange(false)
    } finally {
      setGenerating(false)
    }
  }, [meetingId, modelConfig.provider, modelConfig.model, onOpenChange, t])

  useEffect(() => {
    if (open && !drafted && !generating) void draft()
    // Only opening asks for a draft; a failed one closes the dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open])

  const openMailApp = () => {
    const link = document.createElement('a')
    link.href = mailtoAddress(subject, body)
    document.body.appendChild(link)
    link.click()
    link.remove()
  }

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-[576px]">
        <DialogHeader>
          <DialogTitle>{t('followupEmail.title', 'Follow-up email')}</DialogTitle>
          <DialogDescription>{t('followupEmail.description', 'Drafted from the summary and action items. Review and edit before sending.')}</DialogDescription>
        </DialogHeader>
        {generating ? (
          <div className="flex items-center justify-center gap-2 py-10 text-sm text-muted-foreground">
            <Loader2 className="h-4 w-4 animate-spin" />
            {t('followupEmail.generating', 'Drafting your follow-up…')}
          </div>
        ) : (
          <div className="space-y-3 text-sm">
            <label className="block space-y-1">
              <span className="font-medium">{t('followupEmail.subject', 'Subject')}</span>
              <input value={subject} onChange={(event) => setSubject(event.target.value)} className="h-9 w-full rounded-md border bg-background px-3 outline-none" />
            </label>
            <label className="block space-y-1">
              <span className="font-medium">{t('followupEmail.body', 'Message')}</span>
              <textarea rows={12} value={body} onChange={(event) => setBody(event.target.value)} className="w-full resize-y rounded-md border bg-background p-3 outline-none" />
            </label>
          </div>
        )}
        <DialogFooter className="sm:justify-between">
          <Button variant="ghost" disabled={generating} onClick={() => void draft()}>
            <RefreshCw className="h-4 w-4" />
            {t('followupEmail.regenerate', 'Regenerate')}
          </Button>
          <div className="flex gap-2">
            <Button
              variant="outline"
              disabled={generating || !body}
              onClick={async () => {
                if (await copyWithToast(body)) toast.success(t('followupEmail.copied', 'Email copied to clipboard'))
              }}
            >
              {t('followupEmail.copy', 'Copy')}
            </Button>
            <Button disabled={generating || !body} onClick={openMailApp}>
              {t('followupEmail.openMailApp', 'Open in email app')}
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

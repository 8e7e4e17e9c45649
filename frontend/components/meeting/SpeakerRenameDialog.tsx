'use client'

import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { isGenericSpeakerLabel } from '@/lib/meetingFormat'
import { messageOf } from '@/lib/utils'
import { meetingService } from '@/services/meetingService'

export interface SpeakerRenameDialogProps {
  meetingId: string
  oldLabel: string | null
  participants?: string[]
  speakerLabels: string[]
  onClose: () => void
  onRenamed?: () => void | Promise<void>
}

export function SpeakerRenameDialog({ meetingId, oldLabel, participants = [], speakerLabels, onClose, onRenamed }: SpeakerRenameDialogProps) {
  const { t } = useTranslation()
  const [name, setName] = useState('')
  const [saving, setSaving] = useState(false)
  const generic = isGenericSpeakerLabel(oldLabel)

  useEffect(() => {
    setName(oldLabel && !isGenericSpeakerLabel(oldLabel) ? oldLabel : '')
    setSaving(false)
  }, [oldLabel])

  const rename = async (typed: string) => {
    if (!oldLabel) return
    const newLabel = typed.trim()
    if (!newLabel || newLabel === oldLabel) return onClose()
    setSaving(true)
    try {
      const count = await meetingService.renameSpeaker(meetingId, oldLabel, newLabel)
      toast.success(t('speakerRename.renamed', '{{count}} transcripts renamed', { count }))
      await onRenamed?.()
      onClose()
    } catch (reason) {
      toast.error(t('speakerRename.failed', 'Rename failed: {{msg}}', { msg: messageOf(reason) }))
      setSaving(false)
    }
  }

  const others = new Set(speakerLabels.filter((label) => label !== oldLabel))
  const offered = participants.filter((person) => person !== oldLabel)
  const free = offered.filter((person) => !others.has(person))
  const taken = offered.filter((person) => others.has(person))

  return (
    <Dialog open={oldLabel !== null} onOpenChange={(open) => !open && !saving && onClose()}>
      <DialogContent onEscapeKeyDown={(event) => saving && event.preventDefault()}>
        <DialogHeader>
          <DialogTitle>{generic ? t('speakerRename.whoIsThis', 'Who is this?') : t('speakerRename.title', 'Rename speaker')}</DialogTitle>
          <DialogDescription>
            {generic
              ? t(
                  'speakerRename.whoIsThisDescription',
                  'Pick an attendee from the appointment or type a name for "{{old}}". Applies to this meeting only.',
                  { old: oldLabel },
                )
              : t('speakerRename.description', 'New label for "{{old}}". Applies to every line of this speaker in this meeting.', {
                  old: oldLabel,
                })}
          </DialogDescription>
        </DialogHeader>
        {offered.length > 0 && (
          <div className="space-y-2">
            <p className="text-xs text-muted-foreground">{t('speakerRename.fromAppointment', 'From the appointment:')}</p>
            <div className="flex flex-wrap gap-2">
              {free.map((person) => (
                <Button key={person} size="sm" disabled={saving} onClick={() => void rename(person)}>
                  {person}
                </Button>
              ))}
              {taken.map((person) => (
                <Button
                  key={person}
                  size="sm"
                  variant="outline"
                  disabled={saving}
                  title={t('speakerRename.alreadyAssigned', 'Already given to another speaker in this meeting')}
                  onClick={() => void rename(person)}
                >
                  {person}
                </Button>
              ))}
            </div>
          </div>
        )}
        <Input
          autoFocus
          value={name}
          disabled={saving}
          aria-label={t('speakerRename.title', 'Rename speaker')}
          placeholder={t('speakerRename.placeholder', 'e.g. Morwen')}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !saving) {
              event.preventDefault()
              void rename(name)
            }
          }}
        />
        <DialogFooter>
          <Button variant="outline" disabled={saving} onClick={onClose}>
            {t('common.cancel', 'Cancel')}
          </Button>
          <Button disabled={saving} onClick={() => void rename(name)}>
            {saving ? t('speakerRename.saving', 'Saving...') : t('speakerRename.save', 'Save')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

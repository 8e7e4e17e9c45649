'use client'

import { useCallback, useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'

import { useSidebar } from '@/contexts/SidebarContext'
import i18n from '@/i18n'
import { messageOf } from '@/lib/utils'
import { meetingService } from '@/services/meetingService'
import { summaryService } from '@/services/summaryService'

import { legacyForStorage } from './summaryForms'
import type { PageMeeting, SummaryData } from './types'

const NEW_CALL_TITLE = '+ New Call'

// The page's title and summary. A title is stored as its editing ends; summary edits stay local until the
// summary's Save stores them (with a title whose own store failed).
export function useMeetingData(meeting: PageMeeting, summaryData: SummaryData | null) {
  const { meetings, setMeetings, setCurrentMeeting } = useSidebar()
  const [meetingTitle, setMeetingTitle] = useState(meeting.title || NEW_CALL_TITLE)
  const [isTitleDirty, setIsTitleDirty] = useState(false)
  const [aiSummary, setAiSummary] = useState<SummaryData | null>(summaryData)
  const [isSaving, setIsSaving] = useState(false)
  const shownFor = useRef(meeting.id)
  // The title as the core holds it, and the one being edited, for a commit that runs right after a change.
  const storedTitle = useRef(meeting.title || NEW_CALL_TITLE)
  const editedTitle = useRef(meetingTitle)
  editedTitle.current = meetingTitle

  useEffect(() => {
    if (shownFor.current !== meeting.id) {
      shownFor.current = meeting.id
      storedTitle.current = meeting.title || NEW_CALL_TITLE
      setMeetingTitle(meeting.title || NEW_CALL_TITLE)
      setIsTitleDirty(false)
      setAiSummary(summaryData)
      return
    }
    // A summary made on the page stays when the page's stored copy is still empty.
    if (summaryData !== null) setAiSummary(summaryData)
  }, [meeting.id, meeting.title, summaryData])

  const meetingsRef = useRef(meetings)
  meetingsRef.current = meetings
  const showTitle = useCallback(
    (title: string) => {
      setMeetings(meetingsRef.current.map((entry) => (entry.id === meeting.id ? { ...entry, title } : entry)))
      setCurrentMeeting({ id: meeting.id, title })
    },
    [meeting.id, setMeetings, setCurrentMeeting],
  )

  const handleTitleChange = useCallback((title: string) => {
    editedTitle.current = title
    setMeetingTitle(title)
    setIsTitleDirty(true)
  }, [])

  const handleSaveMeetingTitle = useCallback(async (): Promise<boolean> => {
    const title = editedTitle.current
    try {
      await meetingService.saveTitle(meeting.id, title)
      storedTitle.current = title
      if (editedTitle.current === title) setIsTitleDirty(false)
      showTitle(title)
      return true
    } catch (reason) {
      console.error('[MeetingDetails] Failed to save the title:', reason)
      throw reason
    }
  }, [meeting.id, showTitle])

  // The end of an edit of the title: stored at once, whether or not the meeting has a summary to save with it.
  // A blank title is not stored; the stored one comes back.
  const commitTitle = useCallback(async () => {
    const title = editedTitle.current.trim()
    if (!title) {
      toast.error(i18n.t('meeting.titleEmpty', 'Meeting title cannot be empty'))
      handleTitleChange(storedTitle.current)
      setIsTitleDirty(false)
      return
    }
    if (title === storedTitle.current) {
      if (title !== editedTitle.current) handleTitleChange(title)
      setIsTitleDirty(false)
      return
    }
    handleTitleChange(title)
    try {
      await handleSaveMeetingTitle()
      toast.success(i18n.t('meeting.titleUpdated', 'Meeting title updated successfully'))
    } catch (reason) {
      // Still marked as changed: the summary's Save tries again.
      toast.error(i18n.t('errors.saveFailed', 'Failed to save'), { description: messageOf(reason) })
    }
  }, [handleTitleChange, handleSaveMeetingTitle])

  const updateMeetingTitle = useCallback(
    (title: string) => {
      setMeetingTitle(title)
      showTitle(title)
    },
    [showTitle],
  )

  // The editor's form is stored as it is; a legacy summary by section, the way the page reads it back. What
  // was stored becomes the page's summary, so a later Save cannot put the older text back.
  const handleSaveSummary = useCallback(
    async (summary: SummaryData) => {
      const record = summary as Record<string, unknown>
      const stored = 'markdown' in record || 'summary_json' in record ? summary : legacyForStorage(summary, meetingTitle)
      await summaryService.saveMeetingSummary(meeting.id, stored)
      setAiSummary(stored)
    },
    [meeting.id, meetingTitle],
  )

  // The summary's Save: the title when it changed, then the summary by the given store.
  const saveAllChanges = useCallback(
    async (storeSummary?: () => Promise<void>) => {
      setIsSaving(true)
      try {
        if (isTitleDirty) await handleSaveMeetingTitle()
        await storeSummary?.()
        toast.success(i18n.t('meeting.changesSaved', 'Changes saved successfully'))
      } catch (reason) {
        toast.error(i18n.t('meeting.changesSaveFailed', 'Failed to save changes'), { description: messageOf(reason) })
      } finally {
        setIsSaving(false)
      }
    },
    [isTitleDirty, handleSaveMeetingTitle],
  )

  return {
    meetingTitle,
    isTitleDirty,
    aiSummary,
    setAiSummary,
    isSaving,
    handleTitleChange,
    handleSaveMeetingTitle,
    commitTitle,
    handleSaveSummary,
    updateMeetingTitle,
    saveAllChanges,
  }
}

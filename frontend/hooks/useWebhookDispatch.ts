'use client'

import { useCallback } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { useParvolen } from '@/contexts/ParvolenContext'
import type { UpcomingMeeting } from '@/services/parvolenService'
import { webhookService, type WebhookContext, type WebhookDispatchSummary } from '@/services/webhookService'

export interface DispatchOptions {
  auto?: boolean
  notify?: boolean
}

// The appointment bound to the meeting while it is still in the day's list, else the one in progress.
export function webhookContext(
  bound: string | null,
  upcoming: UpcomingMeeting[],
  userEmail: string | null,
  userName: string | null,
): WebhookContext {
  const appointment =
    upcoming.find((m) => bound !== null && m.appointmentId === bound) ??
    upcoming.find((m) => m.isCurrent && m.appointmentId !== null)
  return {
    appointmentId: appointment?.appointmentId ?? null,
    attendeeNames: appointment?.attendeeNames ?? [],
    hostEmail: userEmail,
    hostName: userName,
  }
}

export function useWebhookDispatch() {
  const { t } = useTranslation()
  const { upcomingMeetings, appointmentForMeeting, userEmail, userName } = useParvolen()

  const dispatchMeeting = useCallback(
    async (meetingId: string | null | undefined, options: DispatchOptions = {}): Promise<WebhookDispatchSummary | null> => {
      if (!meetingId) return null
      const auto = options.auto ?? false
      const notify = options.notify ?? !auto
      const context = webhookContext(appointmentForMeeting(meetingId), upcomingMeetings, userEmail, userName)
      try {
        const summary = await webhookService.dispatchMeeting(meetingId, context, auto)
        if (!summary.dispatched) {
          if (notify) toast.info(t('webhooks.noneConfigured', 'No webhooks are configured'))
          return summary
        }
        const failed = summary.results.filter((result) => !result.success)
        if (failed.length > 0) {
          toast.error(t('webhooks.dispatchFailed', '{{count}} webhook delivery failed', { count: failed.length }), {
            description: failed[0].error ?? failed[0].url,
          })
        } else if (notify) {
          toast.success(t('webhooks.dispatchSucceeded', 'Sent to {{count}} webhook', { count: summary.results.length }))
        }
        return summary
      } catch (error) {
        console.error('[useWebhookDispatch] Dispatch failed:', error)
        if (notify) toast.error(t('webhooks.dispatchError', 'Could not send webhooks'), { description: String(error) })
        return null
      }
    },
    [appointmentForMeeting, upcomingMeetings, userEmail, userName, t],
  )

  return { dispatchMeeting }
}

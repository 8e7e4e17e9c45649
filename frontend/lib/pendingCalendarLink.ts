// Which calendar event the running recording belongs to, handed from the calendar start to the save of
// the next recording. One slot for the whole page.

export interface PendingCalendarLink {
  eventKey: string | null
  meetingLink: string | null
}

let slot: PendingCalendarLink | null = null

export function setPendingCalendarLink(eventKey: string | null | undefined, meetingLink: string | null = null): void {
  slot = eventKey || meetingLink ? { eventKey: eventKey ?? null, meetingLink: meetingLink ?? null } : null
}

// The meeting link may become known only after the start; it is filled in once, for the same event.
export function fillPendingMeetingLink(eventKey: string | null | undefined, meetingLink: string | null | undefined): void {
  if (slot && slot.eventKey === eventKey && !slot.meetingLink && meetingLink) slot = { ...slot, meetingLink }
}

export function takePendingCalendarLink(): PendingCalendarLink | null {
  const taken = slot
  slot = null
  return taken
}

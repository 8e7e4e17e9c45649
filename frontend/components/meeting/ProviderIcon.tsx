'use client'

import { providerForLink, type MeetingProvider } from '@/lib/meetingProvider'
import { cn } from '@/lib/utils'

export function ProviderIcon({
  link,
  provider,
  className,
  labelled = false,
}: {
  link?: string | null
  provider?: MeetingProvider | null
  className?: string
  labelled?: boolean
}) {
  const shown = provider ?? providerForLink(link)
  if (!shown) return null
  return (
    // eslint-disable-next-line @next/next/no-img-element
    <img
      src={shown.icon}
      width={16}
      height={16}
      draggable={false}
      className={cn('h-4 w-4 object-contain', className)}
      alt={labelled ? shown.name : ''}
      title={labelled ? shown.name : undefined}
      aria-hidden={labelled ? undefined : true}
    />
  )
}

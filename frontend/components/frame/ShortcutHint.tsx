'use client'

import { useEffect, useState } from 'react'

import { navigationTargets, type NavigationTarget } from '@/lib/navigation'
import { shortcutLabel } from '@/lib/platform'

// Rendered only once mounted: the label depends on the user agent, which the static pages do not know.
export function useMounted(): boolean {
  const [mounted, setMounted] = useState(false)
  useEffect(() => setMounted(true), [])
  return mounted
}

export function ShortcutHint({ target }: { target: NavigationTarget }) {
  const mounted = useMounted()
  if (!mounted) return null
  return (
    <span
      aria-hidden="true"
      className="ml-auto text-[11px] font-medium text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100 group-focus-visible:opacity-100"
    >
      {shortcutLabel(navigationTargets[target].key)}
    </span>
  )
}

'use client'

import type { LucideIcon } from 'lucide-react'

import { navigationTargets, type NavigationTarget } from '@/lib/navigation'
import { ariaShortcut } from '@/lib/platform'
import { cn } from '@/lib/utils'

import { ShortcutHint, useMounted } from './ShortcutHint'

export function badgeText(count: number): string {
  return count > 99 ? '99+' : String(count)
}

interface SidebarItemProps {
  label: string
  icon: LucideIcon
  active?: boolean
  onClick: () => void
  count?: number
  shortcut?: NavigationTarget
}

export function SidebarItem({ label, icon: Icon, active = false, onClick, count = 0, shortcut }: SidebarItemProps) {
  const mounted = useMounted()
  const showCount = count > 0
  return (
    <button
      type="button"
      onClick={onClick}
      aria-current={active ? 'page' : undefined}
      aria-keyshortcuts={shortcut && mounted ? ariaShortcut(navigationTargets[shortcut].key) : undefined}
      className={cn(
        'group flex h-8 w-full items-center gap-2.5 rounded-md px-2.5 text-sm text-foreground/80 transition-colors hover:bg-accent hover:text-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring',
        active && 'bg-card text-foreground shadow-sm ring-1 ring-border',
      )}
    >
      <Icon className="h-4 w-4 shrink-0" aria-hidden="true" />
      <span className="truncate">{label}</span>
      {showCount ? (
        <span className="ml-auto rounded-full bg-recording px-1.5 text-[11px] font-semibold leading-5 text-recording-foreground">
          {badgeText(count)}
        </span>
      ) : (
        shortcut && <ShortcutHint target={shortcut} />
      )}
    </button>
  )
}

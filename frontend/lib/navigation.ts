// Destinations of the application menu, the shortcuts and the command palette.
export type NavigationTarget = 'calendar' | 'notes' | 'tasks' | 'chat' | 'inbox' | 'time' | 'settings' | 'new-note'

export const navigationTargets: Record<NavigationTarget, { route: string | null; key: string }> = {
  calendar: { route: '/calendar', key: '1' },
  notes: { route: '/meetings', key: '2' },
  tasks: { route: '/meetings?tab=tasks', key: '3' },
  chat: { route: '/chat', key: '4' },
  inbox: { route: '/inbox', key: '5' },
  time: { route: '/time', key: '6' },
  settings: { route: '/settings', key: ',' },
  'new-note': { route: null, key: 'N' },
}

export function isNavigationTarget(value: unknown): value is NavigationTarget {
  return typeof value === 'string' && Object.hasOwn(navigationTargets, value)
}

// The export serves routes with a trailing slash; comparisons use the bare path.
export function barePath(pathname: string | null | undefined): string {
  if (!pathname) return '/'
  return pathname.length > 1 && pathname.endsWith('/') ? pathname.slice(0, -1) : pathname
}

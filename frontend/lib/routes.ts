import { sampleNotes } from './sampleNotes'

import { barePath } from './navigation'

// The routes of the export. The page server answers every other path with the start page, so the window
// itself tells an unknown path from the record page.
const ROUTES = new Set([
  '/',
  '/meetings',
  '/meeting-details',
  '/calendar',
  '/inbox',
  '/chat',
  '/time',
  '/settings',
  '/dictation-pill',
  '/tasks',
  '/404',
])

export function isKnownRoute(pathname: string): boolean {
  const path = barePath(pathname.replace(/(\/index)?\.html$/, '') || '/')
  if (ROUTES.has(path)) return true
  const note = /^\/notes\/([^/]+)$/.exec(path)
  return !!note && Object.hasOwn(sampleNotes, decodeURIComponent(note[1]))
}

export type TextLookup = (key: string, fallback: string) => string

// The window's title: the page's name and the product's. An unknown path is named as such.
export function pageTitle(pathname: string, search: string, recording: boolean, t: TextLookup): string {
  const product = t('app.name', 'parvolen log')
  if (!isKnownRoute(pathname)) return `${t('errors.pageNotFound', 'Page not found')} – ${product}`
  const path = barePath(pathname.replace(/(\/index)?\.html$/, '') || '/')
  const tasks = new URLSearchParams(search).get('tab') === 'tasks'
  const names: Record<string, string> = {
    '/': recording ? t('sidebar.recordingNow', 'Taking notes') : t('sidebar.calendar', 'Calendar'),
    '/calendar': t('sidebar.calendar', 'Calendar'),
    '/meetings': tasks ? t('sidebar.tasks', 'Tasks') : t('sidebar.notes', 'Notes'),
    '/meeting-details': t('sidebar.notes', 'Notes'),
    '/tasks': t('sidebar.tasks', 'Tasks'),
    '/chat': t('sidebar.teamChat', 'Team chat'),
    '/inbox': t('sidebar.inbox', 'Inbox'),
    '/time': t('sidebar.time', 'Time'),
    '/settings': t('common.settings', 'Settings'),
  }
  const name = names[path] ?? (path.startsWith('/notes/') ? t('sidebar.notes', 'Notes') : null)
  return name ? `${name} – ${product}` : product
}

'use client'

import { Calendar, ChevronDown, Clock, FileText, Inbox, ListChecks, MessagesSquare, Plus, Search, Settings } from 'lucide-react'
import { usePathname, useRouter, useSearchParams } from 'next/navigation'
import { Suspense, useEffect } from 'react'
import { useTranslation } from 'react-i18next'

import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { useImportDialog } from '@/contexts/ImportDialogContext'
import { useParvolen } from '@/contexts/ParvolenContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useSidebar } from '@/contexts/SidebarContext'
import { useTheme } from '@/contexts/ThemeContext'
import { useModuleBadges } from '@/hooks/useModuleBadges'
import { sendWindowEvent, WindowEvents } from '@/lib/events'
import { barePath, navigationTargets, type NavigationTarget } from '@/lib/navigation'
import { writeStorage } from '@/lib/storage'
import { shortcutLabel } from '@/lib/platform'
import { cn } from '@/lib/utils'
import { parvolenService } from '@/services/parvolenService'
import { SETTINGS_RETURN_TO_KEY, settingsSectionHref } from '@/settings/navigation'

import { About, Logo } from './Logo'
import { SettingsNavigation } from './SettingsNavigation'
import { ShortcutHint, useMounted } from './ShortcutHint'
import { SidebarItem } from './SidebarItem'
import { useAppNavigation } from './useAppNavigation'
import { useStartNotesHandoff } from './useStartNotesHandoff'
import { useWorkspaceApps } from './useWorkspaceApps'

const pad2 = (n: number) => String(n).padStart(2, '0')

export function elapsedLabel(activeDuration: number | null | undefined): string {
  const s = Math.max(0, Math.floor(Number(activeDuration) || 0))
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s % 60)}` : `${m}:${pad2(s % 60)}`
}

// Where Back from the settings returns to: the page shown before, with its query, so that a tab chosen on
// the same path (Notes → Tasks) counts as a page of its own.
function ReturnPoint() {
  const path = barePath(usePathname())
  const query = useSearchParams().toString()
  useEffect(() => {
    if (path.startsWith('/settings')) return
    writeStorage('session', SETTINGS_RETURN_TO_KEY, window.location.pathname + window.location.search)
  }, [path, query])
  return null
}

function NotesAndTasks({ path, go }: { path: string; go: (target: NavigationTarget) => void }) {
  const tab = useSearchParams().get('tab')
  return <NotesAndTasksItems path={path} tab={tab} go={go} />
}

function NotesAndTasksItems({ path, tab, go }: { path: string; tab: string | null; go: (t: NavigationTarget) => void }) {
  const { t } = useTranslation()
  const onMeetings = path.startsWith('/meetings')
  return (
    <>
      <SidebarItem
        label={t('sidebar.notes', 'Notes')}
        icon={FileText}
        active={(onMeetings && tab !== 'tasks') || path.startsWith('/meeting-details')}
        onClick={() => go('notes')}
        shortcut="notes"
      />
      <SidebarItem
        label={t('sidebar.tasks', 'Tasks')}
        icon={ListChecks}
        active={onMeetings && tab === 'tasks'}
        onClick={() => go('tasks')}
        shortcut="tasks"
      />
    </>
  )
}

function NewNoteButton() {
  const { t } = useTranslation()
  const { handleRecordingToggle } = useSidebar()
  const { betaFeatures } = usePreferences()
  const { openImportDialog } = useImportDialog()
  const main = (
    <button
      type="button"
      onClick={handleRecordingToggle}
      className={cn(
        'group flex h-9 flex-1 items-center gap-2 bg-primary px-3 text-sm font-medium text-primary-foreground hover:bg-primary/90',
        betaFeatures.importAndRetranscribe ? 'rounded-l-md' : 'rounded-md',
      )}
    >
      <Plus className="h-4 w-4" aria-hidden="true" />
      {t('sidebar.newNote', 'New note')}
      <ShortcutHint target="new-note" />
    </button>
  )
  if (!betaFeatures.importAndRetranscribe) return <div className="flex">{main}</div>
  return (
    <div className="flex">
      {main}
      <DropdownMenu>
        <DropdownMenuTrigger
          aria-label={t('recording.moreOptions', 'More options')}
          className="flex h-9 items-center rounded-r-md border-l border-primary-foreground/20 bg-primary px-2 text-primary-foreground hover:bg-primary/90"
        >
          <ChevronDown className="h-4 w-4" aria-hidden="true" />
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          <DropdownMenuItem onSelect={() => openImportDialog(null)}>{t('beta.importAudio', 'Import Audio')}</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  )
}

export function Sidebar() {
  const { t } = useTranslation()
  const router = useRouter()
  const path = barePath(usePathname())
  const { isRecording, activeDuration } = useRecordingState()
  const { handleRecordingToggle } = useSidebar()
  const { resolvedTheme } = useTheme()
  const { isConnected, userName, userEmail } = useParvolen()
  const badges = useModuleBadges()
  const apps = useWorkspaceApps(badges, isConnected)
  const onSettings = path.startsWith('/settings')
  const mounted = useMounted()

  useAppNavigation(isRecording, handleRecordingToggle)
  useStartNotesHandoff()

  useEffect(() => {
    parvolenService.setModuleTheme(resolvedTheme === 'dark').catch(() => {})
  }, [resolvedTheme])

  const go = (target: NavigationTarget) => router.push(navigationTargets[target].route as string)
  const statusText = isConnected
    ? userName || userEmail || t('sidebar.connected', 'Connected to parvolen')
    : t('sidebar.notConnected', 'Not connected')

  return (
    <aside className="fixed inset-y-0 left-0 z-30 flex w-56 flex-col gap-3 border-r bg-sidebar px-3 py-3">
      <Suspense fallback={null}>
        <ReturnPoint />
      </Suspense>
      <Logo />
      {onSettings ? (
        <Suspense fallback={null}>
          <SettingsNavigation />
        </Suspense>
      ) : (
        <nav aria-label={t('sidebar.navigation', 'Navigation')} className="flex flex-1 flex-col gap-1 overflow-y-auto">
          {isRecording ? (
            <button
              type="button"
              onClick={() => router.push('/')}
              className="flex h-9 items-center gap-2 rounded-md bg-recording/10 px-3 text-sm font-medium text-recording ring-1 ring-recording/30"
            >
              <span className="h-2 w-2 animate-pulse rounded-full bg-recording" aria-hidden="true" />
              {t('sidebar.recordingNow', 'Taking notes')}
              <span className="ml-auto font-mono text-xs tabular-nums">{elapsedLabel(activeDuration)}</span>
            </button>
          ) : (
            <NewNoteButton />
          )}
          <button
            type="button"
            onClick={() => sendWindowEvent(WindowEvents.openCommandPalette)}
            className="mb-2 flex h-8 items-center gap-2.5 rounded-md px-2.5 text-sm text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <Search className="h-4 w-4" aria-hidden="true" />
            {t('sidebar.search', 'Search')}
            {mounted && (
              <span className="ml-auto text-[11px] font-medium" aria-hidden="true">
                {shortcutLabel('K')}
              </span>
            )}
          </button>
          <SidebarItem
            label={t('sidebar.calendar', 'Calendar')}
            icon={Calendar}
            active={path.startsWith('/calendar') || (path === '/' && !isRecording)}
            onClick={() => go('calendar')}
            shortcut="calendar"
          />
          <Suspense fallback={<NotesAndTasksItems path="" tab={null} go={go} />}>
            <NotesAndTasks path={path} go={go} />
          </Suspense>
          {apps.chat && (
            <SidebarItem
              label={t('sidebar.teamChat', 'Team chat')}
              icon={MessagesSquare}
              active={path.startsWith('/chat')}
              onClick={() => go('chat')}
              count={badges.chat}
              shortcut="chat"
            />
          )}
          {apps.inbox && (
            <SidebarItem
              label={t('sidebar.inbox', 'Inbox')}
              icon={Inbox}
              active={path.startsWith('/inbox')}
              onClick={() => go('inbox')}
              count={badges.inbox}
              shortcut="inbox"
            />
          )}
          {apps.time && (
            <SidebarItem
              label={t('sidebar.time', 'Time')}
              icon={Clock}
              active={path.startsWith('/time')}
              onClick={() => go('time')}
              shortcut="time"
            />
          )}
        </nav>
      )}
      <div className="mt-auto flex flex-col gap-2">
        {!onSettings && (
          <SidebarItem
            label={t('common.settings', 'Settings')}
            icon={Settings}
            onClick={() => go('settings')}
            shortcut="settings"
          />
        )}
        <div className="flex items-center gap-2 px-2.5 text-xs text-muted-foreground">
          <span
            className={cn('h-2 w-2 shrink-0 rounded-full', isConnected ? 'bg-success' : 'bg-muted-foreground/50')}
            aria-hidden="true"
          />
          {isConnected ? (
            <span className="truncate">{statusText}</span>
          ) : (
            <button type="button" className="truncate hover:text-foreground hover:underline" onClick={() => router.push(settingsSectionHref('account'))}>
              {statusText}
            </button>
          )}
          <span className="ml-auto">
            <About iconOnly />
          </span>
        </div>
      </div>
    </aside>
  )
}

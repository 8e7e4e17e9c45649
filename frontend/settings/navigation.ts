import { AudioLines, FlaskConical, Mic, Settings2, Sparkles, UserRound, type LucideIcon } from 'lucide-react'

export type SettingsSectionId = 'account' | 'general' | 'recording' | 'dictation' | 'ai' | 'labs'

export interface SettingsNavSection {
  id: SettingsSectionId
  labelKey: string
  label: string
  icon: LucideIcon
}

export interface SettingsNavGroup {
  labelKey: string
  label: string
  sections: SettingsNavSection[]
}

export const SETTINGS_RETURN_TO_KEY = 'settings.returnTo'

export const settingsNavGroups: SettingsNavGroup[] = [
  {
    labelKey: 'settingsNav.groupAccount',
    label: 'Account',
    sections: [{ id: 'account', labelKey: 'settingsNav.account', label: 'parvolen account', icon: UserRound }],
  },
  {
    labelKey: 'settingsNav.groupApp',
    label: 'App',
    sections: [{ id: 'general', labelKey: 'settingsNav.general', label: 'General', icon: Settings2 }],
  },
  {
    labelKey: 'settingsNav.groupMeetings',
    label: 'Meetings',
    sections: [
      { id: 'recording', labelKey: 'settingsNav.recording', label: 'Recording', icon: Mic },
      { id: 'dictation', labelKey: 'settingsNav.dictation', label: 'Dictation', icon: AudioLines },
    ],
  },
  {
    labelKey: 'settingsNav.groupAi',
    label: 'AI',
    sections: [{ id: 'ai', labelKey: 'settingsNav.ai', label: 'AI models', icon: Sparkles }],
  },
  {
    labelKey: 'settingsNav.groupMore',
    label: 'More',
    sections: [{ id: 'labs', labelKey: 'settingsNav.labs', label: 'Labs', icon: FlaskConical }],
  },
]

export const settingsSections: SettingsNavSection[] = settingsNavGroups.flatMap((group) => group.sections)

export const settingsSectionHeaders: Record<SettingsSectionId, { descriptionKey: string; description: string }> = {
  account: {
    descriptionKey: 'settingsPage.accountDesc',
    description: 'Your parvolen connection, plan and what the app sends back to parvolen.',
  },
  general: { descriptionKey: 'settingsPage.generalDesc', description: 'Language, appearance, startup and where your data lives.' },
  recording: {
    descriptionKey: 'settingsPage.recordingDesc',
    description: 'Microphone and system audio, speaker names and what happens when a meeting ends.',
  },
  dictation: { descriptionKey: 'settingsPage.dictationDesc', description: 'Talk instead of typing, in any app.' },
  ai: { descriptionKey: 'settingsPage.aiDesc', description: 'Which models transcribe, recognise speakers and write summaries.' },
  labs: {
    descriptionKey: 'settingsPage.labsDesc',
    description: 'Features still being tested. Tell us what works and what does not.',
  },
}

const LEGACY_TABS: Record<string, SettingsSectionId> = {
  parvolen: 'account',
  general: 'general',
  recording: 'recording',
  dictation: 'dictation',
  aiModels: 'ai',
}

interface QueryLike {
  get(name: string): string | null
}

export function resolveSettingsSection(query: QueryLike | null | undefined): SettingsSectionId {
  const section = query?.get('section')
  if (section && settingsSections.some((s) => s.id === section)) return section as SettingsSectionId
  const tab = query?.get('tab')
  if (tab && Object.hasOwn(LEGACY_TABS, tab)) return LEGACY_TABS[tab]
  return 'general'
}

export function settingsSectionHref(id: SettingsSectionId): string {
  return `/settings?section=${id}`
}

'use client'

import { ChevronLeft } from 'lucide-react'
import { useRouter, useSearchParams } from 'next/navigation'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'

import { readStorage } from '@/lib/storage'
import { cn } from '@/lib/utils'
import {
  resolveSettingsSection,
  SETTINGS_RETURN_TO_KEY,
  settingsNavGroups,
  settingsSectionHref,
} from '@/settings/navigation'

export function SettingsNavigation() {
  const router = useRouter()
  const query = useSearchParams()
  const { t } = useTranslation()
  // Read once per showing of the navigation.
  const [returnTo] = useState(() => readStorage('session', SETTINGS_RETURN_TO_KEY))
  const active = resolveSettingsSection(query)

  return (
    <div className="flex flex-1 flex-col gap-3 overflow-y-auto">
      <button
        type="button"
        onClick={() => router.push(returnTo || '/calendar')}
        className="flex h-8 items-center gap-1.5 rounded-md px-2 text-sm text-muted-foreground hover:bg-accent hover:text-foreground"
      >
        <ChevronLeft className="h-4 w-4" aria-hidden="true" />
        {t('common.back', 'Back')}
      </button>
      <nav aria-label={t('common.settings', 'Settings')} className="flex flex-col gap-3">
        {settingsNavGroups.map((group) => (
          <div key={group.labelKey} className="flex flex-col gap-0.5">
            <div className="px-2.5 pb-1 text-[11px] font-medium uppercase tracking-wider text-muted-foreground">
              {t(group.labelKey, group.label)}
            </div>
            {group.sections.map((section) => {
              const Icon = section.icon
              const current = section.id === active
              return (
                <button
                  key={section.id}
                  type="button"
                  aria-current={current ? 'page' : undefined}
                  onClick={() => router.replace(settingsSectionHref(section.id))}
                  className={cn(
                    'flex h-8 items-center gap-2.5 rounded-md px-2.5 text-sm text-foreground/80 hover:bg-accent hover:text-foreground',
                    current && 'bg-card font-medium text-foreground shadow-sm ring-1 ring-border',
                  )}
                >
                  <Icon className="h-4 w-4" aria-hidden="true" />
                  {t(section.labelKey, section.label)}
                </button>
              )
            })}
          </div>
        ))}
      </nav>
    </div>
  )
}

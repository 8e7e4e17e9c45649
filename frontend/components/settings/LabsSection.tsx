'use client'

import { useTranslation } from 'react-i18next'

import { Switch } from '@/components/ui/switch'
import { usePreferences } from '@/contexts/PreferencesContext'

import { SettingRow, SettingsSection } from './layout'

const features = [
  {
    key: 'importAndRetranscribe',
    label: 'Import Audio & Retranscribe',
    description: 'Import audio files to transcribe or retranscribe existing meetings with different language settings.',
  },
]

export function LabsSection() {
  const { t } = useTranslation()
  const { betaFeatures, toggleBetaFeature } = usePreferences()
  return (
    <SettingsSection
      title={t('beta.title', 'Beta Features')}
      description={t(
        'beta.description',
        'These features are still being tested. You may encounter issues, and we appreciate your feedback.',
      )}
      footer={
        <p className="mr-auto text-left text-xs text-muted-foreground">
          {t('beta.disabledNote', 'When disabled, beta features will be hidden. Your existing meetings remain unaffected.')}
        </p>
      }
    >
      {features.map((feature) => (
        <SettingRow
          key={feature.key}
          htmlFor={`beta-${feature.key}`}
          label={
            <>
              {t(`beta.${feature.key}`, feature.label)}
              <span className="ml-2 rounded-full bg-yellow-100 px-2 py-0.5 text-[10px] font-semibold uppercase text-yellow-800">
                {t('beta.badge', 'BETA')}
              </span>
            </>
          }
          description={t(`beta.${feature.key}Desc`, feature.description)}
          control={
            <Switch
              id={`beta-${feature.key}`}
              checked={betaFeatures[feature.key] === true}
              onCheckedChange={(on) => toggleBetaFeature(feature.key, on)}
            />
          }
        />
      ))}
    </SettingsSection>
  )
}

'use client'

import { useSearchParams } from 'next/navigation'
import { Suspense, useEffect } from 'react'
import { useTranslation } from 'react-i18next'

import { DictationStudio } from '@/components/dictation/DictationStudio'
import { AccountSection } from '@/components/settings/AccountSection'
import { AiModelsSection } from '@/components/settings/AiModelsSection'
import { GeneralSection } from '@/components/settings/GeneralSection'
import { LabsSection } from '@/components/settings/LabsSection'
import { SettingsPageHeader } from '@/components/settings/layout'
import { WebhookSettings } from '@/components/settings/WebhookSettings'
import { RecordingSection, SpeakerNamesCard } from '@/components/settings/RecordingSection'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { configService } from '@/services/configService'
import { resolveSettingsSection, settingsSectionHeaders, settingsSections } from '@/settings/navigation'

function SettingsBody() {
  const { t } = useTranslation()
  const id = resolveSettingsSection(useSearchParams())
  const section = settingsSections.find((s) => s.id === id)!
  const header = settingsSectionHeaders[id]
  const title = t(section.labelKey, section.label)
  const description = t(header.descriptionKey, header.description)
  return (
    <div className="h-full overflow-y-auto bg-background">
      <div className="mx-auto max-w-[48rem] px-10 pb-24 pt-10">
        <SettingsPageHeader title={title} description={description} />
        {id === 'general' && <GeneralSection />}
        {id === 'recording' && (
          <>
            <SpeakerNamesCard />
            <RecordingSection />
          </>
        )}
        {id === 'ai' && <AiModelsSection />}
        {id === 'labs' && <LabsSection />}
        {id === 'dictation' && <DictationStudio />}
        {id === 'account' && (
          <>
            <AccountSection />
            <WebhookSettings />
          </>
        )}
      </div>
    </div>
  )
}

export default function SettingsPage() {
  const { setTranscriptModelConfig } = useModelConfig()
  useEffect(() => {
    configService
      .getTranscriptConfig()
      .then((config) => {
        if (!config) return
        setTranscriptModelConfig({
          provider: config.provider || 'localWhisper',
          model: config.model || 'large-v3-turbo',
          apiKey: config.apiKey ?? null,
        })
      })
      .catch((error) => console.error('Failed to load transcript config:', error))
  }, [setTranscriptModelConfig])
  return (
    <Suspense fallback={null}>
      <SettingsBody />
    </Suspense>
  )
}

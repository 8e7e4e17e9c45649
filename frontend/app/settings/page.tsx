'use client'

import { useSearchParams } from 'next/navigation'
import { Suspense } from 'react'
import { useTranslation } from 'react-i18next'

import { PageStub } from '@/components/frame/PageStub'
import { resolveSettingsSection, settingsSectionHeaders, settingsSections } from '@/settings/navigation'

function SettingsBody() {
  const { t } = useTranslation()
  const id = resolveSettingsSection(useSearchParams())
  const section = settingsSections.find((s) => s.id === id)!
  const header = settingsSectionHeaders[id]
  return (
    <PageStub titleKey={section.labelKey} title={section.label} description={t(header.descriptionKey, header.description)} />
  )
}

export default function SettingsPage() {
  return (
    <Suspense fallback={null}>
      <SettingsBody />
    </Suspense>
  )
}

'use client'

import { Plus, X } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { ModelSettingsModal } from '@/components/models/ModelSettingsModal'
import { storeModelChoice } from '@/components/models/storeModelChoice'
import { TranscriptionModelPanel } from '@/components/models/TranscriptionModelPanel'
import { TranscriptionLanguageSelector } from '@/components/record/TranscriptionLanguageSelector'
import { Button } from '@/components/ui/button'
import { Switch } from '@/components/ui/switch'
import { useModelConfig, type ModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { cn } from '@/lib/utils'
import { isCanaryModel } from '@/services/parakeetService'
import { transcriptConfigService } from '@/services/transcriptConfigService'

import { DiarizationModelManager } from './DiarizationModelManager'
import { SettingPlainRow, SettingRow, SettingsSection, settingsFieldClass } from './layout'

export const VOCABULARY_LIMIT = 50

export function CustomVocabularyRow() {
  const { t } = useTranslation()
  const [terms, setTerms] = useState<string[]>([])
  const [input, setInput] = useState('')

  useEffect(() => {
    transcriptConfigService
      .getVocabulary()
      .then((stored) => setTerms(stored ?? []))
      .catch((error) => console.error('Failed to load custom vocabulary:', error))
  }, [])

  const save = async (next: string[]) => {
    try {
      setTerms((await transcriptConfigService.saveVocabulary(next)) ?? next)
      return true
    } catch {
      toast.error(t('vocabulary.saveFailed', 'Could not save the vocabulary'))
      return false
    }
  }
  const add = () => {
    const term = input.trim()
    if (!term) return
    if (terms.some((existing) => existing.toLowerCase() === term.toLowerCase())) {
      setInput('')
      return
    }
    if (terms.length >= VOCABULARY_LIMIT) {
      toast.error(t('vocabulary.limitReached', 'Up to {{count}} terms are supported', { count: VOCABULARY_LIMIT }))
      return
    }
    setInput('')
    void save([...terms, term])
  }

  return (
    <SettingRow
      label={t('vocabulary.title', 'Custom vocabulary')}
      description={t(
        'vocabulary.description',
        'Product names, people, and jargon the transcription should recognise. Applied to every recording, whichever engine you use.',
      )}
    >
      <div className="mb-2 flex flex-wrap gap-1">
        {terms.map((term) => (
          <span key={term} className="inline-flex items-center gap-1 rounded-full bg-muted px-2 py-0.5 text-xs">
            {term}
            <button type="button" aria-label={t('common.delete', 'Delete')} onClick={() => void save(terms.filter((x) => x !== term))}>
              <X className="h-3 w-3" />
            </button>
          </span>
        ))}
      </div>
      <div className="flex gap-2">
        <input
          aria-label={t('vocabulary.title', 'Custom vocabulary')}
          className={cn(settingsFieldClass, 'flex-1')}
          maxLength={40}
          placeholder={t('vocabulary.placeholder', 'Add a term, e.g. a product name…')}
          value={input}
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={(event) => event.key === 'Enter' && add()}
        />
        <Button size="sm" variant="secondary" aria-label={t('vocabulary.add', 'Add')} disabled={!input.trim()} onClick={add}>
          <Plus />
        </Button>
      </div>
    </SettingRow>
  )
}

export function SummaryModelSettings() {
  const { t } = useTranslation()
  const { setModelConfig } = useModelConfig()
  const { isAutoSummary, toggleIsAutoSummary } = usePreferences()

  const onSave = async (config: ModelConfig) => {
    try {
      await storeModelChoice(config, setModelConfig)
      toast.success(t('common.success', 'Success'))
    } catch {
      toast.error(t('errors.saveFailed', 'Failed to save'))
    }
  }

  return (
    <>
      <SettingRow
        label={t('summary.autoSummary', 'Write the summary automatically')}
        description={t('summary.autoSummaryDesc', 'Starts as soon as a recording finishes. Turn this off to summarise meetings by hand.')}
        htmlFor="settings-auto-summary"
        control={<Switch id="settings-auto-summary" checked={isAutoSummary} onCheckedChange={toggleIsAutoSummary} />}
      />
      <SettingPlainRow>
        <ModelSettingsModal onSave={onSave} skipInitialFetch embedded />
      </SettingPlainRow>
    </>
  )
}

export function AiModelsSection() {
  const { t } = useTranslation()
  const { transcriptModelConfig, setTranscriptModelConfig } = useModelConfig()
  const { selectedLanguage, setSelectedLanguage, diarizationEnabled, expectedSpeakerCount, setExpectedSpeakerCount } =
    usePreferences()
  const languageShown = transcriptModelConfig.provider === 'customEndpoint' || isCanaryModel(transcriptModelConfig.model)

  return (
    <>
      <SettingsSection
        title={t('transcription.title', 'Transcript')}
        description={t('aiPipeline.transcriptDescription', 'Turns the recorded audio into text. Everything below depends on this.')}
      >
        <SettingRow label={t('models.transcription', 'Transcription Model')}>
          <TranscriptionModelPanel
            transcriptModelConfig={transcriptModelConfig}
            setTranscriptModelConfig={setTranscriptModelConfig}
            showLabel={false}
          />
        </SettingRow>
        {languageShown && (
          <SettingRow label={t('language.heading', 'Transcription Language')}>
            <TranscriptionLanguageSelector
              selectedLanguage={selectedLanguage}
              onLanguageChange={setSelectedLanguage}
              provider={transcriptModelConfig.provider}
              model={transcriptModelConfig.model}
              showHeading={false}
            />
          </SettingRow>
        )}
        <CustomVocabularyRow />
      </SettingsSection>
      <DiarizationModelManager
        title={t('diarization.title', 'Speaker recognition')}
        description={t(
          'diarization.description',
          'Identify and label individual speakers in remote audio after each recording finishes. Local, private, optional.',
        )}
      >
        <SettingRow
          label={t('preferences.expectedSpeakers', 'Expected speakers per meeting')}
          htmlFor="expected-speakers"
          disabled={!diarizationEnabled}
          description={
            diarizationEnabled
              ? t(
                  'preferences.expectedSpeakersHint',
                  'Hint for speaker recognition. "Auto" lets the model decide; pick a number when you reliably have N speakers per call. Affects new recordings.',
                )
              : t('diarization.requiresEnabledAbove', 'Turn on speaker recognition above to set this.')
          }
          control={
            <select
              id="expected-speakers"
              className={cn(settingsFieldClass, 'w-28')}
              disabled={!diarizationEnabled}
              value={expectedSpeakerCount === null ? '' : String(expectedSpeakerCount)}
              onChange={(event) => setExpectedSpeakerCount(event.target.value === '' ? null : Number(event.target.value))}
            >
              <option value="">{t('preferences.expectedSpeakersAuto', 'Auto')}</option>
              {[2, 3, 4, 5, 6, 7, 8, 9, 10].map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          }
        />
      </DiarizationModelManager>
      <SettingsSection
        title={t('summary.title', 'Summary')}
        description={t('aiPipeline.summaryDescription', 'Writes the notes from the finished transcript, in the language the meeting was held in.')}
      >
        <SummaryModelSettings />
      </SettingsSection>
    </>
  )
}

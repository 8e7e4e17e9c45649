'use client'

import { Globe } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { usePreferences } from '@/contexts/PreferencesContext'
import { languageName, transcriptionLanguages, type TranscriptionLanguage } from '@/lib/transcriptionLanguages'
import { canaryLanguages, isCanaryModel } from '@/services/parakeetService'

const AUTOMATIC = new Set(['auto', 'auto-translate'])

// Parakeet detects the language itself, Canary needs one of its own, the others take any.
export function offeredLanguages(provider: string, model: string | null | undefined): TranscriptionLanguage[] {
  if (isCanaryModel(model)) {
    const canary = new Set<string>(canaryLanguages)
    return transcriptionLanguages.filter((entry) => entry.code === 'auto' || canary.has(entry.code))
  }
  if (provider === 'parakeet') return transcriptionLanguages.filter((entry) => AUTOMATIC.has(entry.code))
  return transcriptionLanguages
}

// What the drop-down shows; the stored choice itself is left alone.
export function shownLanguage(selected: string, offered: TranscriptionLanguage[]): string {
  return offered.some((entry) => entry.code === selected) ? selected : 'auto'
}

export function interfaceLanguage(current: string | undefined): string {
  return (current || 'en').split('-')[0]
}

export interface TranscriptionLanguageSelectorProps {
  selectedLanguage: string
  onLanguageChange: (code: string) => void
  disabled?: boolean
  provider?: string
  model?: string | null
  showHeading?: boolean
}

export function TranscriptionLanguageSelector({
  selectedLanguage,
  onLanguageChange,
  disabled = false,
  provider = 'localWhisper',
  model = null,
  showHeading = true,
}: TranscriptionLanguageSelectorProps) {
  const { t, i18n } = useTranslation()
  const { setSelectedLanguage } = usePreferences()
  const [busy, setBusy] = useState(false)

  const canary = isCanaryModel(model)
  const automaticOnly = provider === 'parakeet' && !canary
  const ui = interfaceLanguage(i18n.language)
  const uiName = t(`language.names.${ui}`, languageName(ui) ?? ui)
  const offered = offeredLanguages(provider, model)
  const shown = shownLanguage(selectedLanguage, offered)
  const currentName = languageName(selectedLanguage) ?? 'Auto Detect (Original Language)'

  const optionText = (entry: TranscriptionLanguage) => {
    if (entry.code === 'auto' && canary) return t('language.canaryAutoOption', 'App language ({{language}})', { language: uiName })
    const name = t(`language.names.${entry.code}`, entry.name)
    return AUTOMATIC.has(entry.code) ? name : `${name} (${entry.code})`
  }

  const choose = (code: string) => {
    setBusy(true)
    try {
      setSelectedLanguage(code)
      onLanguageChange(code)
      console.log(`Transcription language set to ${code}`)
      toast.success(t('language.preferenceSaved', 'Language preference saved'), {
        description: t('language.preferenceSavedDesc', 'Transcription language set to {{language}}', { language: languageName(code) ?? code }),
      })
    } catch (error) {
      toast.error(t('language.preferenceSaveFailed', 'Failed to save language preference'), {
        description: error instanceof Error ? error.message : String(error),
      })
    } finally {
      setBusy(false)
    }
  }

  return (
    <div className="space-y-3">
      {showHeading && (
        <h3 className="flex items-center gap-2 text-sm font-medium">
          <Globe className="h-4 w-4" />
          {t('language.heading', 'Transcription Language')}
        </h3>
      )}
      <select
        aria-label={t('language.heading', 'Transcription Language')}
        className="h-9 w-full rounded-md border bg-background px-3 text-sm disabled:opacity-50"
        value={shown}
        disabled={disabled || busy}
        onChange={(event) => choose(event.target.value)}
      >
        {offered.map((entry) => (
          <option key={entry.code} value={entry.code}>
            {optionText(entry)}
          </option>
        ))}
      </select>
      {canary && (
        <p className="text-xs text-muted-foreground">
          {t(
            'language.canaryHint',
            'Precision does not detect the spoken language on its own — it transcribes in the language selected here. Pick the language you actually speak in your meetings.',
          )}
        </p>
      )}
      {provider === 'customEndpoint' && AUTOMATIC.has(selectedLanguage) && (
        <div role="note" className="rounded-md border border-amber-300 bg-amber-50 p-3 text-xs dark:bg-amber-950/30">
          <p className="font-medium">{t('language.cloudAutoWarningTitle', 'Auto-detect is unreliable with cloud transcription')}</p>
          <p className="mt-1">
            {t(
              'language.cloudAutoWarningBody',
              'Cloud endpoints detect the language separately for every speech segment, so a single meeting can come back mixed with the wrong languages. Pick the language you actually speak — you can change it at any time, even mid-recording.',
            )}
          </p>
          {languageName(ui) !== undefined && (
            <button
              type="button"
              className="mt-2 rounded border px-2 py-1 font-medium disabled:opacity-50"
              disabled={busy}
              onClick={() => choose(ui)}
            >
              {t('language.cloudAutoWarningAction', 'Use {{language}}', { language: uiName })}
            </button>
          )}
        </div>
      )}
      {automaticOnly && (
        <div role="note" className="rounded-md border bg-muted/40 p-3 text-xs">
          <p className="font-medium">{t('language.parakeetTitle', 'ℹ️ Parakeet language support')}</p>
          <p className="mt-1">
            {t(
              'language.parakeetBody',
              'Parakeet only supports automatic language detection. Manual selection is not available — use Whisper if you need to specify a language.',
            )}
          </p>
        </div>
      )}
      <div className="rounded-md border p-3 text-xs">
        <p>
          <span className="font-medium">{t('language.current', 'Current:')}</span> {currentName}
        </p>
        {selectedLanguage === 'auto' ? (
          <div className="mt-2">
            <p className="font-medium">{t('language.autoWarnTitle', '⚠️ Auto-detect may produce incorrect results')}</p>
            <p>{t('language.autoWarnBody', 'For best accuracy, select the language you actually speak.')}</p>
          </div>
        ) : selectedLanguage === 'auto-translate' ? (
          <div className="mt-2">
            <p className="font-medium">{t('language.translateTitle', '🌐 Translation mode active')}</p>
            <p>
              {t(
                'language.translateBody',
                'All audio is translated to English. Best for multilingual meetings where you need English output.',
              )}
            </p>
          </div>
        ) : (
          <p className="mt-2">
            Transcription will be optimized for <strong>{currentName}</strong>
          </p>
        )}
      </div>
    </div>
  )
}

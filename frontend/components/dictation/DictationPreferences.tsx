'use client'

import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'

import { SettingRow, SettingsSection, settingsFieldClass } from '@/components/settings/layout'
import { Button } from '@/components/ui/button'
import { Switch } from '@/components/ui/switch'
import { cn } from '@/lib/utils'
import type { DictationSettings, DictationStyle } from '@/services/dictationService'

import type { StudioControls } from './StudioControls'
import { ShortcutRecorder } from './ShortcutRecorder'

type BooleanKey = {
  [K in keyof DictationSettings]: DictationSettings[K] extends boolean ? K : never
}[keyof DictationSettings]

const STYLE_CATEGORIES = [
  { id: 'personal', label: 'Messages' },
  { id: 'work', label: 'Work chat' },
  { id: 'email', label: 'Email' },
  { id: 'other', label: 'Other' },
] as const

const PRESETS = { pasteLastShortcut: 'Alt+Shift+V', editShortcut: 'Cmd+Alt+E' } as const

export function DictationPreferences({ controls }: { controls: StudioControls }) {
  const { t } = useTranslation()
  const { settings, capabilities, saving, dictating, save, mac, platform } = controls
  const locked = saving || dictating
  const off = !settings.enabled

  const switchRow = (key: BooleanKey, labelKey: string, label: string, hintKey: string, hint: string) => (
    <SettingRow
      key={key}
      label={t(labelKey, label)}
      htmlFor={`dictation-${key}`}
      description={t(hintKey, hint)}
      control={
        <Switch
          id={`dictation-${key}`}
          checked={settings[key]}
          disabled={locked}
          onCheckedChange={(checked) => void save({ [key]: checked })}
        />
      }
    />
  )

  const extraShortcut = (key: keyof typeof PRESETS, labelKey: string, label: string, hintKey: string, hint: string) => {
    const value = settings[key]
    return (
      <SettingRow
        label={t(labelKey, label)}
        description={t(hintKey, hint)}
        control={
          <Button variant="outline" size="sm" disabled={off || locked} onClick={() => void save({ [key]: value ? '' : PRESETS[key] })}>
            {value ? t('dictationStudio.turnOff', 'Turn off') : t('dictationStudio.turnOn', 'Turn on')}
          </Button>
        }
      >
        {value && (
          <ShortcutRecorder
            value={value}
            label={t(labelKey, label)}
            disabled={off || locked}
            platform={platform}
            onChange={(shortcut) => void save({ [key]: shortcut })}
          />
        )}
      </SettingRow>
    )
  }

  const choiceRow = (
    key: 'mode' | 'engine' | 'language' | 'cleanup',
    label: string,
    options: Array<[string, string] | false>,
    children?: ReactNode,
  ) => (
    <SettingRow
      label={label}
      htmlFor={`dictation-${key}`}
      control={
        <select
          id={`dictation-${key}`}
          className={settingsFieldClass}
          value={settings[key]}
          disabled={locked}
          onChange={(event) => void save({ [key]: event.target.value })}
        >
          {options.filter((option) => option !== false).map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
      }
    >
      {children}
    </SettingRow>
  )

  return (
    <fieldset
      disabled={locked}
      aria-label={t('dictationStudio.preferences', 'Preferences')}
      className={cn('min-w-0 space-y-6', locked && 'opacity-60')}
    >
      <SettingsSection title={t('dictationStudio.groupShortcuts', 'Shortcuts')}>
        <SettingRow
          label={t('dictationStudio.shortcut', 'Your shortcut')}
          control={
            <ShortcutRecorder
              value={settings.shortcut}
              label={t('dictationStudio.shortcut', 'Your shortcut')}
              disabled={off || locked}
              platform={platform}
              onChange={(shortcut) => void save({ shortcut })}
            />
          }
        />
        {choiceRow('mode', t('dictationStudio.mode', 'How you dictate'), [
          ['hold', t('dictationStudio.hold', 'Hold to talk')],
          ['toggle', t('dictationStudio.toggle', 'Press to start / stop')],
        ])}
        {extraShortcut(
          'pasteLastShortcut',
          'dictationStudio.pasteLastShortcut',
          'Paste the last dictation again',
          'dictationStudio.pasteLastHint',
          'For when a dictation landed in the wrong place.',
        )}
        {capabilities.correctionWatcher === true &&
          (mac
            ? extraShortcut(
                'editShortcut',
                'dictationStudio.editShortcut',
                'Edit selected text by voice',
                'dictationStudio.editHint',
                'Select text, use this shortcut and say what should change, like “make this shorter”. Uses your summary model, so the selected text goes to that provider. macOS only for now.',
              )
            : extraShortcut(
                'editShortcut',
                'dictationStudio.editShortcut',
                'Edit selected text by voice',
                'dictationStudio.editHintLinux',
                'Select text, use this shortcut and say what should change, like “make this shorter”. Uses your summary model, so the selected text goes to that provider. Works in X11 applications only.',
              ))}
      </SettingsSection>

      <SettingsSection title={t('dictationStudio.groupWriting', 'Speech and writing')}>
        {choiceRow('engine', t('dictationStudio.engine', 'Speech recognition'), [
          ['automatic', t('dictationStudio.installedEngine', 'Installed model')],
          capabilities.appleSpeech === true && [
            'apple',
            mac
              ? t('dictationStudio.appleEngine', 'Apple on-device · no model download')
              : t('dictationStudio.localSpeechEngine', 'PocketSphinx on-device · English only · no model download'),
          ],
        ])}
        {choiceRow('language', t('dictationStudio.language', 'Spoken language'), [
          ['auto', t('dictationStudio.autoLanguage', 'Use speech language setting')],
          ['de', 'Deutsch'],
          ['en', 'English'],
        ])}
        {choiceRow(
          'cleanup',
          t('dictationStudio.cleanup', 'Writing cleanup'),
          [
            ['none', t('dictationStudio.verbatim', 'Keep my words')],
            ['light', t('dictationStudio.light', 'Light · remove fillers')],
            ['medium', t('dictationStudio.medium', 'AI · polish locally')],
          ],
          settings.cleanup === 'medium' && (
            <p className="text-xs text-muted-foreground">
              {t(
                'dictationStudio.aiHint',
                'Uses your Built-in AI or local Ollama summary model. If it is unavailable, takes too long or the edit looks unreliable, we keep the light cleanup. Your original stays in history when history is enabled.',
              )}
            </p>
          ),
        )}
        <SettingRow
          label={t('dictationStudio.styles', 'A style for each place')}
          description={t(
            'dictationStudio.stylesHint',
            'Subtle punctuation changes for German and English. Browsers use “Other”; we don’t read the page.',
          )}
        >
          <div className="grid grid-cols-2 gap-3">
            {STYLE_CATEGORIES.map((category) => (
              <label key={category.id} className="space-y-1 text-sm">
                <span className="block text-xs text-muted-foreground">{t(`dictationStudio.${category.id}`, category.label)}</span>
                <select
                  className={cn(settingsFieldClass, 'w-full')}
                  value={settings.styles?.[category.id] ?? 'natural'}
                  disabled={locked}
                  onChange={(event) =>
                    void save({ styles: { ...settings.styles, [category.id]: event.target.value as DictationStyle } })
                  }
                >
                  <option value="natural">{t('dictationStudio.natural', 'As spoken')}</option>
                  <option value="casual">{t('dictationStudio.casual', 'Casual')}</option>
                  <option value="formal">{t('dictationStudio.formal', 'Polished')}</option>
                </select>
              </label>
            ))}
          </div>
        </SettingRow>
      </SettingsSection>

      <SettingsSection title={t('dictationStudio.groupBehaviour', 'While you dictate')}>
        {switchRow('streaming', 'dictationStudio.liveText', 'Show text while I speak', 'dictationStudio.liveTextHint',
          'See your words in the dictation window as you speak.')}
        {switchRow('keepMicReady', 'dictationStudio.keepMicReady', 'Keep the microphone ready', 'dictationStudio.keepMicReadyHint',
          'Starts faster, but the microphone stays open while dictation is on.')}
        {capabilities.safePaste === true &&
          switchRow('autoInsert', 'dictationStudio.autoInsert', 'Write where I’m typing', 'dictationStudio.pasteHint',
            'Paste the text into the field you were typing in. When that is not possible, it waits for you to copy it.')}
        {capabilities.clipboardRestore === true &&
          switchRow('keepClipboard', 'dictationStudio.clipboard', 'Keep a copy on the clipboard', 'dictationStudio.clipboardHint',
            'Leave the dictated text on the clipboard after pasting instead of putting back what was there.')}
        {switchRow('sound', 'dictationStudio.sound', 'Start and finish sounds', 'dictationStudio.soundHint',
          'A short sound when the microphone opens and when your text is ready.')}
        {switchRow('voiceCommands', 'dictationStudio.commands', 'Spoken punctuation and edits', 'dictationStudio.commandsHint',
          'Say “comma”, “new line” or “scratch that” to punctuate and correct as you go.')}
      </SettingsSection>

      <SettingsSection title={t('dictationStudio.groupHistory', 'History and learning')}>
        {switchRow('saveHistory', 'dictationStudio.history', 'History', 'dictationStudio.historyHint',
          'Keep the last 500 dictations on this computer, including their original text. Turning this off only affects new dictations.')}
        {capabilities.correctionWatcher === true
          ? switchRow('learnCorrections', 'dictationStudio.learn', 'Learn my spelling corrections', 'dictationStudio.learnHint',
              'When you fix a dictated word right after it was written, remember the spelling for next time.')
          : switchRow('learnCorrections', 'dictationStudio.learn', 'Learn my spelling corrections', 'dictationStudio.learnHistoryHint',
              'Learn names and phrases you correct in history. Remove learned words anytime below.')}
      </SettingsSection>

      <SettingsSection title={t('dictationStudio.advanced', 'Advanced')}>
        {switchRow('audioVocabularyBoost', 'dictationStudio.boost', 'Help recognize my words · experimental', 'dictationStudio.boostHint',
          'Give saved words a small preference when Parakeet hears similar sounds. Off by default; compare results before relying on it. Other engines are unchanged.')}
      </SettingsSection>
    </fieldset>
  )
}

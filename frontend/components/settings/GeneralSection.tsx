'use client'

import { FolderOpen } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Switch } from '@/components/ui/switch'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useTheme } from '@/contexts/ThemeContext'
import { useFolderOpener } from '@/hooks/useFolderOpener'
import { writeStorage } from '@/lib/storage'
import type { RecordingPreferences } from '@/services/configService'
import { recordingPreferencesService } from '@/services/recordingPreferencesService'
import { shellService } from '@/services/shellService'

import { SegmentedControl, SettingRow, SettingsSection, settingsFieldClass } from './layout'

function failureText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

export function RecordingsFolderControl({
  disabled = false,
  onChange,
}: {
  disabled?: boolean
  onChange?: (preferences: RecordingPreferences) => void
}) {
  const { t, i18n } = useTranslation()
  const openFolder = useFolderOpener()
  const [folder, setFolder] = useState<string | null>(null)
  const [busy, setBusy] = useState(false)
  const busyRef = useRef(false)

  useEffect(() => {
    let alive = true
    recordingPreferencesService
      .get()
      .then((preferences) => alive && setFolder(preferences.save_folder))
      .catch((error) => {
        if (alive) toast.error(t('recording.folderLoadFailed', 'Could not load the recordings folder'), { description: failureText(error) })
      })
    return () => {
      alive = false
    }
  }, [i18n.language, t])

  const change = async (pick: () => Promise<unknown>) => {
    if (busyRef.current || disabled || folder === null) return
    busyRef.current = true
    setBusy(true)
    try {
      const chosen = await pick()
      if (typeof chosen !== 'string' || chosen === folder) return
      try {
        const saved = await recordingPreferencesService.setFolder(chosen)
        setFolder(saved.save_folder)
        onChange?.(saved)
        toast.success(t('recording.folderSaved', 'Recordings folder saved'))
      } catch (error) {
        toast.error(t('recording.folderSaveFailed', 'Could not change the recordings folder'), { description: failureText(error) })
      }
    } catch (error) {
      toast.error(t('recording.folderSaveFailed', 'Could not change the recordings folder'), { description: failureText(error) })
    } finally {
      busyRef.current = false
      setBusy(false)
    }
  }

  const blocked = busy || disabled || folder === null
  return (
    <div className="space-y-2">
      <div className="break-all rounded-md bg-muted px-3 py-2 font-mono text-xs" data-testid="recordings-folder">
        {folder ?? t('common.loading', 'Loading...')}
      </div>
      <div className="flex flex-wrap gap-2">
        <Button
          size="sm"
          variant="outline"
          disabled={busy}
          onClick={() =>
            openFolder(recordingPreferencesService.openFolder, folder).catch((error) =>
              toast.error(t('recording.folderOpenFailed', 'Could not open the recordings folder'), { description: failureText(error) }),
            )
          }
        >
          <FolderOpen />
          {t('recording.openFolder', 'Open Folder')}
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={blocked}
          onClick={() => {
            if (!shellService.canPickFolder()) {
              toast.info(t('recording.folderNeedsWindow', 'Choosing a folder needs the desktop window'), {
                description: t(
                  'recording.folderNeedsWindowHint',
                  'A browser cannot show the folders of this computer. Choose the folder in the parvolen log window, or use the default folder.',
                ),
              })
              return
            }
            void change(() => shellService.pickFolder(t('recording.chooseFolder', 'Choose folder')))
          }}
        >
          {t('recording.chooseFolder', 'Choose folder')}
        </Button>
        <Button size="sm" variant="ghost" disabled={blocked} onClick={() => void change(recordingPreferencesService.defaultFolder)}>
          {t('recording.resetFolder', 'Use default folder')}
        </Button>
      </div>
      <p className="text-xs text-muted-foreground">
        {t(
          'recording.folderChangeHint',
          'Applies to new recordings and imports. Existing files stay in their current folders. Keep external drives connected while recording.',
        )}
      </p>
    </div>
  )
}

export function GeneralSection() {
  const { t, i18n } = useTranslation()
  const { themeMode, setThemeMode } = useTheme()
  const { notificationSettings, storageLocations, isLoadingPreferences, loadPreferences, updateNotificationSettings } =
    usePreferences()
  const [launchAtLogin, setLaunchAtLogin] = useState(false)
  const [notificationsOn, setNotificationsOn] = useState<boolean | null>(null)
  const lastSaved = useRef<boolean | null>(null)
  // The language in use, read on every render: the stored choice is applied after the first one, and a box that
  // kept the language of its mount would show English on a German page.
  const interfaceLanguage = i18n.language?.startsWith('de') ? 'de' : 'en'

  useEffect(() => {
    shellService
      .autostartEnabled()
      .then((enabled) => setLaunchAtLogin(enabled === true))
      .catch((error) => console.error('Failed to read launch at login:', error))
    void loadPreferences()
  }, [loadPreferences])

  useEffect(() => {
    let derived: boolean | null = null
    if (notificationSettings) {
      const prefs = notificationSettings.notification_preferences
      derived = prefs.show_recording_started && prefs.show_recording_stopped
    } else if (!isLoadingPreferences) {
      derived = true
    }
    if (derived === null) return
    setNotificationsOn(derived)
    if (lastSaved.current === null || notificationSettings) lastSaved.current = derived
  }, [notificationSettings, isLoadingPreferences])

  // The switch moves at once; a refused save puts it back and says why.
  const changeNotifications = async (on: boolean) => {
    setNotificationsOn(on)
    if (!notificationSettings || on === lastSaved.current) return
    try {
      await updateNotificationSettings({
        ...notificationSettings,
        notification_preferences: { ...notificationSettings.notification_preferences, show_recording_started: on, show_recording_stopped: on },
      })
      lastSaved.current = on
    } catch (error) {
      console.error('Failed to save notification settings:', error)
      setNotificationsOn(lastSaved.current)
      toast.error(t('errors.saveFailed', 'Failed to save'), { description: failureText(error) })
    }
  }

  const changeLaunchAtLogin = async (on: boolean) => {
    try {
      await (on ? shellService.enableAutostart() : shellService.disableAutostart())
      setLaunchAtLogin((await shellService.autostartEnabled()) === true)
    } catch (error) {
      console.error('Failed to change launch at login:', error)
      try {
        setLaunchAtLogin((await shellService.autostartEnabled()) === true)
      } catch {
        setLaunchAtLogin(false)
      }
    }
  }

  const changeLanguage = (code: string) => {
    void i18n.changeLanguage(code)
    writeStorage('local', 'i18nextLng', code)
  }

  if ((isLoadingPreferences && !notificationSettings && !storageLocations) || (notificationsOn === null && !isLoadingPreferences)) {
    return <p className="text-sm text-muted-foreground">{t('common.loading', 'Loading...')}</p>
  }

  return (
    <>
      <SettingsSection title={t('settings.groupGeneral', 'Appearance & language')}>
        <SettingRow
          label={t('language.interfaceLanguage', 'Interface Language')}
          description={t('language.selectLanguage', 'Select Language')}
          htmlFor="settings-language"
          control={
            <select
              id="settings-language"
              className={settingsFieldClass}
              value={interfaceLanguage}
              onChange={(event) => changeLanguage(event.target.value)}
            >
              <option value="en">English</option>
              <option value="de">Deutsch</option>
            </select>
          }
        />
        <SettingRow
          label={t('preferences.appearance', 'Appearance')}
          description={t('preferences.appearanceDesc', 'Choose app theme or follow your system setting.')}
          control={
            <SegmentedControl
              ariaLabel="Appearance"
              value={themeMode}
              onChange={setThemeMode}
              options={[
                { value: 'system', label: t('settings.system', 'System') },
                { value: 'light', label: t('settings.light', 'Light') },
                { value: 'dark', label: t('settings.dark', 'Dark') },
              ]}
            />
          }
        />
      </SettingsSection>
      <SettingsSection title={t('settings.groupBehaviour', 'Behaviour')}>
        <SettingRow
          label={t('settings.notifications', 'Notifications')}
          description={t('settings.enableNotifications', 'Enable or disable notifications of start and end of meeting')}
          htmlFor="settings-notifications"
          control={
            <Switch
              id="settings-notifications"
              checked={notificationsOn === true}
              onCheckedChange={(on) => void changeNotifications(on)}
            />
          }
        />
        <SettingRow
          label={t('settings.startup', 'Startup')}
          description={t(
            'settings.launchAtLoginHint',
            'Open parvolen log when you log in, so recording and dictation shortcuts are ready without launching it first.',
          )}
          htmlFor="settings-startup"
          control={<Switch id="settings-startup" checked={launchAtLogin} onCheckedChange={(on) => void changeLaunchAtLogin(on)} />}
        />
      </SettingsSection>
      <SettingsSection
        title={t('settings.dataStorage', 'Data Storage Locations')}
        description={t('settings.dataStorageDesc', 'View and access where parvolen log stores your data')}
      >
        <SettingRow
          label={t('settings.recordingsFolder', 'Recordings and database')}
          description={t(
            'settings.dataStorageNote',
            'Database and models are stored together in your application data directory for unified management.',
          )}
        >
          <RecordingsFolderControl />
        </SettingRow>
      </SettingsSection>
    </>
  )
}

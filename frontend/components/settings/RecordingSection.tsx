'use client'

import { Info, Mic, RefreshCw, Speaker } from 'lucide-react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Skeleton } from '@/components/ui/skeleton'
import { Switch } from '@/components/ui/switch'
import { usePreferences } from '@/contexts/PreferencesContext'
import { usePlatform } from '@/hooks/usePlatform'
import { cn } from '@/lib/utils'
import type { RecordingPreferences } from '@/services/configService'
import { deviceService, type AudioDevice, type AudioLevel } from '@/services/deviceService'
import { readPreference, SHOW_RECORDING_NOTIFICATION, writePreference } from '@/services/preferencesStore'
import { recordingPreferencesService, type AudioBackend } from '@/services/recordingPreferencesService'

import { RecordingsFolderControl } from './GeneralSection'
import { SettingRow, SettingsSection, settingsFieldClass } from './layout'

// Level meters lift quiet signals: log10(9 level + 1), 0 → 0 and 1 → 1.
export function levelDisplay(level: number): number {
  const clamped = Math.min(1, Math.max(0, level))
  return clamped > 0 ? Math.log10(9 * clamped + 1) : 0
}
export const levelPercent = (level: number) => Math.round(100 * levelDisplay(level))
export function levelColour(display: number): 'success' | 'warning' | 'destructive' {
  if (display < 0.3) return 'success'
  if (display < 0.7) return 'warning'
  return 'destructive'
}
const colourClass = { success: 'bg-green-500', warning: 'bg-yellow-500', destructive: 'bg-red-500' }

// "USB Mic (input)" → "USB Mic": the monitor wants the bare device name.
export function monitoredDeviceNames(preferred: string | null): string[] {
  if (!preferred) return []
  const name = preferred.replace(/\s*\(input\)\s*$/i, '').trim()
  return name ? [name] : []
}

export function AudioLevelMeter({
  rmsLevel,
  peakLevel,
  isActive,
  deviceName,
  className,
  size = 'medium',
}: {
  rmsLevel: number
  peakLevel: number
  isActive: boolean
  deviceName: string
  className?: string
  size?: 'small' | 'medium' | 'large'
}) {
  const rms = levelPercent(rmsLevel)
  const peak = levelPercent(peakLevel)
  const heights = { small: ['h-2', 'h-1.5', 'text-xs'], medium: ['h-3', 'h-2', 'text-sm'], large: ['h-4', 'h-3', 'text-base'] }[size]
  return (
    <div className={cn('flex items-center gap-2', className)}>
      <span
        title={`${deviceName} - ${isActive ? 'Active' : 'Inactive'}`}
        className={cn('h-2 w-2 rounded-full', isActive ? 'animate-pulse bg-green-500' : 'bg-gray-400')}
      />
      <div className={cn('relative flex-1 overflow-hidden rounded bg-muted', heights[0])}>
        <div
          data-testid="rms-bar"
          className={cn('absolute left-0 top-1/2 -translate-y-1/2 rounded transition-[width] duration-150 ease-out', heights[1], colourClass[levelColour(levelDisplay(rmsLevel))])}
          style={{ width: `${rms}%` }}
        />
        {peak > rms && (
          <div
            className={cn('absolute top-0 h-full w-0.5 transition-[left] duration-75', colourClass[levelColour(levelDisplay(peakLevel))])}
            style={{ left: `${peak}%` }}
          />
        )}
        {[25, 50, 75].map((mark) => (
          <span key={mark} className="absolute top-0 h-full w-px bg-foreground/10" style={{ left: `${mark}%` }} />
        ))}
      </div>
      <span className={cn('min-w-12 text-right font-mono', heights[2])}>{rms}%</span>
    </div>
  )
}

export function CompactLevelMeter({ rmsLevel, isActive }: { rmsLevel: number; peakLevel: number; isActive: boolean }) {
  const rms = levelPercent(rmsLevel)
  return (
    <span className="inline-flex items-center gap-1">
      <span className={cn('h-1.5 w-1.5 rounded-full', isActive ? 'bg-green-500' : 'bg-muted')} />
      <span className="relative h-1.5 w-8 overflow-hidden rounded bg-muted">
        <span className={cn('absolute left-0 top-0 h-full', colourClass[levelColour(levelDisplay(rmsLevel))])} style={{ width: `${rms}%` }} />
      </span>
    </span>
  )
}

function AudioBackendSelector({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation()
  const platform = usePlatform()
  const [backends, setBackends] = useState<AudioBackend[]>([])
  const [current, setCurrent] = useState<string | null>(null)
  const [error, setError] = useState<string | null>(null)
  useEffect(() => {
    Promise.all([recordingPreferencesService.backends(), recordingPreferencesService.currentBackend()])
      .then(([list, active]) => {
        setBackends(list ?? [])
        setCurrent(active)
      })
      .catch(() => setError(t('devices.backendsLoadFailed', 'Failed to load backend options')))
  }, [t])
  if (platform === 'unknown') return null
  // The core's methods are the Mac's; here system audio has one source, the sound server's monitor.
  if (platform !== 'macos') {
    return (
      <div className="space-y-1 border-t pt-3">
        <p className="text-sm font-medium">{t('devices.systemAudioBackend', 'System Audio Backend')}</p>
        <p className="text-sm" data-testid="system-audio-source">
          {t('devices.pulseMonitor', 'PulseAudio monitor')}
        </p>
        <p className="text-xs text-muted-foreground">
          {t(
            'devices.pulseMonitorDesc',
            'System audio is recorded from the monitor of the default output (PulseAudio, or PipeWire’s PulseAudio server), so it holds the sound of every application.',
          )}
        </p>
      </div>
    )
  }
  if (backends.length <= 1) return error ? <p className="text-xs text-destructive">{error}</p> : null
  const choose = async (id: string) => {
    try {
      await recordingPreferencesService.setBackend(id)
      setCurrent(id)
      setError(null)
    } catch {
      setError('Failed to change backend. Please try again.')
    }
  }
  return (
    <div className="space-y-2 border-t pt-3">
      <p className="flex items-center gap-1 text-sm font-medium">
        {t('devices.systemAudioBackend', 'System Audio Backend')}
        <Info className="h-3.5 w-3.5" aria-label={t('devices.captureMethods', 'Audio Capture Methods')} />
      </p>
      {error && <p className="text-xs text-destructive">{error}</p>}
      {backends.map((backend) => {
        const locked = backend.id === 'screencapturekit'
        return (
          <label key={backend.id} className={cn('flex items-start gap-2 rounded-md border p-2 text-sm', current === backend.id && 'border-primary')}>
            <input
              type="radio"
              name="audioBackend"
              value={backend.id}
              checked={current === backend.id}
              disabled={disabled || locked}
              onChange={() => void choose(backend.id)}
            />
            <span>
              <span className="font-medium">{backend.name}</span>
              {current === backend.id && <span className="ml-2 rounded bg-green-100 px-1 text-xs text-green-800">{t('devices.active', 'Active')}</span>}
              {locked && <span className="ml-2 rounded bg-muted px-1 text-xs">{t('devices.disabled', 'Disabled')}</span>}
              <span className="block text-xs text-muted-foreground">{backend.description}</span>
            </span>
          </label>
        )
      })}
      <ul className="text-xs text-muted-foreground">
        <li>• {t('devices.backendNote', 'Backend selection only affects system audio capture')}</li>
        <li>• {t('devices.microphoneNote', 'Microphone always uses the default method')}</li>
        <li>• {t('devices.changesApply', 'Changes apply to new recording sessions')}</li>
      </ul>
    </div>
  )
}

export function AudioDeviceSelector({
  selectedDevices,
  onDeviceChange,
  disabled,
}: {
  selectedDevices: { micDevice: string | null; systemDevice: string | null }
  onDeviceChange: (devices: { micDevice: string | null; systemDevice: string | null }) => void
  disabled: boolean
}) {
  const { t } = useTranslation()
  const [devices, setDevices] = useState<AudioDevice[] | null>(null)
  const [reloading, setReloading] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [monitoring, setMonitoring] = useState(false)
  const [panelShown, setPanelShown] = useState(false)
  const [levels, setLevels] = useState<Map<string, AudioLevel>>(new Map())
  const monitoringRef = useRef(false)

  const load = useCallback(async () => {
    setReloading(true)
    try {
      setDevices((await deviceService.getAudioDevices()) ?? [])
    } catch {
      setError(t('devices.loadFailed', 'Failed to load audio devices. Please check your system audio settings.'))
    } finally {
      setReloading(false)
    }
  }, [t])

  useEffect(() => {
    void load()
    const off = deviceService.onAudioLevels((payload) => {
      const next = new Map<string, AudioLevel>()
      for (const level of payload?.levels ?? []) next.set(level.device_name, level)
      setLevels(next)
    })
    return () => {
      off()
      if (monitoringRef.current) deviceService.stopLevelMonitoring().catch((e) => console.error('Failed to stop level monitoring:', e))
    }
  }, [load])

  const inputs = (devices ?? []).filter((device) => device.device_type === 'Input')
  const outputs = (devices ?? []).filter((device) => device.device_type === 'Output')

  const toggleTest = async () => {
    if (monitoring) {
      try {
        await deviceService.stopLevelMonitoring()
      } catch (e) {
        console.error('Failed to stop level monitoring:', e)
      }
      monitoringRef.current = false
      setMonitoring(false)
      setLevels(new Map())
      return
    }
    if (inputs.length === 0) {
      setError(t('devices.noDevices', 'No audio devices found'))
      return
    }
    setLevels(new Map())
    try {
      await deviceService.startLevelMonitoring(monitoredDeviceNames(selectedDevices.micDevice))
      monitoringRef.current = true
      setMonitoring(true)
      setPanelShown(true)
    } catch {
      setError('Failed to start audio level monitoring')
    }
  }

  if (devices === null && !error)
    return (
      <div className="space-y-2">
        <Skeleton className="h-4" />
        <Skeleton className="h-4" />
        <Skeleton className="h-4" />
      </div>
    )

  return (
    <div className="space-y-3">
      <div className="flex justify-end gap-2">
        <Button
          size="sm"
          className={monitoring ? 'bg-red-600 text-white' : 'bg-green-600 text-white'}
          disabled={disabled || inputs.length === 0}
          title={inputs.length === 0 ? t('devices.noDevices', 'No audio devices found') : undefined}
          onClick={() => void toggleTest()}
        >
          {monitoring ? t('devices.stopTest', 'Stop Test') : t('devices.testMic', 'Test Mic')}
        </Button>
        <Button size="icon" variant="ghost" aria-label={t('common.refresh', 'Refresh')} disabled={reloading || disabled} onClick={() => void load()}>
          <RefreshCw className={cn(reloading && 'animate-spin')} />
        </Button>
      </div>
      {error && <p className="rounded-md border border-destructive/40 p-2 text-xs text-destructive">{error}</p>}
      <div className="space-y-1">
        <label htmlFor="mic-selection" className="flex items-center gap-1 text-sm font-medium">
          <Mic className="h-3.5 w-3.5" />
          {t('devices.microphone', 'Microphone')}
        </label>
        <select
          id="mic-selection"
          className={cn(settingsFieldClass, 'w-full')}
          disabled={disabled}
          value={selectedDevices.micDevice ?? 'default'}
          onChange={(event) =>
            onDeviceChange({ ...selectedDevices, micDevice: event.target.value === 'default' ? null : event.target.value })
          }
        >
          <option value="default">{t('devices.defaultMicrophone', 'Default Microphone')}</option>
          {inputs.map((device) => (
            <option key={device.name} value={`${device.name} (input)`}>
              {device.name}
            </option>
          ))}
        </select>
        {inputs.length === 0 && <p className="text-xs text-muted-foreground">{t('devices.noDevices', 'No audio devices found')}</p>}
      </div>
      {panelShown && inputs.length > 0 && (
        <div className="space-y-2 rounded-md bg-muted/50 p-3">
          <p className="text-xs font-medium">{t('devices.microphoneLevels', 'Microphone level')}</p>
          {levels.size === 0 ? (
            <p className="text-xs text-muted-foreground">{t('devices.waitingForMic', 'Waiting for microphone input…')}</p>
          ) : (
            Array.from(levels.values()).map((level) => (
              <div key={level.device_name} className="space-y-1">
                <div className="flex items-center justify-between text-xs">
                  <span className="max-w-[200px] truncate">{level.device_name}</span>
                  <CompactLevelMeter rmsLevel={level.rms_level} peakLevel={level.peak_level} isActive={level.is_active} />
                </div>
                <AudioLevelMeter
                  size="small"
                  rmsLevel={level.rms_level}
                  peakLevel={level.peak_level}
                  isActive={level.is_active}
                  deviceName={level.device_name}
                />
              </div>
            ))
          )}
        </div>
      )}
      <div className="space-y-1">
        <label htmlFor="system-selection" className="flex items-center gap-1 text-sm font-medium">
          <Speaker className="h-3.5 w-3.5" />
          {t('devices.systemAudio', 'System Audio')}
        </label>
        <select
          id="system-selection"
          className={cn(settingsFieldClass, 'w-full')}
          disabled={disabled}
          value={selectedDevices.systemDevice ?? 'default'}
          onChange={(event) =>
            onDeviceChange({ ...selectedDevices, systemDevice: event.target.value === 'default' ? null : event.target.value })
          }
        >
          <option value="default">{t('devices.defaultSystemAudio', 'Default System Audio')}</option>
          {outputs.map((device) => (
            <option key={device.name} value={`${device.name} (output)`}>
              {device.name}
            </option>
          ))}
        </select>
        {outputs.length === 0 && <p className="text-xs text-muted-foreground">{t('devices.noDevices', 'No audio devices found')}</p>}
        {!disabled && <AudioBackendSelector disabled={disabled} />}
      </div>
      <ul className="text-xs text-muted-foreground">
        <li>• {t('devices.microphoneTip', 'Microphone: Records your voice and ambient sound')}</li>
        <li>• {t('devices.systemAudioTip', 'System Audio: Records computer audio (music, calls, etc.)')}</li>
        {!monitoring && inputs.length > 0 && <li>• {t('devices.testMicTip', 'Tip: Click "Test Mic" to check if your microphone is working')}</li>}
      </ul>
    </div>
  )
}

const localDefaults: RecordingPreferences = {
  save_folder: '',
  auto_save: true,
  file_format: 'mp4',
  preferred_mic_device: null,
  preferred_system_device: null,
  transcribe_microphone: true,
  transcribe_system_audio: true,
  auto_stop_on_silence: true,
  offer_unscheduled_calls: true,
  echo_cancellation: undefined as unknown as boolean,
  system_audio_backend: undefined as unknown as string,
}

// A name of blanks is no name: the default takes its place as for an empty one.
export function speakerNameOrDefault(typed: string, fallback: string): string {
  return typed.trim() === '' ? fallback : typed
}

export function SpeakerNamesCard() {
  const { t } = useTranslation()
  const { speakerNames, setSpeakerNames } = usePreferences()
  const defaultYou = t('preferences.defaultYou', 'You')
  const defaultRemote = t('preferences.defaultRemote', 'Remote')
  return (
    <SettingsSection
      title={t('preferences.speakerNames', 'Speaker Names')}
      description={t('preferences.speakerNamesDesc', 'Set display names shown next to transcript lines during recording.')}
    >
      <SettingRow
        label={t('preferences.yourName', 'Your name')}
        description={t('preferences.yourNameHint', 'Shown beside what your microphone records')}
        htmlFor="speaker-you"
        control={
          <input
            id="speaker-you"
            className={cn(settingsFieldClass, 'w-56')}
            placeholder={defaultYou}
            value={speakerNames.you}
            onChange={(event) => setSpeakerNames({ ...speakerNames, you: speakerNameOrDefault(event.target.value, defaultYou) })}
          />
        }
      />
      <SettingRow
        label={t('preferences.remoteName', 'Remote name')}
        description={t(
          'preferences.speakerNamesHint',
          'For 1-on-1 calls, set the remote name to the other person. For group calls, leave as "Remote" — speaker diarization can identify individuals when enabled.',
        )}
        htmlFor="speaker-remote"
        control={
          <input
            id="speaker-remote"
            className={cn(settingsFieldClass, 'w-56')}
            placeholder={defaultRemote}
            value={speakerNames.remote}
            onChange={(event) =>
              setSpeakerNames({ ...speakerNames, remote: speakerNameOrDefault(event.target.value, defaultRemote) })
            }
          />
        }
      />
    </SettingsSection>
  )
}

export function RecordingSection({ onSave }: { onSave?: (preferences: RecordingPreferences) => void }) {
  const { t } = useTranslation()
  const [preferences, setPreferences] = useState<RecordingPreferences>(localDefaults)
  const [loaded, setLoaded] = useState(false)
  const [saving, setSaving] = useState(false)
  const [echoSupported, setEchoSupported] = useState(false)
  const [reminder, setReminder] = useState(true)

  useEffect(() => {
    let alive = true
    recordingPreferencesService
      .get()
      .then((stored) => alive && setPreferences(stored))
      .catch(async (error) => {
        console.error('Failed to load recording preferences:', error)
        try {
          const folder = await recordingPreferencesService.defaultFolder()
          if (alive) setPreferences((p) => ({ ...p, save_folder: folder }))
        } catch (e) {
          console.error('Failed to get the default recordings folder:', e)
        }
      })
      .finally(() => alive && setLoaded(true))
    recordingPreferencesService
      .echoCancellationSupported()
      .then((supported) => alive && setEchoSupported(supported === true))
      .catch(() => alive && setEchoSupported(false))
    readPreference<boolean>(SHOW_RECORDING_NOTIFICATION)
      .then((value) => alive && setReminder(value !== false))
      .catch((error) => console.error('Failed to read the recording reminder preference:', error))
    return () => {
      alive = false
    }
  }, [])

  const save = async (next: RecordingPreferences) => {
    setPreferences(next)
    setSaving(true)
    try {
      await recordingPreferencesService.set(next)
      onSave?.(next)
      const standard = t('devices.default', 'Default')
      toast.success(t('devices.preferencesSaved', 'Device preferences saved'), {
        description: t('devices.preferencesSavedDesc', 'Microphone: {{microphone}}, System Audio: {{system}}', {
          microphone: next.preferred_mic_device ?? standard,
          system: next.preferred_system_device ?? standard,
        }),
      })
    } catch (error) {
      toast.error(t('devices.preferencesSaveFailed', 'Failed to save device preferences'), { description: String(error) })
    } finally {
      setSaving(false)
    }
  }
  const toggle = (field: keyof RecordingPreferences) => (value: boolean) => void save({ ...preferences, [field]: value })

  const changeReminder = async (value: boolean) => {
    setReminder(value)
    try {
      await writePreference(SHOW_RECORDING_NOTIFICATION, value)
      toast.success(t('devices.preferenceSaved', 'Preference saved'))
    } catch (error) {
      console.error('Failed to save the recording reminder preference:', error)
      toast.error(t('devices.preferenceSaveFailed', 'Failed to save preference'))
    }
  }

  if (!loaded)
    return (
      <div className="space-y-3">
        <Skeleton className="h-24" />
        <Skeleton className="h-24" />
      </div>
    )

  const switchRow = (id: string, field: keyof RecordingPreferences, label: string, description: string) => (
    <SettingRow
      label={label}
      description={description}
      htmlFor={id}
      control={<Switch id={id} checked={preferences[field] === true} disabled={saving} onCheckedChange={toggle(field)} />}
    />
  )

  return (
    <>
      <SettingsSection title={t('recording.groupDevices', 'Audio devices')}>
        <SettingRow
          label={t('devices.defaultAudioDevices', 'Default Audio Devices')}
          description={t(
            'devices.defaultAudioDevicesDesc',
            'Set your preferred microphone and system audio devices for recording. These will be automatically selected when starting new recordings.',
          )}
        >
          <AudioDeviceSelector
            disabled={saving}
            selectedDevices={{ micDevice: preferences.preferred_mic_device, systemDevice: preferences.preferred_system_device }}
            onDeviceChange={(devices) =>
              void save({ ...preferences, preferred_mic_device: devices.micDevice, preferred_system_device: devices.systemDevice })
            }
          />
        </SettingRow>
        {echoSupported &&
          switchRow(
            'settings-echo-cancellation',
            'echo_cancellation',
            t('recording.echoCancellation', 'Echo cancellation (beta)'),
            t(
              'recording.echoCancellationDesc',
              "Removes the other participants' voices from your microphone when the meeting plays through loudspeakers. Skipped automatically on headphones. Takes effect from the next recording.",
            ),
          )}
      </SettingsSection>
      <SettingsSection
        title={t('recording.transcriptionCapture', 'Transcription Capture')}
        description={t(
          'recording.transcriptionCaptureDesc',
          'Control which audio sources are transcribed. Disable both for audio-only recording mode.',
        )}
      >
        {switchRow(
          'settings-transcribe-mic',
          'transcribe_microphone',
          t('recording.transcribeMicrophone', 'Transcribe Microphone'),
          t('recording.transcribeMicrophoneDesc', 'Transcribe your voice captured through the microphone'),
        )}
        {switchRow(
          'settings-transcribe-system',
          'transcribe_system_audio',
          t('recording.transcribeSystemAudio', 'Transcribe System Audio'),
          t('recording.transcribeSystemAudioDesc', 'Transcribe audio from other meeting participants and system sounds'),
        )}
        {!preferences.transcribe_microphone && !preferences.transcribe_system_audio && (
          <div role="status" className="m-4 rounded-md border border-yellow-400 bg-yellow-50 p-3 text-sm text-yellow-900">
            <p className="font-medium">{t('recording.audioOnlyMode', 'Audio-Only Mode')}</p>
            <p>
              {t(
                'recording.audioOnlyModeDesc',
                'Transcription is disabled. Audio will be recorded without live transcription. You can transcribe later from the saved audio file.',
              )}
            </p>
          </div>
        )}
      </SettingsSection>
      <SettingsSection title={t('recording.groupStartStop', 'Starting and stopping')}>
        {switchRow(
          'settings-offer-calls',
          'offer_unscheduled_calls',
          t('recording.offerCalls', 'Offer to record calls that aren’t in the calendar'),
          t(
            'recording.offerCallsDesc',
            'When Zoom, Teams, Webex, a browser or another call app starts using the microphone and nothing is recording, you get a prompt to start a recording. Nothing is recorded without your click.',
          ),
        )}
        <SettingRow
          label={t('recording.startNotification', 'Recording Start Notification')}
          description={t(
            'recording.startNotificationDesc',
            'When a recording starts, remind you to tell everyone that the meeting is being recorded',
          )}
          htmlFor="settings-start-notification"
          control={<Switch id="settings-start-notification" checked={reminder} onCheckedChange={(v) => void changeReminder(v)} />}
        />
        {switchRow(
          'settings-auto-stop',
          'auto_stop_on_silence',
          t('recording.autoStop', 'Stop automatically when the meeting ends'),
          t(
            'recording.autoStopDesc',
            'Stops after 5 minutes of silence, or after 1 minute once the scheduled meeting end has passed. Nothing stops before anyone has spoken.',
          ),
        )}
      </SettingsSection>
      <SettingsSection
        title={t('recording.groupFiles', 'Audio files')}
        description={t('recording.settingsDesc', 'Configure how your audio recordings are saved during meetings.')}
      >
        {switchRow(
          'settings-auto-save',
          'auto_save',
          t('recording.saveAudioRecordings', 'Save Audio Recordings'),
          t('recording.saveAudioDesc', 'Automatically save audio files when recording stops'),
        )}
        {!preferences.auto_save && (
          <p role="status" className="m-4 rounded-md border border-yellow-400 bg-yellow-50 p-3 text-sm text-yellow-900">
            {t(
              'recording.disabledNote',
              'Audio recording is disabled. Enable "Save Audio Recordings" to automatically save your meeting audio.',
            )}
          </p>
        )}
        {preferences.auto_save && (
          <SettingRow
            label={t('recording.saveLocation', 'Save Location')}
            // The saver writes MP4 whatever the stored format says.
            description={`${t('recording.fileFormat', 'File Format:')} MP4 ${t('common.files', 'files')}. ${t('recording.fileNamingHint', 'Each recording gets a folder of its own, named after the meeting and the time it started (UTC), holding audio.mp4, transcripts.json and metadata.json.')}`}
          >
            <RecordingsFolderControl
              disabled={saving}
              onChange={(adopted) => {
                setPreferences(adopted)
                onSave?.(adopted)
              }}
            />
          </SettingRow>
        )}
      </SettingsSection>
    </>
  )
}

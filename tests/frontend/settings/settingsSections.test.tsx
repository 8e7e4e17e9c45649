import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import type { ReactNode } from 'react'
import { Toaster } from 'sonner'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import { CustomVocabularyRow } from '@/components/settings/AiModelsSection'
import { acceptDiarizationProgress, diarizationKeyPart } from '@/components/settings/DiarizationModelManager'
import { GeneralSection } from '@/components/settings/GeneralSection'
import { levelColour, levelDisplay, levelPercent, monitoredDeviceNames, SpeakerNamesCard } from '@/components/settings/RecordingSection'
import { ConfigProvider } from '@/contexts/ConfigContext'
import i18n from '@/i18n'
import type { NotificationSettings } from '@/services/notificationService'
import { resolveSettingsSection } from '@/settings/navigation'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

const withConfig = (node: ReactNode) =>
  render(
    <ConfigProvider>
      {node}
      <Toaster />
    </ConfigProvider>,
  )

test.each([
  ['', 'general'],
  ['section=labs', 'labs'],
  ['section=Labs', 'general'],
  ['tab=parvolen', 'account'],
  ['tab=aiModels', 'ai'],
  ['section=recording&tab=parvolen', 'recording'],
  ['section=nowhere&tab=dictation', 'dictation'],
])('the query "%s" shows the %s section', (query, section) => {
  expect(resolveSettingsSection(new URLSearchParams(query))).toBe(section)
})

describe('the notification switch', () => {
  const settings = (started: boolean, stopped: boolean): NotificationSettings =>
    ({
      recording_notifications: true,
      consent_given: true,
      notification_preferences: {
        show_recording_started: started,
        show_recording_stopped: stopped,
        show_recording_paused: false,
        show_recording_resumed: false,
        show_transcription_complete: true,
        show_meeting_reminders: true,
        show_system_errors: true,
        meeting_reminder_minutes: 5,
      },
    }) as NotificationSettings

  async function mountWith(stored: NotificationSettings) {
    core
      .on('get_notification_settings', stored)
      .on('get_recording_preferences', { save_folder: '/rec' })
      .on('plugin:autostart|is_enabled', false)
    withConfig(<GeneralSection />)
    return await screen.findByRole('switch', { name: 'Notifications' })
  }

  test.each([
    [false, false, false],
    [true, false, false],
    [true, true, true],
  ])('started %s and stopped %s show the switch on: %s', async (started, stopped, on) => {
    const toggle = await mountWith(settings(started, stopped))
    await waitFor(() => expect(toggle).toHaveAttribute('aria-checked', String(on)))
  })

  test('turning the defaults on saves both flags in one call, and off again both false', async () => {
    core.on('set_notification_settings', null)
    const toggle = await mountWith(settings(false, false))
    fireEvent.click(toggle)
    await waitFor(() => expect(core.callsOf('set_notification_settings')).toHaveLength(1))
    const saved = core.callsOf('set_notification_settings')[0].settings as NotificationSettings
    expect(saved.notification_preferences).toMatchObject({ show_recording_started: true, show_recording_stopped: true, show_meeting_reminders: true })
    fireEvent.click(toggle)
    await waitFor(() => expect(core.callsOf('set_notification_settings')).toHaveLength(2))
    expect((core.callsOf('set_notification_settings')[1].settings as NotificationSettings).notification_preferences).toMatchObject({
      show_recording_started: false,
      show_recording_stopped: false,
    })
  })

  test('a refused save shows the core text and puts the switch back', async () => {
    core.fail('set_notification_settings', 'Notification manager not initialized')
    const toggle = await mountWith(settings(false, false))
    fireEvent.click(toggle)
    expect(await screen.findByText('Notification manager not initialized')).toBeInTheDocument()
    await waitFor(() => expect(toggle).toHaveAttribute('aria-checked', 'false'))
  })
})

describe('the interface language box', () => {
  afterEach(() => i18n.changeLanguage('en'))

  const mount = async () => {
    core
      .on('get_notification_settings', null)
      .on('get_recording_preferences', { save_folder: '/rec' })
      .on('plugin:autostart|is_enabled', false)
    withConfig(<GeneralSection />)
    return (await screen.findByRole('combobox', { name: /Interface Language|Sprache der Oberfläche/ })) as HTMLSelectElement
  }

  // The stored language is applied once the page has rendered (and after a reload); the box shows the language in
  // use whenever it changes, and its own choice is both applied and stored.
  test.each([
    ['German applied after the box is shown', 'de', 'de'],
    ['English applied after the box is shown', 'en', 'en'],
    ['a regional German', 'de-AT', 'de'],
  ])('%s', async (_, applied, shown) => {
    await act(() => i18n.changeLanguage('en'))
    const box = await mount()
    await act(() => i18n.changeLanguage(applied))
    await waitFor(() => expect(box.value).toBe(shown))
    fireEvent.change(box, { target: { value: shown === 'de' ? 'en' : 'de' } })
    await waitFor(() => expect(i18n.language).toBe(shown === 'de' ? 'en' : 'de'))
    expect(box.value).toBe(shown === 'de' ? 'en' : 'de')
    expect(window.localStorage.getItem('i18nextLng')).toBe(shown === 'de' ? 'en' : 'de')
  })
})

describe('choosing the recordings folder', () => {
  const mount = async () => {
    core
      .on('get_notification_settings', null)
      .on('get_recording_preferences', { save_folder: '/rec' })
      .on('plugin:autostart|is_enabled', false)
      .on('plugin:dialog|open', '/home/anna/Besprechungen')
      .on('set_recordings_folder', { save_folder: '/home/anna/Besprechungen' })
    withConfig(<GeneralSection />)
    await screen.findByText('/rec')
  }

  test('in the desktop window the folder dialog answers and the folder is stored', async () => {
    await mount()
    fireEvent.click(screen.getByRole('button', { name: 'Choose folder' }))
    expect(await screen.findByText('Recordings folder saved')).toBeInTheDocument()
    expect(core.callsOf('plugin:dialog|open')).toEqual([{ directory: true, multiple: false, title: 'Choose folder' }])
  })

  test('in a browser it says the desktop window is needed and asks the core for no dialog', async () => {
    core.desktop = false
    await mount()
    fireEvent.click(screen.getByRole('button', { name: 'Choose folder' }))
    expect(await screen.findByText('Choosing a folder needs the desktop window')).toBeInTheDocument()
    expect(screen.getByText(/A browser cannot show the folders of this computer/)).toBeInTheDocument()
    expect(core.callsOf('plugin:dialog|open')).toEqual([])
    expect(screen.getByTestId('recordings-folder')).toHaveTextContent('/rec')
  })
})

describe('speaker names', () => {
  test.each([
    ['', 'You'],
    ['   ', 'You'],
    ['Anna', 'Anna'],
  ])('typing "%s" as your name keeps "%s"', async (typed, kept) => {
    withConfig(<SpeakerNamesCard />)
    const input = screen.getByLabelText('Your name')
    fireEvent.change(input, { target: { value: typed } })
    expect(input).toHaveValue(kept)
    expect(JSON.parse(window.localStorage.getItem('speakerNames')!)).toMatchObject({ you: kept, remote: 'Remote' })
  })
})

test.each([
  ['USB Mic (input)', ['USB Mic']],
  ['Headset Mic (INPUT) ', ['Headset Mic']],
  [null, []],
])('the microphone test for the preferred device %j monitors %j', (preferred, names) => {
  expect(monitoredDeviceNames(preferred)).toEqual(names)
})

test.each([
  [1, 100, 'destructive'],
  [0.5, 74, 'destructive'],
  [0.2, 45, 'warning'],
  [0.1, 28, 'success'],
  [0.02, 7, 'success'],
  [0, 0, 'success'],
  [1.7, 100, 'destructive'],
])('a level of %s shows a %s %% bar in the %s colour', (level, percent, colour) => {
  expect(levelPercent(level)).toBe(percent)
  expect(levelColour(levelDisplay(level))).toBe(colour)
})

describe('custom vocabulary', () => {
  const terms = Array.from({ length: 50 }, (_, i) => `term${i}`)

  test('a 51st term shows the limit and keeps the typed text; a case twin only clears the input', async () => {
    core.on('api_get_custom_vocabulary', terms)
    withConfig(<CustomVocabularyRow />)
    await screen.findByText('term49')
    const input = screen.getByPlaceholderText('Add a term, e.g. a product name…')
    fireEvent.change(input, { target: { value: 'Acme' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(await screen.findByText('Up to 50 terms are supported')).toBeInTheDocument()
    expect(input).toHaveValue('Acme')
    fireEvent.change(input, { target: { value: 'TERM3' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(input).toHaveValue('')
    expect(core.callsOf('api_save_custom_vocabulary')).toHaveLength(0)
  })

  test('the list shown is the one the core answers', async () => {
    core.on('api_get_custom_vocabulary', ['alpha']).on('api_save_custom_vocabulary', ({ terms: sent }: { terms: string[] }) =>
      sent.map((term) => term.trim().slice(0, 40)),
    )
    withConfig(<CustomVocabularyRow />)
    await screen.findByText('alpha')
    const input = screen.getByPlaceholderText('Add a term, e.g. a product name…')
    fireEvent.change(input, { target: { value: `  ${'x'.repeat(45)}` } })
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(await screen.findByText('x'.repeat(40))).toBeInTheDocument()
  })
})

test('diarization progress: 1 % every 50 ms renders at most every 250 ms, a 3-point jump at once', () => {
  let last: { progress: number; timestamp: number } | undefined
  const shown: number[] = []
  for (let step = 0; step <= 12; step++) {
    const progress = step
    const now = step * 50
    if (acceptDiarizationProgress(last, progress, now)) {
      last = { progress, timestamp: now }
      shown.push(progress)
    }
  }
  // 1 % steps: the 3-point rule fires first, every third event.
  expect(shown).toEqual([0, 3, 6, 9, 12])
  last = { progress: 10, timestamp: 0 }
  expect(acceptDiarizationProgress(last, 11, 200)).toBe(false)
  expect(acceptDiarizationProgress(last, 11, 251)).toBe(true)
  expect(acceptDiarizationProgress(last, 13, 10)).toBe(true)
  expect(diarizationKeyPart('pyannote-3.0+wespeaker-resnet152-lm')).toBe('pyannote_3_0_wespeaker_resnet152_lm')
})

test('the Labs switch hides the import entries at once and survives a restart', async () => {
  const { LabsSection } = await import('@/components/settings/LabsSection')
  const view = withConfig(<LabsSection />)
  const toggle = screen.getByRole('switch', { name: /Import Audio & Retranscribe/ })
  expect(toggle).toHaveAttribute('aria-checked', 'true')
  act(() => fireEvent.click(toggle))
  expect(JSON.parse(window.localStorage.getItem('betaFeatures')!)).toEqual({ importAndRetranscribe: false })
  view.unmount()
  withConfig(<LabsSection />)
  expect(screen.getByRole('switch', { name: /Import Audio & Retranscribe/ })).toHaveAttribute('aria-checked', 'false')
})

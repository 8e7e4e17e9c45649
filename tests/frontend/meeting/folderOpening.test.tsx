import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { ReactNode } from 'react'
import { toast, Toaster } from 'sonner'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import MeetingDetailsPage from '@/app/meeting-details/page'
import { MainWindow } from '@/components/frame/AppFrame'
import { GeneralSection } from '@/components/settings/GeneralSection'
import { ConfigProvider } from '@/contexts/ConfigContext'

import { core } from '../fakeCore'
import { quietConsole } from '../record/harness'
import { newRouterRecord, RouterHarness } from '../routerHarness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

beforeEach(() => {
  quietConsole()
  toast.dismiss()
})

async function meetingPage() {
  core
    .on('get_onboarding_status', { completed: true })
    .on('api_get_meetings', [])
    .on('api_get_meeting_metadata', { id: 'm1', title: 'Harbour call', created_at: '2026-03-14T09:00:00Z', folder_path: '/rec/harbour', participants: [] })
    .on('api_get_meeting_transcripts', { transcripts: [{ id: 't0', text: 'Hello', audio_start_time: 0, audio_end_time: 1, speaker: 'You' }], total_count: 1, has_more: false })
    .on('api_get_summary', { status: 'idle' })
    .on('get_meeting_audio_path', '/rec/harbour/audio.mp4')
    .on('open_meeting_folder', null)
  const path = '/meeting-details?id=m1'
  render(
    <RouterHarness initial={path} record={newRouterRecord(path)}>
      <MainWindow>
        <MeetingDetailsPage />
      </MainWindow>
    </RouterHarness>,
  )
  await act(async () => {})
  await screen.findByRole('tab', { name: /^Transcript/ })
}

async function generalSection() {
  core
    .on('get_notification_settings', null)
    .on('get_recording_preferences', { save_folder: '/home/anna/Aufnahmen' })
    .on('plugin:autostart|is_enabled', false)
    .on('open_recordings_folder', null)
  render(
    <ConfigProvider>
      <GeneralSection />
      <Toaster />
    </ConfigProvider>,
  )
  await screen.findByText('/home/anna/Aufnahmen')
}

// Every control of the interface that hands a folder to the file manager, with the command it asks for and
// the folder a browser page names instead.
const CONTROLS = [
  ['General: Open Folder', generalSection, async () => fireEvent.click(screen.getByRole('button', { name: 'Open Folder' })), 'open_recordings_folder', '/home/anna/Aufnahmen'],
  [
    'meeting: Open recording folder',
    meetingPage,
    async () => {
      const user = userEvent.setup()
      await user.click(screen.getAllByRole('button', { name: /Export/ })[0])
      await user.click(await screen.findByRole('menuitem', { name: 'Open recording folder' }))
    },
    'open_meeting_folder',
    '/rec/harbour',
  ],
  [
    'transcript: Recording',
    meetingPage,
    async () => {
      fireEvent.click(screen.getByRole('tab', { name: /^Transcript/ }))
      fireEvent.click(await screen.findByRole('button', { name: 'Recording' }))
    },
    'open_meeting_folder',
    '/rec/harbour',
  ],
] as const

describe('controls that open a folder', () => {
  test.each(CONTROLS)('%s in the desktop window asks the core to open it', async (_, mount, use, command) => {
    await mount()
    await use()
    await waitFor(() => expect(core.callsOf(command)).toHaveLength(1))
    expect(screen.queryByText('Opening folders needs the desktop window')).toBeNull()
  })

  test.each(CONTROLS)('%s in a browser says the desktop window is needed and names the folder', async (_, mount, use, command, folder) => {
    core.desktop = false
    await mount()
    await use()
    expect(await screen.findByText('Opening folders needs the desktop window')).toBeInTheDocument()
    expect(screen.getByText(new RegExp(`find it at ${folder}$`))).toBeInTheDocument()
    expect(core.callsOf(command)).toEqual([])
  })
})

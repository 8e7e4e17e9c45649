import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { toast } from 'sonner'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import MeetingDetailsPage from '@/app/meeting-details/page'
import { MainWindow } from '@/components/frame/AppFrame'
import { LANGUAGE_INSTRUCTION, templateJson, validateTemplate, type TemplateForm } from '@/components/meeting/TemplateEditorDialog'
import { templateIdFromName } from '@/components/meeting/useSummaryTemplates'
import i18n from '@/i18n'

import { core } from '../fakeCore'
import { quietConsole } from '../record/harness'
import { newRouterRecord, RouterHarness } from '../routerHarness'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const t = i18n.getFixedT('en')
const row = (title: string, instruction: string, format: 'paragraph' | 'list' | 'string' = 'paragraph', item_format = '') => ({
  key: title,
  title,
  instruction,
  format,
  item_format,
})
const form = (change: Partial<TemplateForm>): TemplateForm => ({ name: 'N', description: 'D', mode: 'sections', prompt: '', sections: [], ...change })

describe('template rules', () => {
  test.each([
    ['Sprint Review', 'sprint_review'],
    [' __Test__ 2 ', 'test_2'],
    ['Über uns', 'ber_uns'],
    ['!!!', 'custom_template'],
    ['Copy of Daily Standup', 'copy_of_daily_standup'],
  ])('%j gives the id %j', (name, id) => {
    expect(templateIdFromName(name)).toBe(id)
  })

  test.each([
    ['a blank name and description', form({ name: ' ', description: '', sections: [row('A', 'a')] }), ['Template name is required', 'Description is required']],
    ['prompt mode without a prompt', form({ mode: 'prompt', prompt: '  ' }), ['A summary prompt is required']],
    ['no sections', form({}), ['At least one section is required']],
    ['a two-space title without instruction', form({ sections: [row('  ', '')] }), ['Section 1 needs a title', 'Section "  " needs an instruction']],
    ['an empty title names its position', form({ sections: [row('A', 'a'), row('', '')] }), ['Section 2 needs a title', 'Section "#2" needs an instruction']],
  ])('%s', (_, input, errors) => {
    expect(validateTemplate(input, t)).toEqual(errors)
  })

  test('a section template carries the fixed language instruction; a blank table format is left out', () => {
    const json = templateJson(
      form({ name: ' Review ', sections: [row(' Items ', ' list them ', 'list', '   '), row('Owners', 'who', 'list', ' | A | B | '), row('Gist', 'one line', 'string', '| x |')] }),
    )
    expect(JSON.parse(json)).toEqual({
      name: 'Review',
      description: 'D',
      language_instruction: LANGUAGE_INSTRUCTION,
      sections: [
        { title: 'Items', instruction: 'list them', format: 'list' },
        { title: 'Owners', instruction: 'who', format: 'list', item_format: '| A | B |' },
        { title: 'Gist', instruction: 'one line', format: 'string' },
      ],
    })
    expect(Object.keys(JSON.parse(templateJson(form({ mode: 'prompt', prompt: ' p ' }))))).toEqual(['name', 'description', 'prompt'])
  })
})

const standup = {
  id: 'daily_standup',
  name: 'Daily Standup',
  description: 'Yesterday, today, blockers',
  language_instruction: null,
  prompt: null,
  is_custom: false,
  sections: [{ title: 'Blockers', instruction: 'List blockers', format: 'list', example_item_format: '| Who | What |' }],
}

// A meeting with a summary, the built-in templates and a store of custom ones, as the core keeps them.
function templateCore() {
  const custom = new Map<string, Record<string, unknown>>()
  let last = 'daily_standup'
  const list = () => [
    { id: 'daily_standup', name: 'Daily Standup', description: 'Yesterday, today, blockers', is_custom: false },
    { id: 'standard_meeting', name: 'Standard Meeting', description: 'Notes', is_custom: false },
    ...[...custom].map(([id, template]) => ({ id, name: template.name, description: template.description, is_custom: true })),
  ]
  core
    .on('get_onboarding_status', { completed: true })
    .on('api_get_meetings', [])
    .on('api_get_model_config', { provider: 'custom-openai', model: 'fake-model', whisperModel: 'large-v3', apiKey: null, ollamaEndpoint: null })
    .on('api_get_meeting_metadata', { id: 'm1', title: 'Harbour call', created_at: '2026-03-14T09:00:00Z', folder_path: null, participants: [] })
    .on('api_get_meeting_transcripts', { transcripts: [{ id: 't1', text: 'Hi.', audio_start_time: 0, audio_end_time: 1, speaker: 'You' }], total_count: 1, has_more: false })
    .on('api_get_summary', { status: 'idle' })
    .on('api_list_templates', list)
    .on('api_get_last_template_id', () => last)
    .on('api_save_last_template_id', ({ templateId }: { templateId: string }) => {
      last = templateId
      return { status: 'success' }
    })
    .on('api_get_full_template', ({ templateId }: { templateId: string }) =>
      templateId === 'daily_standup' ? standup : { id: templateId, ...custom.get(templateId), is_custom: true, language_instruction: null },
    )
    .on('api_save_custom_template', ({ templateId, templateJson }: { templateId: string; templateJson: string }) => {
      custom.set(templateId, JSON.parse(templateJson))
      return { status: 'success' }
    })
    .on('api_delete_custom_template', ({ templateId }: { templateId: string }) => {
      custom.delete(templateId)
      return { status: 'success' }
    })
  return custom
}

async function openPage() {
  toast.dismiss()
  const path = '/meeting-details?id=m1'
  render(
    <RouterHarness initial={path} record={newRouterRecord(path)}>
      <MainWindow>
        <MeetingDetailsPage />
      </MainWindow>
    </RouterHarness>,
  )
  await act(async () => {})
  await userEvent.click(await screen.findByRole('tab', { name: 'Summary' }))
}

// The gallery from the summary's options line, which names the chosen template.
async function openGallery(chosen = 'Daily Standup') {
  await userEvent.click(await screen.findByRole('button', { name: new RegExp(`Template: ${chosen}`) }))
  return screen.findByRole('dialog', { name: 'Summary Templates' })
}

beforeEach(() => quietConsole())
afterEach(() => {
  core.reset()
  vi.restoreAllMocks()
})

describe('template gallery and editor', () => {
  const duplicateStandup = async () => {
    await userEvent.click(within(await openGallery()).getByRole('button', { name: 'Duplicate Template' }))
    const editor = await screen.findByRole('dialog', { name: 'Create New Template' })
    expect(await within(editor).findByDisplayValue('Copy of Daily Standup')).toBeInTheDocument()
    await userEvent.click(within(editor).getByRole('button', { name: 'Save Template' }))
    return editor
  }

  test('a duplicate of a built-in template is saved as a custom one and chosen', async () => {
    const custom = templateCore()
    await openPage()
    await duplicateStandup()
    await waitFor(() => expect(custom.get('copy_of_daily_standup')).toMatchObject({ name: 'Copy of Daily Standup', language_instruction: LANGUAGE_INSTRUCTION }))
    expect(custom.get('copy_of_daily_standup')?.sections).toEqual([{ title: 'Blockers', instruction: 'List blockers', format: 'list', item_format: '| Who | What |' }])
    expect(await screen.findByText('Using "Copy of Daily Standup" template for summary generation')).toBeInTheDocument()
    expect(core.callsOf('plugin:dialog|confirm')).toHaveLength(0)
    expect(core.callsOf('api_save_last_template_id').at(-1)).toEqual({ templateId: 'copy_of_daily_standup' })
  })

  test('a second duplicate with the same id replaces the first only after the confirm box', async () => {
    const custom = templateCore()
    custom.set('copy_of_daily_standup', { name: 'Copy of Daily Standup', description: 'older', prompt: 'old' })
    let confirmed = false
    core.on('plugin:dialog|confirm', () => confirmed)
    await openPage()
    const editor = await duplicateStandup()
    await waitFor(() => expect(core.callsOf('plugin:dialog|confirm')).toHaveLength(1))
    expect(String(core.callsOf('plugin:dialog|confirm')[0].message)).toContain('copy_of_daily_standup')
    expect(core.callsOf('api_save_custom_template')).toHaveLength(0)
    expect(editor).toBeInTheDocument()

    confirmed = true
    await userEvent.click(within(editor).getByRole('button', { name: 'Save Template' }))
    await waitFor(() => expect(custom.get('copy_of_daily_standup')?.description).toBe('Yesterday, today, blockers'))
  })

  test('only a custom template can be edited, keeps its id under a new name, and deleting the chosen one returns to the standard', async () => {
    const custom = templateCore()
    custom.set('retro_notes', { name: 'Retro notes', description: 'What went well', prompt: 'Summarise the retro.' })
    await openPage()
    const gallery = await openGallery()
    expect(within(gallery).queryByRole('button', { name: 'Edit Current Template' })).toBeNull()
    expect(within(gallery).getByRole('button', { name: /^Daily Standup/ })).toHaveAttribute('aria-pressed', 'true')

    await userEvent.click(within(gallery).getByRole('button', { name: /^Retro notes/ }))
    expect(await screen.findByText('Using "Retro notes" template for summary generation')).toBeInTheDocument()
    await userEvent.click(within(await openGallery('Retro notes')).getByRole('button', { name: 'Edit Current Template' }))
    const editor = await screen.findByRole('dialog', { name: 'Edit Template' })
    const name = await within(editor).findByDisplayValue('Retro notes')
    expect(within(editor).getByDisplayValue('Summarise the retro.')).toBeInTheDocument()
    fireEvent.change(name, { target: { value: 'Team retro' } })
    await userEvent.click(within(editor).getByRole('button', { name: 'Save Template' }))
    await waitFor(() => expect(custom.get('retro_notes')).toEqual({ name: 'Team retro', description: 'What went well', prompt: 'Summarise the retro.' }))
    expect(custom.has('team_retro')).toBe(false)

    await userEvent.click(within(await openGallery('Team retro')).getByRole('button', { name: 'Delete Current Template' }))
    expect(await screen.findByText('Template deleted successfully')).toBeInTheDocument()
    expect(await screen.findByText('Using "Standard Meeting" template for summary generation')).toBeInTheDocument()
    expect(custom.size).toBe(0)
    expect(core.callsOf('api_save_last_template_id').at(-1)).toEqual({ templateId: 'standard_meeting' })
  })
})

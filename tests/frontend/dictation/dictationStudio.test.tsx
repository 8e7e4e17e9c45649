import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { Toaster } from 'sonner'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import '@/i18n'
import { DictationStudio } from '@/components/dictation/DictationStudio'
import type { DictationCapabilities, DictationEntry, DictationSettings } from '@/services/dictationService'

import { core, deferred } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

// The studio is a large tree; on a machine busy with builds one re-render can take longer than a second.
configure({ asyncUtilTimeout: 10_000 })

const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Safari/537.36'
const NEEDS_MODIFIER = 'Use Super, Ctrl or Alt — a bare key (or Shift alone) would be captured system-wide.'
const ALL: DictationCapabilities = { appleSpeech: true, clipboardRestore: true, correctionWatcher: true, safePaste: true }

const base: DictationSettings = {
  enabled: true,
  shortcut: 'CmdRight',
  autoInsert: true,
  sound: true,
  mode: 'hold',
  engine: 'automatic',
  language: 'auto',
  saveHistory: true,
  learnCorrections: false,
  keepClipboard: true,
  voiceCommands: true,
  cleanup: 'light',
  styles: {},
  audioVocabularyBoost: false,
  onboardingComplete: true,
  streaming: true,
  keepMicReady: false,
  pasteLastShortcut: 'Alt+Shift+V',
  editShortcut: '',
}

const entry = (n: number, extra: Partial<DictationEntry> = {}): DictationEntry => ({
  id: `e${n}`,
  createdAt: new Date(Date.UTC(2026, 11, 16, 10, 0) - n * 60_000).toISOString(),
  text: `note ${n}`,
  rawText: `note ${n}`,
  appName: 'Notes',
  durationSeconds: 1,
  transcribeMs: 100,
  language: 'en',
  ...extra,
})

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

function script({
  settings = {},
  capabilities = ALL,
  permission = true,
  entries = [] as DictationEntry[],
  platform = 'linux',
}: {
  settings?: Partial<DictationSettings>
  capabilities?: DictationCapabilities
  permission?: boolean
  entries?: DictationEntry[]
  // The platform the core reports (the shell's operating-system query).
  platform?: string
} = {}) {
  core
    .on('plugin:os|platform', platform)
    .on('dictation_get_settings', { ...base, ...settings })
    .on('dictation_capabilities', capabilities)
    .on('dictation_has_permission', permission)
    .on('dictation_status', { state: 'idle' })
    .on('dictation_history', { entries, replacements: [] })
    .on('dictation_save_settings', ({ settingsInput }: Record<string, unknown>) => settingsInput)
    .on('dictation_suspend_shortcut', null)
    .on('dictation_resume_shortcut', null)
}

async function mount(options?: Parameters<typeof script>[0], onReady?: () => void) {
  script(options)
  const view = render(
    <>
      <DictationStudio onReady={onReady} />
      <Toaster />
    </>,
  )
  await screen.findByRole('switch', { name: 'Turn on dictation' })
  await waitFor(() => expect(core.commands()).toContain('dictation_history'))
  return view
}

// An answer that arrives after the page has drawn what the call changed.
const later = <T,>(value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), 20))
// A click on a control that an earlier save or action still holds disabled would be lost: wait until it is free.
async function whenEnabled(control: HTMLElement) {
  await waitFor(() => expect(control).toBeEnabled())
  fireEvent.click(control)
}

const saved = () => core.callsOf('dictation_save_settings').map((args) => args.settingsInput as DictationSettings)
const status = (state: string, extra: object = {}) => act(() => core.fire('dictation-status', { state, ...extra }))

describe('loading', () => {
  test('asks for settings, capabilities, permission and status together, then the history', async () => {
    const answers = ['dictation_get_settings', 'dictation_capabilities', 'dictation_has_permission', 'dictation_status'].map(
      (cmd) => {
        const answer = deferred()
        core.on(cmd, () => answer.promise)
        return answer
      },
    )
    core.on('dictation_history', { entries: [entry(1)], replacements: [] })
    render(<DictationStudio />)
    expect(screen.getByRole('status')).toHaveTextContent('Getting dictation ready…')
    const commands = () => core.commands().filter((cmd) => !cmd.startsWith('plugin:'))
    expect(commands()).toEqual(['dictation_get_settings', 'dictation_capabilities', 'dictation_has_permission', 'dictation_status'])
    ;[{ ...base, onboardingComplete: false }, ALL, true, { state: 'idle' }].forEach((value, i) => answers[i].resolve(value))
    expect(await screen.findByText('Say your first sentence')).toBeInTheDocument()
    expect(commands().at(-1)).toBe('dictation_history')
    expect(await screen.findByText('note 1')).toBeInTheDocument()
  })

  test('a failing command shows its text instead of the studio', async () => {
    script()
    core.fail('dictation_capabilities', 'Native dictation module is not loaded')
    render(<DictationStudio />)
    expect(await screen.findByText('Native dictation module is not loaded')).toBeInTheDocument()
    expect(screen.queryByRole('switch')).toBeNull()
  })

  test('a finished practice stays closed until asked for', async () => {
    await mount()
    expect(screen.queryByText('Say your first sentence')).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Try it here' }))
    expect(screen.getByText('Say your first sentence')).toBeInTheDocument()
  })
})

describe('saving a preference', () => {
  test('sends the whole record with the one key replaced and adopts what the core answers', async () => {
    await mount()
    core.on('dictation_save_settings', ({ settingsInput }: Record<string, unknown>) => ({
      ...(settingsInput as DictationSettings),
      cleanup: 'none',
    }))
    fireEvent.click(screen.getByRole('switch', { name: 'Show text while I speak' }))
    await waitFor(() => expect(screen.getByLabelText('Writing cleanup')).toHaveValue('none'))
    expect(saved()).toEqual([{ ...base, streaming: false }])
    expect(screen.getByRole('switch', { name: 'Show text while I speak' })).not.toBeChecked()
  })

  test('a style change keeps the other places', async () => {
    await mount({ settings: { styles: { email: 'formal' } } })
    fireEvent.change(screen.getByLabelText('Work chat'), { target: { value: 'casual' } })
    await waitFor(() => expect(saved()).toHaveLength(1))
    expect(saved()[0].styles).toEqual({ email: 'formal', work: 'casual' })
    expect(screen.getByLabelText('Messages')).toHaveValue('natural')
  })

  test('a refusal snaps the control back and shows the core text', async () => {
    await mount()
    core.fail('dictation_save_settings', 'Each dictation shortcut needs its own keys')
    fireEvent.change(screen.getByLabelText('How you dictate'), { target: { value: 'toggle' } })
    expect(await screen.findByText('Each dictation shortcut needs its own keys')).toBeInTheDocument()
    expect(screen.getByLabelText('How you dictate')).toHaveValue('hold')
  })

  test('while a dictation runs every preference is disabled and nothing is sent', async () => {
    await mount()
    status('listening', { startedAt: Date.now() })
    const preferences = screen.getByRole('group', { name: 'Preferences' })
    for (const control of within(preferences).getAllByRole('switch')) expect(control).toBeDisabled()
    for (const control of within(preferences).getAllByRole('combobox')) expect(control).toBeDisabled()
    expect(screen.getByRole('switch', { name: 'Turn on dictation' })).toBeDisabled()
    fireEvent.click(screen.getByRole('switch', { name: 'Start and finish sounds' }))
    fireEvent.change(screen.getByLabelText('Spoken language'), { target: { value: 'de' } })
    expect(saved()).toEqual([])
    status('idle')
    expect(screen.getByRole('switch', { name: 'Start and finish sounds' })).toBeEnabled()
  })

  test('two saves in the same moment send one', async () => {
    await mount()
    const answer = deferred()
    core.on('dictation_save_settings', () => answer.promise)
    act(() => {
      fireEvent.change(screen.getByLabelText('Spoken language'), { target: { value: 'de' } })
      fireEvent.change(screen.getByLabelText('Writing cleanup'), { target: { value: 'none' } })
    })
    expect(core.callsOf('dictation_save_settings')).toHaveLength(1)
    await act(async () => answer.resolve({ ...base, language: 'de' }))
    expect(screen.getByLabelText('Spoken language')).toHaveValue('de')
    expect(screen.getByLabelText('Writing cleanup')).toHaveValue('light')
  })
})

describe('shortcuts', () => {
  const press = (code: string, repeat = false) => fireEvent.keyDown(window, { code, key: code, repeat })
  const release = (code: string) => fireEvent.keyUp(window, { code, key: code })
  const recorder = () => screen.getByRole('button', { name: /^Your shortcut:/ })

  test.each([
    ['right Command alone', [['MetaRight']], 'CmdRight'],
    ['left Control and left Option', [['ControlLeft', 'AltLeft']], 'CtrlLeft+OptLeft'],
    ['left Option, left Shift and V', [['AltLeft', 'ShiftLeft', 'KeyV']], 'OptLeft+ShiftLeft+V'],
    ['F5 alone', [['F5']], 'F5'],
    ['Shift and A, then Control and D', [['ShiftLeft', 'KeyA'], ['ControlLeft', 'KeyD']], 'CtrlLeft+D'],
    ['A alone, then F2', [['KeyA'], ['F2']], 'F2'],
  ])('%s', async (_name, gestures, expected) => {
    await mount({ settings: { shortcut: 'F9' } })
    fireEvent.click(recorder())
    expect(core.commands()).toContain('dictation_suspend_shortcut')
    for (const [i, gesture] of gestures.entries()) {
      for (const code of gesture) press(code)
      for (const code of [...gesture].reverse()) release(code)
      if (i < gestures.length - 1) expect(await screen.findByText(NEEDS_MODIFIER)).toBeInTheDocument()
    }
    await waitFor(() => expect(saved().map((s) => s.shortcut)).toEqual([expected]))
    expect(core.commands()).not.toContain('dictation_resume_shortcut')
  })

  test('a held key shows the shortcut it would make; a key repeat is ignored; the first main key wins', async () => {
    await mount({ settings: { shortcut: 'F9' }, platform: 'macos' })
    await waitFor(() => expect(screen.getByTestId('dictation-keys')).toHaveTextContent('F9'))
    // The studio has heard which platform the core is on once the engine is worded for it.
    await waitFor(() => expect(screen.getByRole('option', { name: 'Apple on-device · no model download' })).toBeInTheDocument())
    fireEvent.click(recorder())
    expect(recorder()).toHaveTextContent('Press keys…')
    press('MetaLeft')
    expect(recorder()).toHaveTextContent('⌘L')
    press('KeyA')
    press('KeyA', true)
    release('KeyA')
    press('KeyB')
    expect(recorder()).toHaveTextContent('⌘L B')
    release('KeyB')
    expect(saved()).toEqual([])
    release('MetaLeft')
    await waitFor(() => expect(saved().map((s) => s.shortcut)).toEqual(['CmdLeft+A']))
    expect(await screen.findByRole('button', { name: 'Your shortcut: ⌘L A' })).toBeInTheDocument()
  })

  test('Escape, or a click on the recorder, cancels and re-arms the hotkey with the shortcut unchanged', async () => {
    await mount({ settings: { shortcut: 'F9' } })
    fireEvent.click(recorder())
    press('ControlLeft')
    press('Escape')
    expect(core.callsOf('dictation_resume_shortcut')).toHaveLength(1)
    expect(recorder()).toHaveTextContent('F9')
    fireEvent.click(recorder())
    fireEvent.click(recorder())
    expect(core.callsOf('dictation_resume_shortcut')).toHaveLength(2)
    expect(saved()).toEqual([])
  })

  test('a studio removed mid-capture resumes the hotkey', async () => {
    const view = await mount()
    fireEvent.click(recorder())
    press('ControlLeft')
    view.unmount()
    expect(core.callsOf('dictation_resume_shortcut')).toHaveLength(1)
  })

  // The shortcut is the core's global hotkey: its keys are those of the core's platform, whichever browser
  // shows the page, and not what the clipboard capability says.
  test('the shortcut row follows the platform of the core', async () => {
    const agent = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64)')
    const view = await mount({ settings: { editShortcut: 'Cmd+Alt+E' }, platform: 'macos' })
    await waitFor(() => expect(screen.getByTestId('dictation-keys')).toHaveTextContent('Right ⌘ key'))
    expect(screen.getByRole('button', { name: 'Your shortcut: ⌘R' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Edit selected text by voice: ⌘ ⌥ E' })).toBeInTheDocument()
    view.unmount()
    agent.mockReturnValue(MAC_UA)
    await mount({ platform: 'linux' })
    expect(screen.getByTestId('dictation-keys')).toHaveTextContent('Right Super key')
    expect(screen.getByRole('button', { name: 'Your shortcut: SuperR' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Paste the last dictation again: Alt+Shift+V' })).toBeInTheDocument()
  })

  test('the extra shortcuts turn on with their presets and off with the empty text', async () => {
    await mount({ settings: { pasteLastShortcut: '', editShortcut: '' } })
    core.on('dictation_save_settings', ({ settingsInput }: Record<string, unknown>) => later(settingsInput))
    const [pasteLast, edit] = screen.getAllByRole('button', { name: 'Turn on' })
    fireEvent.click(pasteLast)
    await waitFor(() => expect(saved()).toHaveLength(1))
    await whenEnabled(edit)
    await waitFor(() => expect(saved()).toHaveLength(2))
    expect(saved().map((s) => [s.pasteLastShortcut, s.editShortcut])).toEqual([
      ['Alt+Shift+V', ''],
      ['Alt+Shift+V', 'Cmd+Alt+E'],
    ])
    await whenEnabled(screen.getAllByRole('button', { name: 'Turn off' })[0])
    await waitFor(() => expect(saved()).toHaveLength(3))
    expect(saved()[2].pasteLastShortcut).toBe('')
  })

  test('with dictation off the recorders and turn-on buttons are disabled', async () => {
    await mount({ settings: { enabled: false, editShortcut: '' } })
    expect(recorder()).toBeDisabled()
    for (const link of screen.getAllByRole('button', { name: 'Change' })) expect(link).toBeDisabled()
    expect(screen.getByRole('button', { name: 'Turn on' })).toBeDisabled()
    expect(screen.getByRole('button', { name: 'Turn off' })).toBeDisabled()
    expect(screen.queryByText(/Hold to speak/)).toBeNull()
  })
})

describe('capabilities', () => {
  const rows = ['Write where I’m typing', 'Keep a copy on the clipboard', 'Edit selected text by voice']

  test('absent capabilities hide their rows and the on-device engine', async () => {
    await mount({ capabilities: {} })
    for (const row of rows) expect(screen.queryByText(row)).toBeNull()
    expect(within(screen.getByLabelText('Speech recognition')).queryByRole('option', { name: /Apple/ })).toBeNull()
    expect(screen.getByText('Learn names and phrases you correct in history. Remove learned words anytime below.')).toBeInTheDocument()
  })

  // The words follow the platform the core reports, whichever browser shows the page.
  test.each([
    ['macos', 'Apple on-device · no model download', /macOS only for now\.$/],
    ['linux', 'PocketSphinx on-device · English only · no model download', /Works in X11 applications only\.$/],
  ])('present capabilities show them, worded for %s', async (platform, engine, editHint) => {
    await mount({ platform })
    for (const row of rows) expect(screen.getByText(row)).toBeInTheDocument()
    await waitFor(() => expect(within(screen.getByLabelText('Speech recognition')).getByRole('option', { name: engine })).toBeInTheDocument())
    expect(screen.getByText(editHint)).toBeInTheDocument()
  })

  test('permission on Linux: without an X11 display the studio says so and offers no settings to open', async () => {
    await mount({ permission: false })
    expect(screen.getByText('Dictation needs an X11 display')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Open Accessibility settings' })).toBeNull()
    expect(screen.queryByText(/Accessibility/)).toBeNull()
  })

  test('permission: missing shows the request row; a focus with permission granted re-arms the hotkey', async () => {
    await mount({ permission: false, platform: 'macos' })
    expect(await screen.findByText('One small step before you start')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Try it here' })).toBeInTheDocument()
    act(() => window.dispatchEvent(new Event('focus')))
    await waitFor(() => expect(core.callsOf('dictation_has_permission')).toHaveLength(2))
    expect(core.callsOf('dictation_resume_shortcut')).toHaveLength(0)
    core.on('dictation_has_permission', true)
    act(() => window.dispatchEvent(new Event('focus')))
    await waitFor(() => expect(core.callsOf('dictation_resume_shortcut')).toHaveLength(1))
    expect(screen.queryByText('One small step before you start')).toBeNull()
  })
})

describe('practice', () => {
  test('toggles a dictation, follows its status and shows the result', async () => {
    await mount({ settings: { onboardingComplete: false, engine: 'apple' } })
    core.on('dictation_toggle', null).on('dictation_cancel', null)
    fireEvent.click(screen.getByRole('button', { name: 'Try dictation' }))
    await waitFor(() => expect(core.callsOf('dictation_toggle')).toHaveLength(1))
    status('starting')
    expect(screen.getByRole('button', { name: 'Opening microphone…' })).toBeDisabled()
    status('listening', { startedAt: Date.now() })
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(core.callsOf('dictation_cancel')).toHaveLength(1)
    expect(screen.getByRole('button', { name: 'Finish' })).toBeEnabled()
    status('working')
    expect(screen.getByRole('button', { name: 'Writing it down…' })).toBeDisabled()
    act(() => core.fire('dictation-result', { text: 'hello world', delivery: 'paste' }))
    status('idle')
    expect(screen.getByLabelText('What you said')).toHaveValue('hello world')
    expect(screen.getByText('That’s it. Now try your shortcut in any app.')).toBeInTheDocument()
    status('error', { message: 'a meeting recording is in progress; dictation is unavailable' })
    expect(screen.getByText('a meeting recording is in progress; dictation is unavailable')).toBeInTheDocument()
    // Here on-device speech has no settings of its own to open.
    expect(screen.queryByRole('button', { name: 'Open Speech Recognition settings' })).toBeNull()
  })

  test('without the permission the practice cannot start', async () => {
    await mount({ permission: false, settings: { onboardingComplete: false } })
    expect(screen.getByRole('button', { name: 'Try dictation' })).toBeDisabled()
  })

  test('"Ready to go" marks the practice done, closes it and then runs the ready step', async () => {
    const onReady = vi.fn()
    await mount({ settings: { onboardingComplete: false } }, onReady)
    act(() => core.fire('dictation-result', { text: 'first words' }))
    fireEvent.click(screen.getByRole('button', { name: 'Ready to go' }))
    await waitFor(() => expect(onReady).toHaveBeenCalledTimes(1))
    expect(saved()).toEqual([{ ...base, onboardingComplete: true }])
    expect(screen.queryByText('Say your first sentence')).toBeNull()
  })
})

describe('history', () => {
  const historyList = () => screen.getByRole('list', { name: 'Your dictations' })

  test('51 matches show the newest 50 with the note', async () => {
    await mount({ entries: Array.from({ length: 51 }, (_, i) => entry(i)) })
    expect(within(historyList()).getAllByRole('listitem')).toHaveLength(50)
    expect(screen.getByText('note 0')).toBeInTheDocument()
    expect(screen.queryByText('note 50')).toBeNull()
    expect(screen.getByText('Showing the latest 50 matches. Search to find older dictations.')).toBeInTheDocument()
  })

  test.each([
    ['the delivered text', 'MEETING', ['e1']],
    ['the original text', 'tomorow', ['e2']],
    ['the application', 'mail', ['e2']],
    ['upper-case letters beyond ASCII', 'ÜBERMORGEN', ['e3']],
    ['nothing', 'zebra', []],
  ])('search matches %s', async (_name, search, ids) => {
    const entries = [
      entry(1, { id: 'e1', text: 'Meeting at noon', rawText: 'meeting at noon', appName: 'Notes' }),
      entry(2, { id: 'e2', text: 'See you tomorrow', rawText: 'see you tomorow', appName: 'Mail' }),
      entry(3, { id: 'e3', text: 'Reise übermorgen', rawText: 'reise übermorgen', appName: null }),
    ]
    await mount({ entries })
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search your dictations' }), { target: { value: search } })
    if (ids.length === 0) {
      expect(screen.getByText('No matching dictations')).toBeInTheDocument()
      expect(screen.getByText('Try a different word or app name.')).toBeInTheDocument()
      return
    }
    const shown = within(historyList())
      .getAllByRole('listitem')
      .map((item) => item.getAttribute('aria-label'))
    expect(shown).toEqual(ids.map((id) => entries.find((e) => e.id === id)!.text))
  })

  test('the empty list says whether new dictations are kept', async () => {
    const view = await mount({ settings: { saveHistory: false } })
    expect(screen.getByText('New dictations aren’t saved. You can turn history on in preferences.')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Clear history' })).toBeNull()
    view.unmount()
    await mount()
    expect(screen.getByText('Your next dictation will appear here. Copy it, refine it, or return to the original.')).toBeInTheDocument()
  })

  test('edit, "Use original", copy', async () => {
    await mount({ entries: [entry(1, { text: 'call John', rawText: 'call Jon' })] })
    // Answers that take a moment, as the core's do: each action keeps the studio busy until its answer is in.
    core.on('dictation_edit_history', () => later(null)).on('dictation_copy', () => later(null))
    fireEvent.click(screen.getByRole('button', { name: 'Edit dictation' }))
    const editor = screen.getByRole('textbox', { name: 'Edit dictation' })
    expect(editor).toHaveFocus()
    fireEvent.change(editor, { target: { value: '  ' } })
    expect(screen.getByRole('button', { name: 'Save correction' })).toBeDisabled()
    fireEvent.change(editor, { target: { value: 'call Johnny' } })
    fireEvent.click(screen.getByRole('button', { name: 'Save correction' }))
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Edit dictation' })).toBeNull())
    fireEvent.click(screen.getByText('Original transcription'))
    await whenEnabled(screen.getByRole('button', { name: 'Use original' }))
    await waitFor(() => expect(core.callsOf('dictation_edit_history')).toHaveLength(2))
    expect(core.callsOf('dictation_edit_history')).toEqual([
      { id: 'e1', text: 'call Johnny', restore: false },
      { id: 'e1', text: null, restore: true },
    ])
    await whenEnabled(screen.getByRole('button', { name: 'Copy text' }))
    expect(await screen.findByText('Copied')).toBeInTheDocument()
    expect(core.callsOf('dictation_copy')).toEqual([{ text: 'call John' }])
  })

  test('a refused edit shows the core text', async () => {
    await mount({ entries: [entry(1)] })
    core.fail('dictation_edit_history', 'Dictation no longer exists')
    fireEvent.click(screen.getByRole('button', { name: 'Edit dictation' }))
    fireEvent.click(screen.getByRole('button', { name: 'Save correction' }))
    expect(await screen.findByText('Dictation no longer exists')).toBeInTheDocument()
  })

  test('delete, then "Undo" puts the whole entry back; the list follows the core', async () => {
    const kept = entry(1)
    const gone = entry(2, { text: 'call John', rawText: 'call Jon' })
    await mount({ entries: [kept, gone] })
    core.on('dictation_delete_history', () => {
      core.on('dictation_history', { entries: [kept], replacements: [] })
      core.fire('dictation-history-changed', null)
      return null
    })
    core.on('dictation_restore_history', () => {
      core.on('dictation_history', { entries: [kept, gone], replacements: [] })
      core.fire('dictation-history-changed', null)
      return null
    })
    fireEvent.click(within(screen.getByRole('listitem', { name: 'call John' })).getByRole('button', { name: 'Delete' }))
    expect(await screen.findByText('Dictation deleted')).toBeInTheDocument()
    await waitFor(() => expect(screen.queryByRole('listitem', { name: 'call John' })).toBeNull())
    expect(core.callsOf('dictation_delete_history')).toEqual([{ id: 'e2' }])
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }))
    expect(await screen.findByRole('listitem', { name: 'call John' })).toBeInTheDocument()
    expect(core.callsOf('dictation_restore_history')).toEqual([{ entry: gone }])
    expect(within(historyList()).getAllByRole('listitem').map((item) => item.getAttribute('aria-label'))).toEqual([
      'note 1',
      'call John',
    ])
  })

  test.each([
    ['OK', true, [{ id: null }]],
    ['Cancel', false, []],
  ])('"Clear history" answered %s', async (_button, answer, deletes) => {
    await mount({ entries: [entry(1)] })
    core.on('plugin:dialog|confirm', answer).on('dictation_delete_history', null)
    fireEvent.click(screen.getByRole('button', { name: 'Clear history' }))
    await waitFor(() => expect(core.callsOf('plugin:dialog|confirm')).toHaveLength(1))
    expect(core.callsOf('plugin:dialog|confirm')[0]).toMatchObject({
      title: 'Clear history',
      message: 'Delete all saved dictations from this computer? Your saved words will stay. This cannot be undone.',
      kind: 'warning',
    })
    await waitFor(() => expect(screen.getByRole('button', { name: 'Clear history' })).toBeEnabled())
    expect(core.callsOf('dictation_delete_history')).toEqual(deletes)
  })

  test.each([
    [true, [{ id: null }]],
    [false, []],
  ])('in a browser the browser asks, not the core, which has no one to show its box to: answered %s', async (answer, deletes) => {
    core.desktop = false
    const asked = vi.spyOn(window, 'confirm').mockReturnValue(answer)
    await mount({ entries: [entry(1)] })
    core.on('dictation_delete_history', null)
    fireEvent.click(screen.getByRole('button', { name: 'Clear history' }))
    await waitFor(() => expect(screen.getByRole('button', { name: 'Clear history' })).toBeEnabled())
    expect(asked).toHaveBeenCalledWith(
      'Clear history\n\nDelete all saved dictations from this computer? Your saved words will stay. This cannot be undone.',
    )
    expect(core.callsOf('dictation_delete_history')).toEqual(deletes)
    expect(core.callsOf('plugin:dialog|confirm')).toEqual([])
  })
})

describe('your words', () => {
  test('adds a phrase as typed, clears the form, lists learned ones and deletes', async () => {
    script()
    core.on('dictation_history', {
      entries: [],
      replacements: [{ id: 'r1', heard: 'Jon', corrected: 'John', learned: true }],
    })
    render(<DictationStudio />)
    fireEvent.click(await screen.findByRole('tab', { name: 'Your words' }))
    expect(screen.getByRole('tab', { name: 'Your words' })).toHaveAttribute('aria-selected', 'true')
    expect(await screen.findByText('Learned')).toBeInTheDocument()
    const add = screen.getByRole('button', { name: 'Add phrase' })
    const heard = screen.getByLabelText('When you say')
    const write = screen.getByLabelText('Write')
    fireEvent.change(heard, { target: { value: ' par volen ' } })
    expect(add).toBeDisabled()
    fireEvent.change(write, { target: { value: 'parvolen' } })
    core.on('dictation_save_replacement', () => later(null)).on('dictation_delete_replacement', null)
    fireEvent.click(add)
    await waitFor(() => expect(heard).toHaveValue(''))
    expect(write).toHaveValue('')
    expect(core.callsOf('dictation_save_replacement')).toEqual([{ heard: ' par volen ', corrected: 'parvolen' }])
    await whenEnabled(screen.getByRole('button', { name: 'Delete Jon' }))
    await waitFor(() => expect(core.callsOf('dictation_delete_replacement')).toEqual([{ id: 'r1' }]))
  })

  test('a refused phrase keeps what was typed and shows the core text', async () => {
    await mount()
    fireEvent.click(screen.getByRole('tab', { name: 'Your words' }))
    core.fail('dictation_save_replacement', 'Enter a short phrase and its replacement')
    fireEvent.change(screen.getByLabelText('When you say'), { target: { value: 'ä'.repeat(200) } })
    fireEvent.change(screen.getByLabelText('Write'), { target: { value: 'x' } })
    fireEvent.click(screen.getByRole('button', { name: 'Add phrase' }))
    expect(await screen.findByText('Enter a short phrase and its replacement')).toBeInTheDocument()
    expect(screen.getByLabelText('When you say')).toHaveValue('ä'.repeat(200))
  })
})

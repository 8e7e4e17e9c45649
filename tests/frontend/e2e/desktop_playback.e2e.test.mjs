// A meeting's audio played in the real executable's desktop window, whose media engine streams only from the
// shell's loopback media address. The page is read and driven through WebKit's remote inspector:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- node --test tests/frontend/e2e/desktop_playback.e2e.test.mjs
// Needs a sound server to play into (the private PulseAudio daemon of scripts/with-services).
// Screenshots: $PVLN_ARTIFACTS/desktop-meeting-playing.png, desktop-meeting-summary.png, desktop-meeting-followup.png,
// desktop-summary-pdf.png (the exported PDF's page).
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'

import { coreHome } from './core_process.mjs'
import { startLlmFake } from './llm_fake.mjs'
import { desktopEnv, startDesktopApp } from './desktop_app.mjs'
import { artifacts, until } from './e2e_setup.mjs'
import { pulseAvailable } from './recording_road_support.mjs'

const skip = pulseAvailable() || process.env.PVLN_REQUIRE_PULSEAUDIO ? false : 'needs a PulseAudio daemon (run under scripts/with-services)'

let home
let desktop

const page = (expression) => desktop.page(expression)
const text = (testId) => page(`document.querySelector('[data-testid="${testId}"]')?.textContent ?? null`).catch(() => null)
const invoke = (cmd, args = {}) => page(`window.__PARVOLEN__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`)

before(async () => {
  if (skip) return
  home = coreHome({ prefix: 'pvln-desktop-playback-' })
  // Every address the window hands to the desktop is written to the log instead of opened.
  desktop = await startDesktopApp(home, { ...desktopEnv(home), PARVOLEN_CREDENTIALS: 'memory', PARVOLEN_WEBVIEW_CONSOLE: '1', PARVOLEN_LAUNCHER: 'test' })
})

after(async () => {
  await desktop?.kill()
  if (process.exitCode && desktop) console.error(desktop.log())
  home?.remove()
})

test('Play in the desktop window shows the length of audio.mp4 and the time advances', { skip }, async () => {
  await until('the page', () => page('typeof window.__PARVOLEN__?.invoke').then((type) => type === 'function').catch(() => false), 60_000)
  await invoke('api_get_meetings').catch(() => invoke('initialize_fresh_database'))
  const folder = path.join(home.root, 'Weekly')
  fs.mkdirSync(folder)
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=12', '-ac', '1', '-c:a', 'aac', path.join(folder, 'audio.mp4')])
  await invoke('api_save_transcript', {
    meetingTitle: 'Weekly',
    transcripts: [{ id: 's0', text: 'A tone for twelve seconds.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 12, speaker: 'You' }],
    folderPath: folder,
  })

  // The notes feed loaded anew lists it; the navigation waits until the evaluation has answered.
  await page(`(setTimeout(() => location.assign('/meetings/'), 200), true)`)
  const row = `Array.from(document.querySelectorAll('[data-testid="feed-row"]')).find((r) => r.textContent.includes('Weekly'))`
  await until('the meeting in the feed', () => page(`!!${row}`).catch(() => false))
  await page(`(${row}.click(), true)`)
  const play = `document.querySelector('[role="group"][aria-label="Audio player"] button[aria-label="Play"]')`
  await until('the player', () => page(`!!${play}`).catch(() => false))
  // A real click: the window's media engine plays only after a gesture of the user.
  const box = await page(`(() => { const r = ${play}.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2 + outerHeight - innerHeight] })()`)
  const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^parvolen log$'], { encoding: 'utf8' }).trim().split('\n')[0]
  execFileSync('xdotool', ['mousemove', '--window', window, String(Math.round(box[0])), String(Math.round(box[1])), 'click', '1'])
  await until('the length of the file', async () => (await text('audio-duration')) === '0:12')
  await until('the time advancing', async () => !['0:00', null].includes(await text('audio-current')))
  assert.equal(await text('audio-duration'), '0:12')
  execFileSync('import', ['-window', window, path.join(artifacts, 'desktop-meeting-playing.png')])
})

test('the summary opens in the block editor of the desktop window and a typed key marks it unsaved', { skip }, async () => {
  await until('the page', () => page('typeof window.__PARVOLEN__?.invoke').then((type) => type === 'function').catch(() => false), 60_000)
  await invoke('api_get_meetings').catch(() => invoke('initialize_fresh_database'))
  const fake = await startLlmFake([[/summary|Discussion Highlights/i, '# Desk review\n\n## Decisions\n- Ship on **Friday**']])
  try {
    await invoke('api_save_custom_openai_config', { endpoint: fake.baseUrl, model: 'local-model' })
    await invoke('api_save_model_config', { provider: 'custom-openai', model: 'local-model', whisperModel: 'large-v3-turbo', apiKey: null, ollamaEndpoint: null })
    const { meeting_id: id } = await invoke('api_save_transcript', {
      meetingTitle: 'Desk call',
      transcripts: [{ id: 'd0', text: 'We ship on Friday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 2, speaker: 'You' }],
    })
    await invoke('api_process_transcript', {
      text: 'You: We ship on Friday.',
      model: 'custom-openai',
      modelName: 'local-model',
      meetingId: id,
      chunkSize: 40000,
      overlap: 1000,
      customPrompt: '',
      templateId: 'standard_meeting',
    })
    await until('the summary', async () => (await invoke('api_get_summary', { meetingId: id })).status === 'completed')

    await page(`(setTimeout(() => location.assign('/meeting-details/?id=${id}'), 200), true)`)
    const editor = `document.querySelector('[data-testid="summary-view"] [contenteditable="true"]')`
    await until('the block editor', () => page(`${editor}?.textContent.includes('Ship on Friday') ?? false`).catch(() => false))
    assert.equal(await page(`${editor}.querySelector('strong')?.textContent ?? null`), 'Friday')
    assert.equal(await page(`!!document.querySelector('[data-testid="unsaved-dot"]')`), false)
    // A real click at the end of the item and a real key, past the moment in which loading settles.
    await new Promise((resolve) => setTimeout(resolve, 300))
    const box = await page(
      `(() => { const r = Array.from(${editor}.querySelectorAll('p')).find((p) => p.textContent.includes('Ship on'))?.getBoundingClientRect(); return r ? [r.right - 2, r.y + r.height / 2 + outerHeight - innerHeight] : null })()`,
    )
    assert.ok(box, 'no item to click')
    const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^parvolen log$'], { encoding: 'utf8' }).trim().split('\n')[0]
    // Keys go to the window holding the input focus (there is no window manager to give it).
    execFileSync('xdotool', ['windowfocus', '--sync', window])
    // On a loaded machine a click can land while the editor still settles; it is repeated until the caret
    // stands at the end of the item, where the typed word belongs.
    const caretAtEnd = `(() => {
      const selection = getSelection()
      if (!selection?.isCollapsed || !selection.anchorNode) return false
      const item = selection.anchorNode.parentElement?.closest('p')
      if (!item?.textContent.includes('Ship on')) return false
      const rest = document.createRange()
      rest.setStart(selection.anchorNode, selection.anchorOffset)
      rest.setEnd(item, item.childNodes.length)
      return rest.toString() === ''
    })()`
    await until('the caret at the end of the item', async () => {
      execFileSync('xdotool', ['mousemove', '--window', window, String(Math.round(box[0])), String(Math.round(box[1])), 'click', '1'])
      await new Promise((resolve) => setTimeout(resolve, 300))
      return page(caretAtEnd).catch(() => false)
    })
    execFileSync('xdotool', ['type', '--delay', '50', ' soon'])
    await until('the unsaved dot', () => page(`!!document.querySelector('[data-testid="unsaved-dot"]')`).catch(() => false))
    // xdotool returns once the keys are sent; the page takes the last of them a moment later.
    await until('the typed word', () => page(`${editor}.textContent`).then((text) => /Ship on Friday soon/.test(text)).catch(() => false))
    // The window's picture follows the page a moment later.
    await new Promise((resolve) => setTimeout(resolve, 1500))
    execFileSync('import', ['-window', window, path.join(artifacts, 'desktop-meeting-summary.png')])
  } finally {
    await fake.close()
  }
})

test('a follow-up e-mail opened in the mail application goes to the desktop; the window stays on the meeting', { skip }, async () => {
  await until('the page', () => page('typeof window.__PARVOLEN__?.invoke').then((type) => type === 'function').catch(() => false), 60_000)
  await invoke('api_get_meetings').catch(() => invoke('initialize_fresh_database'))
  const email = { subject: 'Next steps: supplier & release', body: 'Hi all,\n\n- Release on Friday & offer by Monday\n\nBest' }
  const fake = await startLlmFake([[/You draft follow-up emails/, JSON.stringify(email)]])
  try {
    await invoke('api_save_custom_openai_config', { endpoint: fake.baseUrl, model: 'local-model' })
    await invoke('api_save_model_config', { provider: 'custom-openai', model: 'local-model', whisperModel: 'large-v3-turbo', apiKey: null, ollamaEndpoint: null })
    const { meeting_id: id } = await invoke('api_save_transcript', {
      meetingTitle: 'Mail call',
      transcripts: [{ id: 'm0', text: 'The offer goes out on Monday.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 2, speaker: 'You' }],
    })
    await page(`(setTimeout(() => location.assign('/meeting-details/?id=${id}'), 200), true)`)
    // The page of this meeting, not the one shown before the navigation.
    await until('the meeting', () => page(`document.querySelector('[data-testid="meeting-title"]')?.textContent === 'Mail call'`).catch(() => false))
    const mail = `document.querySelector('button[aria-label="Follow-up email"]')`
    await until('the follow-up button', () => page(`!!${mail} && !${mail}.disabled`).catch(() => false))
    await page(`(${mail}.click(), true)`)
    const subject = `document.querySelector('[role="dialog"] input')`
    await until('the draft', () => page(`${subject}?.value === ${JSON.stringify(email.subject)}`).catch(() => false))
    const open = `Array.from(document.querySelectorAll('[role="dialog"] button')).find((b) => b.textContent.includes('Open in email app'))`
    await page(`(${open}.click(), true)`)

    const launched = () => [...desktop.log().matchAll(/Recorded launch \(url\): (\S+)/g)].map((match) => match[1])
    await until('the mail address at the desktop', () => launched().some((url) => url.startsWith('mailto:')))
    assert.deepEqual(
      launched().filter((url) => url.startsWith('mailto:')),
      [`mailto:?subject=${encodeURIComponent(email.subject)}&body=${encodeURIComponent(email.body)}`],
    )
    assert.equal(await page('location.pathname'), '/meeting-details/')
    assert.equal(await page(`${subject}?.value`), email.subject)
    const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^parvolen log$'], { encoding: 'utf8' }).trim().split('\n')[0]
    // The window's picture follows the page a moment later.
    await new Promise((resolve) => setTimeout(resolve, 1500))
    execFileSync('import', ['-window', window, path.join(artifacts, 'desktop-meeting-followup.png')])
  } finally {
    await fake.close()
  }
})

// The desktop window saves through the system's save dialog, where a person types where the file goes; the core sets
// the PDF as it does for a browser page, every script shaped.
test('the summary saved as PDF from the desktop window holds its Arabic, Hindi and Thai lines', { skip }, async () => {
  await until('the page', () => page('typeof window.__PARVOLEN__?.invoke').then((type) => type === 'function').catch(() => false), 60_000)
  await invoke('api_get_meetings').catch(() => invoke('initialize_fresh_database'))
  const lines = ['تمت الموافقة على الميزانية', 'लॉन्च गुरुवार को होगा', 'ทีมหารือแผนงานไตรมาสหน้า']
  const fake = await startLlmFake([[/summary|Discussion Highlights/i, `## Summary\n${lines.map((line) => `- ${line}`).join('\n')}`]])
  try {
    await invoke('api_save_custom_openai_config', { endpoint: fake.baseUrl, model: 'local-model' })
    await invoke('api_save_model_config', { provider: 'custom-openai', model: 'local-model', whisperModel: 'large-v3-turbo', apiKey: null, ollamaEndpoint: null })
    const { meeting_id: id } = await invoke('api_save_transcript', {
      meetingTitle: 'Desk PDF',
      transcripts: [{ id: 'p0', text: 'تمت الموافقة على الميزانية.', timestamp: '00:00', audio_start_time: 0, audio_end_time: 2, speaker: 'You' }],
    })
    await invoke('api_process_transcript', { text: 'You: budget', model: 'custom-openai', modelName: 'local-model', meetingId: id, chunkSize: 40000, overlap: 1000, customPrompt: '', templateId: 'standard_meeting' })
    await until('the summary', async () => (await invoke('api_get_summary', { meetingId: id })).status === 'completed')
    await page(`(setTimeout(() => location.assign('/meeting-details/?id=${id}'), 200), true)`)
    await until('the meeting', () => page(`document.querySelector('[data-testid="meeting-title"]')?.textContent === 'Desk PDF'`).catch(() => false))
    await until('the summary shown', () => page(`document.querySelector('[data-testid="summary-view"]')?.textContent.includes(${JSON.stringify(lines[0])}) ?? false`).catch(() => false))

    const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim()
    const window = xdotool('search', '--onlyvisible', '--name', '^parvolen log$').split('\n')[0]
    xdotool('windowfocus', '--sync', window)
    const clickOn = async (selector) => {
      const box = await page(`(() => { const r = ${selector}?.getBoundingClientRect(); return r ? [r.x + r.width / 2, r.y + r.height / 2 + outerHeight - innerHeight] : null })()`)
      assert.ok(box, `nothing to click at ${selector}`)
      xdotool('mousemove', '--window', window, String(Math.round(box[0])), String(Math.round(box[1])), 'click', '1')
    }
    await clickOn(`document.querySelector('button[aria-label="Export"]')`)
    const pdfItem = `Array.from(document.querySelectorAll('[role="menuitem"]')).find((item) => item.textContent.includes('.pdf'))`
    await until('the export menu', () => page(`!!${pdfItem}`).catch(() => false))
    await clickOn(pdfItem)

    // The save dialog: the application's other visible window. Its name field holds the proposed name; a path typed
    // over it says where the file goes.
    const others = () => xdotool('search', '--onlyvisible', '--pid', String(desktop.process.pid)).split('\n').filter((w) => w && w !== window)
    await until('the save dialog', () => others().length > 0, 30_000)
    const target = path.join(home.root, 'Desk PDF.pdf')
    xdotool('windowfocus', '--sync', others()[0])
    xdotool('key', '--delay', '80', 'ctrl+a')
    xdotool('type', '--delay', '40', target)
    xdotool('key', '--delay', '80', 'Return')
    await until('the saved file', () => fs.existsSync(target) && fs.statSync(target).size > 1000, 30_000)
    const read = execFileSync('pdftotext', [target, '-'], { encoding: 'utf8' })
      .split('\n')
      .map((line) => line.replace(/[\u202a-\u202e\u200e\u200f\f]/g, '').replace(/\s+/g, ' ').trim())
    for (const line of ['Desk PDF', ...lines.map((line) => `• ${line}`)]) assert.ok(read.includes(line), `the PDF lacks ${line}:\n${read.join('\n')}`)
    execFileSync('pdftoppm', ['-png', '-r', '90', '-singlefile', target, path.join(artifacts, 'desktop-summary-pdf')])
  } finally {
    await fake.close()
  }
})

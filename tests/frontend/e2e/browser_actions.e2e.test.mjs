// What a person does in a browser against the headless core, from an empty data folder: edits a title, takes
// files out and brings files in, and signs in without a desktop to open a browser for it.
//   node --test tests/frontend/e2e/browser_actions.e2e.test.mjs   (PVLN_EXECUTABLE, PVLN_ARTIFACTS)
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { startAccountHost, startReportModel } from './account_support.mjs'
import { coreHome, startCore, startCoreIn } from './core_process.mjs'
import { artifacts, collectErrors, downloadOf, executable, launchChromium, until } from './e2e_setup.mjs'
import { startTranscriptionEndpoint } from './recording_road_support.mjs'

let browser

before(async () => {
  browser = await launchChromium()
})

after(async () => {
  await browser?.close()
})

// The update check has no network here; every other console error is a fault.
const EXPECTED = [/Failed to check for updates|Update check failed/]

async function openPage(core, route) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true })
  const page = await context.newPage()
  const errors = collectErrors(page, EXPECTED)
  await page.goto(core.url)
  await page.goto(`${core.origin}${route}`)
  return { context, page, errors }
}

async function freshCore() {
  const core = await startCore(executable)
  await core.waitForLog(/First launch detected/)
  await core.invoke('initialize_fresh_database')
  return core
}

const segment = (i, speaker, text) => ({ id: `s${i}`, text, timestamp: `00:0${i}`, audio_start_time: i, audio_end_time: i + 0.9, speaker })
const LINES = [
  segment(0, 'You', '来週の金曜日にリリースします。'),
  segment(1, 'Remote', 'Договорились, пятница подходит.'),
  segment(2, 'You', 'Die Übergabe ist am Donnerstag um 14 Uhr.'),
]

describe('a meeting without a summary', () => {
  let core
  let id

  before(async () => {
    core = await freshCore()
    ;({ meeting_id: id } = await core.invoke('api_save_transcript', { meetingTitle: 'Harbour call', transcripts: LINES, folderPath: null }))
  })

  after(async () => {
    await core?.stop()
  })

  test('a title typed on its page is stored as the edit ends and is there after a reload', async () => {
    const { context, page, errors } = await openPage(core, `/meeting-details?id=${id}`)
    const title = page.getByTestId('meeting-title')
    await title.filter({ hasText: 'Harbour call' }).click()
    const field = page.getByRole('textbox', { name: 'Meeting title' })
    await field.press('Control+a')
    await field.pressSequentially('Übergabe — 引き継ぎ 🚢', { delay: 20 })
    await field.press('Enter')
    await page.getByText('Meeting title updated successfully').waitFor()
    await page.reload()
    await title.filter({ hasText: 'Übergabe — 引き継ぎ 🚢' }).waitFor()
    assert.equal((await core.invoke('api_get_meeting_metadata', { meetingId: id })).title, 'Übergabe — 引き継ぎ 🚢')
    // Left by a click elsewhere, the edit is stored as well.
    await title.click()
    await field.press('End')
    await field.pressSequentially(' II', { delay: 20 })
    await page.getByTestId('meeting-date-line').click()
    await page.getByText('Meeting title updated successfully').last().waitFor()
    await page.reload()
    await title.filter({ hasText: 'Übergabe — 引き継ぎ 🚢 II' }).waitFor()
    assert.deepEqual(errors, [])
    await context.close()
  })
})

describe('a meeting in three languages, exported from the browser', () => {
  let core
  let id
  const SUMMARY = [
    '# Übergabe 引き継ぎ',
    '',
    '## 決定事項',
    '- 来週の金曜日にリリースします。',
    '- Договорились, пятница подходит.',
    '- Die Übergabe ist am Donnerstag um 14 Uhr.',
    '',
    '| Кто | Aufgabe |',
    '|---|---|',
    '| Анна | 会場を予約する |',
  ].join('\n')

  let model

  // The report comes from the user's own OpenAI-style endpoint, a loopback fake that writes SUMMARY.
  before(async () => {
    core = await freshCore()
    model = await startReportModel(SUMMARY)
    ;({ meeting_id: id } = await core.invoke('api_save_transcript', { meetingTitle: 'Übergabe 引き継ぎ', transcripts: LINES, folderPath: null }))
    await core.invoke('api_save_custom_openai_config', { endpoint: model.endpoint, apiKey: 'sk-local', model: 'local-model' })
    await core.invoke('api_process_transcript', {
      text: LINES.map((line) => `${line.speaker}: ${line.text}`).join('\n'),
      model: 'custom-openai',
      modelName: 'local-model',
      meetingId: id,
    })
    const deadline = Date.now() + 60_000
    while ((await core.invoke('api_get_summary', { meetingId: id })).status !== 'completed') {
      if (Date.now() > deadline) throw new Error('the report was not written within 60 s')
      await new Promise((resolve) => setTimeout(resolve, 200))
    }
  })

  after(async () => {
    await core?.stop()
    await model?.close()
  })

  test('the PDF, the Markdown and the transcript keep every script; nothing asks the core for a dialog', async () => {
    const { context, page, errors } = await openPage(core, `/meeting-details?id=${id}`)
    await page.getByTestId('meeting-title').filter({ hasText: 'Übergabe 引き継ぎ' }).waitFor()
    const exportWith = async (item) => {
      await page.getByRole('button', { name: 'Export' }).click()
      const exported = await downloadOf(page, () => page.getByRole('menuitem', { name: item }).first().click())
      await page.getByText(exported.name, { exact: true }).waitFor()
      await page.keyboard.press('Escape')
      return exported
    }

    const pdf = await exportWith(/PDF/)
    assert.equal(pdf.name, 'Übergabe 引き継ぎ.pdf')
    const text = execFileSync('pdftotext', [pdf.file, '-'], { encoding: 'utf8' })
    for (const line of ['Übergabe 引き継ぎ', '決定事項', '来週の金曜日にリリースします。', 'Договорились, пятница подходит.', 'Die Übergabe ist am Donnerstag um 14 Uhr.', 'Анна', '会場を予約する'])
      assert.ok(text.includes(line), `the PDF lacks ${line}:\n${text}`)
    assert.doesNotMatch(text, /\?\?/)
    execFileSync('pdftoppm', ['-png', '-r', '60', '-singlefile', pdf.file, path.join(artifacts, 'browser-summary-pdf-scripts')])

    // The Markdown is the editor's own writing of the report: its marks may differ, never its words.
    const markdown = fs.readFileSync((await exportWith(/Markdown/)).file, 'utf8')
    for (const line of ['決定事項', '来週の金曜日にリリースします。', 'Договорились, пятница подходит.', 'Die Übergabe ist am Donnerstag um 14 Uhr.', '会場を予約する'])
      assert.ok(markdown.includes(line), `the Markdown lacks ${line}:\n${markdown}`)

    await page.getByRole('tab', { name: /Transcript/ }).click()
    const transcript = await exportWith(/Plain Text/)
    assert.equal(transcript.name, 'Übergabe 引き継ぎ-transcript.txt')
    const lines = fs.readFileSync(transcript.file, 'utf8').split('\n')
    assert.equal(lines[0], '# Übergabe 引き継ぎ')
    assert.match(lines[2], /^- Date: /)
    assert.deepEqual(lines.slice(3, 6), ['- Duration: 0:02', '- Speakers: You, Remote', '- Segments: 3'])
    assert.deepEqual(lines.slice(-3), ['[0:00] You: 来週の金曜日にリリースします。', '[0:01] Remote: Договорились, пятница подходит.', '[0:02] You: Die Übergabe ist am Donnerstag um 14 Uhr.'])

    assert.deepEqual((await core.shell()).dialogs, [])
    assert.deepEqual(errors, [])
    await context.close()
  })
})

// Six meetings, each titled and spoken in one language, their summaries exported as PDF from the browser: the core
// shapes and orders every script, so a reader gives each line back as written, right-to-left ones in their logical
// order. Lines are compared with the reader's direction marks taken out and runs of spaces as one.
describe('meetings in six scripts, exported as PDF and Word', () => {
  const MEETINGS = {
    arabic: {
      title: 'اجتماع الفريق الأسبوعي',
      said: ['تمت الموافقة على الميزانية للربع القادم', 'سيكون الإطلاق يوم الخميس'],
      summary: ['## ملخص الاجتماع', '- تمت الموافقة على الميزانية', '- الإطلاق يوم الخميس', '', 'ناقش الفريق خطة الربع القادم'],
    },
    hebrew: {
      title: 'ישיבת צוות שבועית',
      said: ['התקציב לרבעון הבא אושר', 'ההשקה תהיה ביום חמישי'],
      summary: ['## סיכום הישיבה', '- התקציב אושר', '- ההשקה ביום חמישי', '', 'הצוות דן בתוכנית לרבעון הבא'],
    },
    hindi: {
      title: 'साप्ताहिक टीम बैठक',
      said: ['अगली तिमाही का बजट मंज़ूर हो गया', 'लॉन्च गुरुवार को होगा'],
      summary: ['## बैठक का सारांश', '- बजट मंज़ूर हुआ', '- लॉन्च गुरुवार को', '', 'टीम ने अगली तिमाही की योजना पर चर्चा की'],
    },
    thai: {
      title: 'การประชุมทีมประจำสัปดาห์',
      said: ['งบประมาณไตรมาสหน้าได้รับการอนุมัติแล้ว', 'การเปิดตัวจะเป็นวันพฤหัสบดี'],
      summary: ['## สรุปการประชุม', '- อนุมัติงบประมาณแล้ว', '- เปิดตัววันพฤหัสบดี', '', 'ทีมหารือแผนงานไตรมาสหน้า'],
    },
    japanese: {
      title: '週次チームミーティング',
      said: ['来期の予算が承認されました。', '発売は木曜日です。'],
      summary: ['## 会議の要約', '- 予算が承認された', '- 発売は木曜日', '', 'チームは来期の計画について話し合った。'],
    },
    german: {
      title: 'Wöchentliches Teamtreffen',
      said: ['Das Budget für das nächste Quartal ist genehmigt.', 'Der Start ist am Donnerstag.'],
      summary: ['## Zusammenfassung', '- Budget genehmigt: 12.000 €', '- Start am Donnerstag', '', 'Das Team besprach die Größe der Büros und Maße.'],
    },
  }
  const LANGUAGES = Object.keys(MEETINGS)
  const START = '2026-03-02T09:30:00Z'
  let core
  let model
  const ids = {}

  before(async () => {
    core = await freshCore()
    // The report model answers each meeting with the summary of the language its transcript is in.
    model = await startReportModel((body) => MEETINGS[LANGUAGES.find((language) => body.includes(MEETINGS[language].said[0]))].summary.join('\n'))
    await core.invoke('api_save_custom_openai_config', { endpoint: model.endpoint, apiKey: 'sk-local', model: 'local-model' })
    for (const language of LANGUAGES) {
      const { title, said } = MEETINGS[language]
      const lines = said.map((text, i) => segment(i, i % 2 ? 'Remote' : 'You', text))
      ;({ meeting_id: ids[language] } = await core.invoke('api_save_transcript', { meetingTitle: title, transcripts: lines, folderPath: null }))
      await core.invoke('api_set_meeting_participants', { meetingId: ids[language], participants: ['Anna', 'Ben'] })
      await core.invoke('api_process_transcript', {
        text: lines.map((line) => `${line.speaker}: ${line.text}`).join('\n'),
        model: 'custom-openai',
        modelName: 'local-model',
        meetingId: ids[language],
      })
    }
    for (const language of LANGUAGES) {
      await until(`the ${language} summary`, async () => (await core.invoke('api_get_summary', { meetingId: ids[language] })).status === 'completed', 60_000)
    }
  })

  after(async () => {
    await core?.stop()
    await model?.close()
  })

  const readLines = (file) =>
    execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' })
      .split('\n')
      .map((line) => line.replace(/[\u202a-\u202e\u200e\u200f\f]/g, '').replace(/\s+/g, ' ').trim())
      .filter(Boolean)

  for (const language of LANGUAGES) {
    test(`${language}: every line of the PDF comes back as written, and the page is drawn`, async () => {
      const { title, summary } = MEETINGS[language]
      const { context, page, errors } = await openPage(core, `/meeting-details?id=${ids[language]}`)
      await page.getByTestId('meeting-title').filter({ hasText: title }).waitFor()
      await page.getByRole('button', { name: 'Export' }).click()
      const pdf = await downloadOf(page, () => page.getByRole('menuitem', { name: /PDF/ }).click())
      assert.equal(pdf.name, `${title}.pdf`)
      await page.getByText(pdf.name, { exact: true }).waitFor()
      assert.equal(await page.getByText('Some characters have no font').count(), 0)
      const lines = readLines(pdf.file)
      const expected = [
        title,
        `• Duration: 0:01`,
        '• Participants: Anna, Ben',
        ...summary.filter(Boolean).map((line) => line.replace(/^## /, '').replace(/^- /, '• ')),
      ]
      for (const line of expected) assert.ok(lines.includes(line), `${language}: the PDF lacks the line ${line}:\n${lines.join('\n')}`)
      assert.ok(lines.some((line) => line.startsWith('• Date: ')), lines.join('\n'))
      execFileSync('pdftoppm', ['-png', '-r', '110', '-singlefile', pdf.file, path.join(artifacts, `pdf-summary-${language}`)])
      assert.deepEqual(errors, [])
      await context.close()
    })
  }

  test('the Word transcript has a heading and list items above its lines, and no Markdown marks', async () => {
    const { context, page, errors } = await openPage(core, `/meeting-details?id=${ids.arabic}`)
    await page.getByTestId('meeting-title').filter({ hasText: MEETINGS.arabic.title }).waitFor()
    await page.getByRole('tab', { name: /Transcript/ }).click()
    await page.getByRole('button', { name: 'Export' }).click()
    const word = await downloadOf(page, () => page.getByRole('menuitem', { name: /Word/ }).nth(1).click())
    assert.equal(word.name, `${MEETINGS.arabic.title}-transcript.docx`)
    const document = execFileSync('unzip', ['-p', word.file, 'word/document.xml'], { encoding: 'utf8' })
    const paragraphs = [...document.matchAll(/<w:p>(.*?)<\/w:p>|<w:p\/>/g)].map((match) => ({
      style: /<w:pStyle w:val="(\w+)"/.exec(match[1] ?? '')?.[1] ?? null,
      list: /<w:numPr>/.test(match[1] ?? ''),
      rule: /<w:pBdr>/.test(match[1] ?? ''),
      text: [...(match[1] ?? '').matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((t) => t[1]).join(''),
    }))
    assert.deepEqual(paragraphs[0], { style: 'Heading1', list: false, rule: false, text: MEETINGS.arabic.title })
    const items = paragraphs.filter((p) => p.list).map((p) => p.text.replace(/: .*/, ''))
    assert.deepEqual(items, ['Date', 'Duration', 'Participants', 'Speakers', 'Segments'])
    assert.equal(paragraphs.filter((p) => p.rule).length, 1)
    assert.deepEqual(paragraphs.slice(-2).map((p) => p.text), [`[0:00] You: ${MEETINGS.arabic.said[0]}`, `[0:01] Remote: ${MEETINGS.arabic.said[1]}`])
    assert.ok(!paragraphs.some((p) => /^(# |- |---)/.test(p.text)), JSON.stringify(paragraphs))
    assert.deepEqual(errors, [])
    await context.close()
  })

  test('a character no font draws is named before the file is downloaded, and the rest prints', async () => {
    const { context, page, errors } = await openPage(core, `/meeting-details?id=${ids.german}`)
    await page.getByTestId('meeting-title').filter({ hasText: MEETINGS.german.title }).waitFor()
    // The summary's editor holds the text: a private-use character typed into its first line is exported with it.
    const editor = page.locator('[contenteditable="true"]').first()
    await editor.click()
    await page.keyboard.press('End')
    await page.keyboard.insertText(' \uE000')
    await page.getByRole('button', { name: 'Export' }).click()
    const pdf = await downloadOf(page, () => page.getByRole('menuitem', { name: /PDF/ }).click())
    await page.getByText('Some characters have no font on this computer and print as empty boxes').waitFor()
    await page.getByText('U+E000 “\uE000”').waitFor()
    assert.ok(readLines(pdf.file).includes('• Start am Donnerstag'))
    assert.deepEqual(errors, [])
    await context.close()
  })
})

// A browser's files have no path the core can open: the page hands them over through the bridge. The core's
// temporary folder is the test's own, to see what it keeps there.
describe('files brought in from the browser', () => {
  const SENTENCE = 'The budget review moves to Thursday afternoon.'
  let endpoint
  let home
  let temp
  let core
  let work

  before(async () => {
    // One answer for each file this part imports.
    endpoint = await startTranscriptionEndpoint([SENTENCE, SENTENCE, SENTENCE, SENTENCE])
    home = coreHome({ prefix: 'pvln-upload-e2e-' })
    temp = path.join(home.root, 'tmp')
    fs.mkdirSync(temp)
    core = await startCoreIn(executable, home, 0, { TMPDIR: temp })
    await core.waitForLog(/First launch detected/)
    await core.invoke('initialize_fresh_database')
    await core.invoke('api_save_custom_transcript_config', { endpoint: endpoint.url, protocol: 'openai' })
    work = fs.mkdtempSync(path.join(home.root, 'files-'))
  })

  let stopped = false
  after(async () => {
    if (!stopped) await core?.stop()
    await endpoint?.close()
    home?.remove()
  })

  const speech = (name) => {
    const wav = path.join(work, name)
    if (!fs.existsSync(wav)) execFileSync('espeak-ng', ['-s', '150', '-w', wav, SENTENCE])
    return wav
  }
  const uploadsIn = (folder) => fs.readdirSync(folder).filter((name) => name.startsWith('pvln-uploads-'))
  const importAndOpen = async (page, title) => {
    await page.getByPlaceholder('Enter meeting title').and(page.locator(`[value="${title}"]`)).waitFor()
    await page.getByRole('button', { name: 'Import', exact: true }).click()
    await page.waitForURL(/\/meeting-details\/?\?id=meeting-[0-9a-f-]+/, { timeout: 90_000 })
    const meeting = await core.invoke('api_get_meeting', { meetingId: new URL(page.url()).searchParams.get('id') })
    assert.equal(meeting.title, title)
    assert.deepEqual(meeting.transcripts.map((t) => t.text), [SENTENCE])
  }

  test('a file dropped on the page opens the import with it; a file that is not audio is turned away', async () => {
    const { context, page, errors } = await openPage(core, '/')
    const drop = async (name, bytes) => {
      const transfer = await page.evaluateHandle(
        ({ name, data }) => {
          const transfer = new DataTransfer()
          transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name))
          return transfer
        },
        { name, data: bytes.toString('base64') },
      )
      await page.dispatchEvent('main', 'dragenter', { dataTransfer: transfer })
      await page.dispatchEvent('main', 'dragover', { dataTransfer: transfer })
      await page.getByText('Drop audio file to import').waitFor()
      await page.screenshot({ path: path.join(artifacts, 'browser-drop-overlay.png') })
      await page.dispatchEvent('main', 'drop', { dataTransfer: transfer })
    }
    await drop('Протокол.txt', Buffer.from('not a recording'))
    await page.getByText('Please drop an audio file').waitFor()
    assert.equal(new URL(page.url()).pathname, '/', 'the browser did not leave the page for the file')
    await drop('Quartalsplanung März.wav', fs.readFileSync(speech('drop.wav')))
    await page.getByText('Quartalsplanung März', { exact: true }).waitFor()
    // The core keeps the file in a folder of its own, private, while the import reads it.
    const [folder] = uploadsIn(temp)
    assert.equal(fs.statSync(path.join(temp, folder)).mode & 0o777, 0o700)
    const held = fs.readdirSync(path.join(temp, folder)).flatMap((sub) => fs.readdirSync(path.join(temp, folder, sub)))
    assert.deepEqual(held, ['Quartalsplanung März.wav'])
    await importAndOpen(page, 'Quartalsplanung März')
    assert.deepEqual((await core.shell()).dialogs, [], 'no dialog was asked of the core')
    assert.deepEqual(errors, [])
    await context.close()
  })

  // The open dialog takes a drop too, on its own box as anywhere else: the file it shows is the one dropped last.
  test('files dropped on the open import dialog take it: a WAV, then an M4A in its place', async () => {
    const { context, page, errors } = await openPage(core, '/')
    await page.getByRole('button', { name: 'More options' }).click()
    await page.getByRole('menuitem', { name: 'Import Audio' }).click()
    const dialog = page.getByRole('dialog')
    const formats = dialog.getByText('MP4, M4A, WAV, MP3, FLAC, OGG, AAC, MKV, WebM, WMA', { exact: true })
    await formats.waitFor()
    const m4a = path.join(work, 'Réunion d’équipe.m4a')
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', speech('box.wav'), '-c:a', 'aac', m4a])
    const dropOn = async (target, name, bytes) => {
      const transfer = await page.evaluateHandle(
        ({ name, data }) => {
          const transfer = new DataTransfer()
          transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name))
          return transfer
        },
        { name, data: bytes.toString('base64') },
      )
      for (const type of ['dragenter', 'dragover', 'drop']) await target.dispatchEvent(type, { dataTransfer: transfer })
    }
    await dropOn(formats.locator('..'), 'Sitzung März.wav', fs.readFileSync(speech('box.wav')))
    await page.getByPlaceholder('Enter meeting title').and(page.locator('[value="Sitzung März"]')).waitFor()
    await dropOn(dialog, 'Réunion d’équipe.m4a', fs.readFileSync(m4a))
    await importAndOpen(page, 'Réunion d’équipe')
    assert.deepEqual(errors, [])
    await context.close()
  })

  // The walk in which one meeting once stood three times in the Notes list: renamed on its page, transcribed
  // again, then the list opened from the sidebar and by going back.
  test('a meeting renamed and transcribed again is one row of the Notes list', async () => {
    const { context, page, errors } = await openPage(core, '/meetings')
    const rows = page.getByTestId('feed-row')
    await rows.first().waitFor()
    const before = await rows.count()
    await rows.filter({ hasText: 'Réunion d’équipe' }).click()
    await page.getByTestId('meeting-title').filter({ hasText: 'Réunion d’équipe' }).click()
    const field = page.getByRole('textbox', { name: 'Meeting title' })
    await field.press('Control+a')
    await field.pressSequentially('Équipe — compte rendu', { delay: 20 })
    await field.press('Enter')
    await page.getByText('Meeting title updated successfully').waitFor()
    await page.getByRole('tab', { name: /Transcript/ }).click()
    await page.getByRole('button', { name: /Enhance/ }).click()
    await page.getByRole('button', { name: 'Start Retranscription' }).click()
    await page.getByText(/Retranscription complete/).waitFor({ timeout: 60_000 })
    for (const leave of [() => page.getByRole('navigation', { name: 'Navigation' }).getByRole('button', { name: /^Notes/ }).click(), () => page.goBack()]) {
      await leave()
      await page.waitForURL(/\/meetings\/?$/)
      await rows.filter({ hasText: 'Équipe — compte rendu' }).waitFor()
      assert.equal(await rows.count(), before)
      assert.equal(await rows.filter({ hasText: 'Équipe — compte rendu' }).count(), 1)
      await rows.filter({ hasText: 'Équipe — compte rendu' }).click()
      await page.getByTestId('meeting-title').filter({ hasText: 'Équipe — compte rendu' }).waitFor()
    }
    assert.deepEqual(errors, [])
    await context.close()
  })

  // An hour in which only the first seconds are speech: the page shows the file's hour, not where the words end,
  // and the day and time of the import; the Notes list shows the same hour.
  test('an hour-long file opens as an hour, dated when it was imported, and is listed as an hour', async () => {
    const hour = path.join(work, 'Jahresrückblick.mp3')
    execFileSync('ffmpeg', [
      '-v', 'error', '-y', '-i', speech('opening.wav'), '-f', 'lavfi', '-t', '3600', '-i', 'anullsrc=r=16000:cl=mono',
      '-filter_complex', '[0:a]aresample=16000,aformat=channel_layouts=mono[s];[s][1:a]concat=n=2:v=0:a=1',
      '-b:a', '24k', hour,
    ])
    const { context, page, errors } = await openPage(core, '/')
    await page.getByRole('button', { name: 'More options' }).click()
    await page.getByRole('menuitem', { name: 'Import Audio' }).click()
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Select Audio File' }).click()])
    await chooser.setFiles(hour)
    await page.getByPlaceholder('Enter meeting title').and(page.locator('[value="Jahresrückblick"]')).waitFor()
    await page.getByRole('button', { name: 'Import', exact: true }).click()
    await page.waitForURL(/\/meeting-details\/?\?id=meeting-[0-9a-f-]+/, { timeout: 300_000 })
    const meetingId = new URL(page.url()).searchParams.get('id')
    const stored = await core.invoke('api_get_meeting_metadata', { meetingId })
    assert.ok(Math.abs(stored.duration_seconds - 3603) < 2, `stored ${stored.duration_seconds} s`)
    const meeting = await core.invoke('api_get_meeting', { meetingId })
    assert.ok(meeting.transcripts.length > 0 && meeting.transcripts.every((row) => row.audio_end_time < 10))
    const expected = await page.evaluate((created) => {
      const at = new Date(created)
      const date = at.toLocaleDateString('en', { weekday: 'short', day: 'numeric', month: 'long', year: 'numeric' })
      return `${date} · ${at.toLocaleTimeString('en', { hour: 'numeric', minute: '2-digit' })} · 1 h 0 min`
    }, stored.created_at)
    await page.getByTestId('meeting-date-line').filter({ hasText: expected }).waitFor()
    const imported = Date.parse(stored.created_at)
    assert.ok(Math.abs(Date.now() - imported) < 10 * 60_000, `dated ${stored.created_at}`)
    await page.screenshot({ path: path.join(artifacts, 'browser-import-hour.png') })

    await page.goto(`${core.origin}/meetings`)
    await page.getByTestId('feed-row').filter({ hasText: 'Jahresrückblick' }).getByText('1 h', { exact: true }).waitFor()
    assert.deepEqual(errors, [])
    await context.close()
  })

  test('"Choose folder" says that it needs the desktop window', async () => {
    const { context, page, errors } = await openPage(core, '/settings?section=general')
    const before = (await core.invoke('get_recording_preferences')).save_folder
    await page.getByRole('button', { name: 'Choose folder' }).click()
    await page.getByText('Choosing a folder needs the desktop window').waitFor()
    assert.equal((await core.invoke('get_recording_preferences')).save_folder, before)
    assert.deepEqual((await core.shell()).dialogs, [])
    assert.deepEqual(errors, [])
    await context.close()
  })

  test('the files handed over go with the core', async () => {
    stopped = true
    await core.stop()
    assert.deepEqual(uploadsIn(temp), [])
  })
})

// With its temporary folder on a 2 MiB disk of its own (a private mount, no privilege needed), the core turns
// away a file the disk cannot hold, and the dialog says so.
const privateMounts = (() => {
  try {
    execFileSync('unshare', ['-rm', 'true'], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
})()

describe('a file too big for the disk the core keeps it on', { skip: !privateMounts && 'no user namespaces here' }, () => {
  let home
  let core

  before(async () => {
    home = coreHome({ prefix: 'pvln-upload-disk-e2e-' })
    const temp = path.join(home.root, 'tmp')
    fs.mkdirSync(temp)
    const wrapper = path.join(home.root, 'on-small-disk.sh')
    fs.writeFileSync(wrapper, `#!/bin/sh\nexec unshare -rm sh -c 'mount -t tmpfs -o size=2m tmpfs "$TMPDIR" && exec "$0"' '${executable}'\n`, { mode: 0o755 })
    core = await startCoreIn(wrapper, home, 0, { TMPDIR: temp })
    await core.waitForLog(/First launch detected/)
    await core.invoke('initialize_fresh_database')
  })

  after(async () => {
    await core?.stop()
    home?.remove()
  })

  test('the dialog tells how much it needs and how much is free', async () => {
    const { context, page, errors } = await openPage(core, '/')
    await page.getByRole('button', { name: 'More options' }).click()
    await page.getByRole('menuitem', { name: 'Import Audio' }).click()
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Select Audio File' }).click()])
    await chooser.setFiles({ name: 'Jahresrückblick.wav', mimeType: 'audio/wav', buffer: Buffer.alloc(3 << 20, 1) })
    await page.getByRole('dialog').getByText(/^Not enough free space for Jahresrückblick\.wav: it needs 3\.0 MB, [\d.]+ [KM]B is free in /).waitFor()
    await page.screenshot({ path: path.join(artifacts, 'browser-upload-disk-full.png') })
    assert.deepEqual(errors, [])
    await context.close()
  })
})

// The sign-in without a desktop: the core asks for a browser that never comes (its launcher only records), so
// the page is where the user finds the address, and the way out.
describe('signing in with no browser to open', () => {
  let account
  let home
  let core

  before(async () => {
    account = await startAccountHost(executable)
    home = coreHome({ prefix: 'pvln-sign-in-e2e-' })
    core = await startCoreIn(executable, home, 0, { ...account.env, PARVOLEN_CREDENTIALS: 'memory', PARVOLEN_LAUNCHER: 'test' })
    await core.waitForLog(/First launch detected/)
    await core.invoke('initialize_fresh_database')
  })

  after(async () => {
    await core?.stop()
    home?.remove()
    await account?.close()
  })

  test('the calendar shows the address and Cancel; after Cancel its button is idle; the address signs in', async () => {
    const { context, page, errors } = await openPage(core, '/calendar')
    const banner = page.getByTestId('calendar-connect-banner')
    await banner.getByRole('button', { name: 'Sign in with parvolen' }).click()
    await banner.getByRole('button', { name: 'Waiting for sign-in…' }).waitFor()
    const address = banner.getByTestId('sign-in-address')
    await address.waitFor()
    const href = await address.getAttribute('href')
    assert.match(href, /\/realms\/parvolen\/protocol\/openid-connect\/auth\?client_id=desktop&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fcallback&/)
    await page.screenshot({ path: path.join(artifacts, 'sign-in-waiting.png') })
    await banner.getByRole('button', { name: 'Cancel' }).click()
    await banner.getByRole('button', { name: 'Sign in with parvolen' }).and(page.locator(':enabled')).waitFor()
    assert.equal(await page.getByTestId('sign-in-address').count(), 0)
    assert.equal(await page.getByText('Connection failed').count(), 0)
    await banner.getByRole('button', { name: 'Sign in with parvolen' }).click()
    // Opened by hand in this browser, the address comes back to the core's loopback callback.
    const [tab] = await Promise.all([context.waitForEvent('page'), banner.getByTestId('sign-in-address').click()])
    await tab.getByRole('heading', { name: 'Signed in to parvolen' }).waitFor()
    await until('the hand-off view', async () => (await core.shell()).webviews['parvolen-handoff'])
    await core.shell({ page: [{ label: 'parvolen-handoff', event: 'navigate', url: 'parvolen-desktop://auth/handoff?done=1' }] })
    await page.getByText('Connected to parvolen!').waitFor({ timeout: 30_000 })
    await page.getByRole('button', { name: 'Not connected' }).waitFor({ state: 'detached' })
    assert.deepEqual(errors, [])
    await context.close()
  })
})

// The desktop's own launcher on a machine without xdg-open: nothing opens a browser, and the sign-in still waits
// with the address on the page.
describe('signing in where nothing can open a browser', () => {
  let account
  let home
  let core

  before(async () => {
    account = await startAccountHost(executable)
    home = coreHome({ prefix: 'pvln-no-opener-e2e-' })
    // Every program on the PATH but the opener.
    const bin = path.join(home.root, 'bin')
    fs.mkdirSync(bin)
    for (const dir of process.env.PATH.split(':')) {
      if (!fs.existsSync(dir)) continue
      for (const name of fs.readdirSync(dir)) {
        const link = path.join(bin, name)
        if (name !== 'xdg-open' && !fs.existsSync(link)) fs.symlinkSync(path.join(dir, name), link)
      }
    }
    core = await startCoreIn(executable, home, 0, { ...account.env, PARVOLEN_CREDENTIALS: 'memory', PATH: bin })
    await core.waitForLog(/First launch detected/)
    await core.invoke('initialize_fresh_database')
  })

  after(async () => {
    await core?.stop()
    home?.remove()
    await account?.close()
  })

  test('the sign-in waits and the page shows the address to open by hand', async () => {
    const { context, page, errors } = await openPage(core, '/calendar')
    const banner = page.getByTestId('calendar-connect-banner')
    await banner.getByRole('button', { name: 'Sign in with parvolen' }).click()
    await banner.getByRole('button', { name: 'Waiting for sign-in…' }).waitFor()
    const address = banner.getByTestId('sign-in-address')
    await address.waitFor()
    assert.match(await address.getAttribute('href'), /\/protocol\/openid-connect\/auth\?client_id=desktop&/)
    await core.waitForLog(/Could not open the browser for sign-in/)
    assert.equal(await page.getByText('Connection failed').count(), 0)
    await banner.getByRole('button', { name: 'Cancel' }).click()
    await banner.getByRole('button', { name: 'Sign in with parvolen' }).and(page.locator(':enabled')).waitFor()
    assert.deepEqual(errors, [])
    await context.close()
  })
})

import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

import { describe, expect, test } from 'vitest'

import {
  htmlToMarkdown,
  parseInlineMarkdown,
  summaryDocx,
  summaryParagraphs,
  summaryPdfBlocks,
  transcriptDocx,
  transcriptParagraphs,
  type DocParagraph,
} from '@/components/meeting/exportDocuments'
import { formatTranscriptMarkdown, meetingHeadLines, withMeetingHead } from '@/lib/transcriptText'

// The document part of a written Word file, read as a reader of the format would (unzip).
function documentXml(bytes: Uint8Array): string {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-docx-'))
  try {
    fs.writeFileSync(path.join(dir, 'a.docx'), bytes)
    return execFileSync('unzip', ['-p', path.join(dir, 'a.docx'), 'word/document.xml'], { encoding: 'utf8' })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
}

const plain = (text: string) => ({ text, bold: false, italics: false })
const bold = (text: string) => ({ text, bold: true, italics: false })
const italic = (text: string) => ({ text, bold: false, italics: true })

describe('inline Markdown runs', () => {
  test.each([
    ['a bold owner before the rest', '**Owner** books the room', [bold('Owner'), plain(' books the room')]],
    ['snake_case words stay plain', 'rename user_id_field now', [plain('rename user_id_field now')]],
    ['underscore marks apart from words', 'say __loud__ and _soft_', [plain('say '), bold('loud'), plain(' and '), italic('soft')]],
    ['single asterisks and code', '*maybe* run `make`', [italic('maybe'), plain(' run '), plain('make')]],
    ['no marks: one run of the line', 'just text', [plain('just text')]],
  ])('%s', (_, line, runs) => {
    expect(parseInlineMarkdown(line)).toEqual(runs)
  })
})

// A paragraph as a reader sees it: its kind, its level and its words.
const shape = (p: DocParagraph) => [p.kind, 'level' in p ? p.level : null, 'runs' in p ? p.runs.map((r) => r.text).join('') : null]

describe('summary as Word paragraphs', () => {
  test('headings by level, bullets, numbered lines as text and tables as lines; HTML first becomes Markdown', () => {
    const paragraphs = summaryParagraphs('# Plan\r\n### Detail\n\n  - **Owner** Anna\n2. second\n| a | b |\n|---|---|')
    expect(paragraphs.map(shape)).toEqual([
      ['heading', 1, 'Plan'],
      ['heading', 3, 'Detail'],
      ['plain', null, ''],
      ['bullet', 0, 'Owner Anna'],
      ['plain', null, '2. second'],
      ['plain', null, '| a | b |'],
      ['plain', null, '|---|---|'],
    ])
    expect(summaryParagraphs('<h2>Next</h2><ul><li>Ship <b>it</b></li></ul>').map((p) => p.kind)).toEqual(['heading', 'plain', 'bullet'])
  })

  test('HTML: headings, list items, emphasis and entities', () => {
    expect(htmlToMarkdown('<p>A &amp; B</p><h1>Top <i>x</i></h1><ol><li> one </li></ol><strong>S</strong><em>e</em>&nbsp;&lt;&gt;&quot;&#39;')).toBe(
      'A & B\n\n# Top x\n\n- one\n\n**S***e* <>"\'',
    )
  })

  test('the package holds the document with heading styles, bullets and bold runs', async () => {
    const document = documentXml(await summaryDocx('# Harbour weekly\n- **Owner** Anna & Bob'))
    expect(document).toMatch(/<w:pStyle w:val="Heading1"\/>.*?<w:t xml:space="preserve">Harbour weekly<\/w:t>/)
    expect(document).toMatch(/<w:numPr>.*?<w:b\/>.*?<w:t xml:space="preserve">Owner<\/w:t>/)
    expect(document).toContain('Anna &amp; Bob')
  })

  test('an empty transcript is still a document of one empty paragraph', async () => {
    const document = documentXml(await transcriptDocx(''))
    expect(document.match(/<w:p[ >/]/g)).toHaveLength(1)
  })

  test.each([
    ['three dashes', '---', true],
    ['spaced asterisks', '* * *', true],
    ['underscores', '_____', true],
    ['indented by three', '   ---', true],
    ['indented by four is text', '    ---', false],
    ['two dashes are text', '--', false],
    ['mixed marks are text', '-*-', false],
    ['a table separator is not a rule', '|---|---|', false],
    ['a bullet of a dash stays a bullet', '- a --', false],
  ])('a rule: %s', (_, line, rule) => {
    expect(summaryParagraphs(line)[0].kind === 'rule').toBe(rule)
  })
})

// A start in the local time of the machine the tests run on, as the documents write it.
const when = new Date('2026-03-02T09:30:00Z').toLocaleString('en-US')

describe('the meeting above its documents', () => {
  const head = { title: 'Übergabe', createdAt: '2026-03-02T09:30:00Z', locale: 'en-US', durationSeconds: 3725, participants: [' Anna ', '', 'أحمد'] }

  test.each([
    ['every fact', head, [`- Date: ${when}`, '- Duration: 1:02:05', '- Participants: Anna, أحمد']],
    ['an unknown length is left out', { ...head, durationSeconds: null }, [`- Date: ${when}`, '- Participants: Anna, أحمد']],
    ['no date, no one named', { title: 'x', createdAt: 'not a date', durationSeconds: 59 }, ['- Duration: 0:59']],
  ])('%s', (_, given, lines) => {
    expect(meetingHeadLines(given)).toEqual(lines)
  })

  test('a summary file starts with the title, the facts and a rule; an untitled one with the fallback', () => {
    expect(withMeetingHead('## Plan', head, 'meeting').split('\n')).toEqual([
      '# Übergabe',
      '',
      `- Date: ${when}`,
      '- Duration: 1:02:05',
      '- Participants: Anna, أحمد',
      '',
      '---',
      '',
      '## Plan',
    ])
    expect(withMeetingHead('x', { title: '  ' }, 'meeting').split('\n').slice(0, 4)).toEqual(['# meeting', '', '', '---'])
  })

  test('the meeting\'s own length wins over the end of its last line', () => {
    const rows = [{ text: 'a', audio_start_time: 0, audio_end_time: 50 }]
    expect(formatTranscriptMarkdown(rows, { durationSeconds: 3600 })).toContain('- Duration: 1:00:00')
    expect(formatTranscriptMarkdown(rows, { durationSeconds: null })).toContain('- Duration: 0:50')
  })
})

describe('transcript as a Word document', () => {
  const transcript = formatTranscriptMarkdown(
    [
      { text: '# not a heading, said aloud', speaker: 'You', audio_start_time: 1, audio_end_time: 2 },
      { text: '- nor a list', audio_start_time: 3, audio_end_time: 4 },
      { text: '**kept** as said', speaker: 'Remote', audio_start_time: 5, audio_end_time: 6 },
    ],
    { title: 'Harbour weekly', createdAt: '2026-03-02T09:30:00Z', locale: 'en-US', durationSeconds: 3725, participants: ['Anna'] },
  )

  test('the head is a heading and a list under a rule; every line after it is a paragraph as written', () => {
    expect(transcriptParagraphs(transcript).map(shape)).toEqual([
      ['heading', 1, 'Harbour weekly'],
      ['plain', null, ''],
      ['bullet', 0, `Date: ${when}`],
      ['bullet', 0, 'Duration: 1:02:05'],
      ['bullet', 0, 'Participants: Anna'],
      ['bullet', 0, 'Speakers: You, Anna'],
      ['bullet', 0, 'Segments: 3'],
      ['plain', null, ''],
      ['rule', null, null],
      ['plain', null, '[0:01] You: # not a heading, said aloud'],
      ['plain', null, '[0:03] - nor a list'],
      ['plain', null, '[0:05] Anna: **kept** as said'],
    ])
  })

  test('a reader of the file finds a heading, list items and a bordered rule, and no Markdown marks', async () => {
    const document = documentXml(await transcriptDocx(transcript))
    expect(document).toMatch(/<w:pStyle w:val="Heading1"\/>.*?<w:t xml:space="preserve">Harbour weekly<\/w:t>/)
    expect(document.match(/<w:numPr>/g)).toHaveLength(5)
    expect(document).toMatch(/<w:pBdr><w:bottom [^>]*w:val="single"/)
    expect(document).not.toMatch(/<w:t[^>]*># Harbour|<w:t[^>]*>- Date|<w:t[^>]*>---</)
    expect(document).toContain('[0:05] Anna: **kept** as said')
  })

  test('a text without a head is all lines as written', () => {
    expect(transcriptParagraphs('# one\n\n- two').map(shape)).toEqual([
      ['plain', null, '# one'],
      ['plain', null, ''],
      ['plain', null, '- two'],
    ])
  })
})

describe('summary as PDF blocks', () => {
  const text = (words: string, size: number, bold: boolean, indent: number, after: number) => ({ kind: 'text', text: words, size, bold, indent, after })

  test.each([
    ['a heading of each level', '# One\n## Two\n###### Six', [text('One', 15, true, 0, 6), text('Two', 13, true, 0, 6), text('Six', 11.5, true, 0, 6)]],
    ['bullets and numbers indented, marks and links stripped', '- **Owner** [Anna](https://x.example)\n  * `make`\n3. Third', [
      text('•  Owner Anna', 11, false, 14, 3),
      text('•  make', 11, false, 14, 3),
      text('3.  Third', 11, false, 14, 3),
    ]],
    ['an empty line is a space; a rule is a rule', 'a\n\n---\nb', [text('a', 11, false, 0, 6), { kind: 'space', height: 6 }, { kind: 'rule' }, text('b', 11, false, 0, 6)]],
    ['a table with its header and rows; its cells stripped of marks', '| **Кто** | Aufgabe |\n|---|:--|\n| Анна | _会場_ |\nafter', [
      { kind: 'table', head: ['Кто', 'Aufgabe'], rows: [['Анна', '_会場_']] },
      text('after', 11, false, 0, 6),
    ]],
    ['a row without its separator is a line', '| a | b |', [text('| a | b |', 11, false, 0, 6)]],
    ['HTML becomes Markdown first', '<h2>Next</h2><ul><li>Ship <b>it</b></li></ul>', [
      text('Next', 13, true, 0, 6),
      { kind: 'space', height: 6 },
      text('•  Ship it', 11, false, 14, 3),
    ]],
    ['right-to-left text goes as written; the core orders it', '- مرحبا بكم\r\nשלום', [text('•  مرحبا بكم', 11, false, 14, 3), text('שלום', 11, false, 0, 6)]],
  ])('%s', (_, markdown, blocks) => {
    expect(summaryPdfBlocks(markdown, 'Title')).toEqual([text('Title', 18, true, 0, 16), ...blocks])
  })
})


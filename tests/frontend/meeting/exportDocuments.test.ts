import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

import { describe, expect, test, vi } from 'vitest'

import { htmlToMarkdown, parseInlineMarkdown, summaryDocx, summaryParagraphs, summaryPdf, transcriptDocx } from '@/components/meeting/exportDocuments'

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

describe('summary as Word paragraphs', () => {
  test('headings by level, bullets, numbered lines as text and tables as lines; HTML first becomes Markdown', () => {
    const paragraphs = summaryParagraphs('# Plan\r\n### Detail\n\n  - **Owner** Anna\n2. second\n| a | b |\n|---|---|')
    expect(paragraphs.map((p) => [p.kind, 'level' in p ? p.level : null, p.runs.map((r) => r.text).join('')])).toEqual([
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
})

// Where a reader finds the words of a written PDF: page (from 0), box in points from the top left.
function words(bytes: Uint8Array) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-pdf-'))
  try {
    fs.writeFileSync(path.join(dir, 'a.pdf'), bytes)
    const html = execFileSync('pdftotext', ['-bbox', path.join(dir, 'a.pdf'), '-'], { encoding: 'utf8' })
    return html
      .split('<page ')
      .slice(1)
      .flatMap((page, index) =>
        [...page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
          page: index,
          x: Number(m[1]),
          top: Number(m[2]),
          bottom: Number(m[3]),
          text: m[4].replace(/&amp;/g, '&'),
        })),
      )
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
}

// The font of each drawn text: the base font and size last set before it in the page content.
function fontsOf(bytes: Uint8Array) {
  const source = new TextDecoder('latin1').decode(bytes)
  const objects = new Map([...source.matchAll(/(\d+) 0 obj\s*<<([\s\S]*?)>>/g)].map((m) => [m[1], m[2]]))
  const names = new Map([...source.matchAll(/\/(F\d+) (\d+) 0 R/g)].map((m) => [m[1], /\/BaseFont \/(\S+)/.exec(objects.get(m[2]) ?? '')?.[1]]))
  let font = ''
  let size = 0
  const drawn: Array<{ font: string | undefined; size: number; text: string }> = []
  for (const m of source.matchAll(/\/(F\d+) ([\d.]+) Tf|\(((?:\\.|[^\\)])*)\) Tj/g)) {
    if (m[1]) {
      font = m[1]
      size = Number(m[2])
    } else drawn.push({ font: names.get(font), size, text: m[3] })
  }
  return drawn
}

const A4_HEIGHT = 841.89

const noFont = () => Promise.reject(new Error('no Unicode font was expected'))

// The interface's PDF font as its build makes it, from the Debian font collection.
let fontFile: Buffer | null = null
async function unicodeFont(): Promise<ArrayBuffer> {
  if (!fontFile) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pvln-font-'))
    try {
      execFileSync('node', [path.resolve(__dirname, '../../../frontend/scripts/pdfFont.mjs'), path.join(dir, 'font.ttf')])
      fontFile = fs.readFileSync(path.join(dir, 'font.ttf'))
    } finally {
      fs.rmSync(dir, { recursive: true, force: true })
    }
  }
  return fontFile.buffer.slice(fontFile.byteOffset, fontFile.byteOffset + fontFile.byteLength) as ArrayBuffer
}

// The fonts a reader finds embedded in a PDF (pdffonts).
function embeddedFonts(bytes: Uint8Array): string[] {
  const listing = execFileSync('pdffonts', ['-'], { input: bytes, encoding: 'utf8' })
  return listing
    .split('\n')
    .slice(2)
    .filter((line) => / yes /.test(line))
    .map((line) => line.split(/\s+/)[0])
}

describe('summary as PDF', () => {
  test('a long summary runs onto new pages inside the 56 pt margins, its title first and bold', async () => {
    const body = Array.from({ length: 120 }, (_, i) => `- Point ${i} with **bold** words and [a link](https://example.com)`).join('\n')
    const pdf = await summaryPdf(`## Notes\n${body}`, 'Harbour weekly', noFont)
    const all = words(pdf)
    expect(Math.max(...all.map((word) => word.page))).toBeGreaterThan(0)
    for (const word of all) {
      expect(word.top).toBeGreaterThanOrEqual(56 - 0.5)
      expect(word.bottom).toBeLessThanOrEqual(A4_HEIGHT - 56 + 0.5)
    }
    expect(all.slice(0, 2).map((word) => word.text)).toEqual(['Harbour', 'weekly'])
    expect(all[0].x).toBeCloseTo(56, 0)
    // The first line of a following page starts at the top margin, not far below it.
    expect(all.find((word) => word.page === 1)!.top).toBeLessThan(56 + 4)
    expect(all.find((word) => word.text === '\u2022')!.x).toBeCloseTo(70, 0)
    expect(all.map((word) => word.text).join(' ')).toContain('Point 0 with bold words and a link')
    expect(fontsOf(pdf)[0]).toEqual({ font: 'Helvetica-Bold', size: 18, text: 'Harbour weekly' })
  })

  test('a table is a grid with a shaded, bold header; near the bottom it starts on a new page', async () => {
    const filler = Array.from({ length: 30 }, (_, i) => `line ${i}`).join('\n')
    const pdf = await summaryPdf(`${filler}\n| **Owner** | Task |\n|---|:--|\n| Anna | Book the room |`, 'T', noFont)
    const all = words(pdf)
    expect(all.find((word) => word.text === 'Owner')?.page).toBe(1)
    expect(all.find((word) => word.text === 'room')?.page).toBe(1)
    const drawn = fontsOf(pdf)
    expect(drawn.find((op) => op.text === 'Owner')).toEqual({ font: 'Helvetica-Bold', size: 9, text: 'Owner' })
    expect(drawn.find((op) => op.text === 'Book the room')).toEqual({ font: 'Helvetica', size: 9, text: 'Book the room' })
    // The header's fill (243, 244, 246) and the grid's lines (209, 213, 219).
    const source = new TextDecoder('latin1').decode(pdf)
    expect(source).toContain('0.95 0.96 0.96 rg')
    expect(source).toContain('0.82 0.84 0.86 RG')
  })

  test('Latin-1 and the typographic marks keep the standard fonts; the Unicode font is not even loaded', async () => {
    const loader = vi.fn(unicodeFont)
    const pdf = await summaryPdf('Grüße (ok) “€” – Straße', 'Übergabe', loader)
    expect(words(pdf).map((word) => word.text).join(' ')).toBe('Übergabe Grüße (ok) “€” – Straße')
    expect(loader).not.toHaveBeenCalled()
    expect(embeddedFonts(pdf)).toEqual([])
  })

  test('Japanese, Russian, Greek, Korean and Chinese lines, title and table cells come out as written', async () => {
    const summary = [
      '## Итоги',
      '- 来週の金曜日にリリースします。',
      '- Договорились, пятница подходит.',
      'Die Übergabe ist am Donnerstag. Ελληνικά. 회의 끝. 会议结束 → 🚢',
      '| Кто | 担当 |',
      '|---|---|',
      '| Анна | 会場の予約 |',
    ].join('\n')
    const pdf = await summaryPdf(summary, 'Übergabe — 引き継ぎ', unicodeFont)
    const text = execFileSync('pdftotext', ['-', '-'], { input: pdf, encoding: 'utf8' })
    for (const line of ['Übergabe — 引き継ぎ', 'Итоги', '来週の金曜日にリリースします。', 'Договорились, пятница подходит.', 'Анна', '会場の予約'])
      expect(text).toContain(line)
    // A character the font has no glyph for is still written as "?".
    expect(text).toContain('Die Übergabe ist am Donnerstag. Ελληνικά. 회의 끝. 会议结束 → ?')
    expect(embeddedFonts(pdf)).toEqual(['PdfSans'])
  })

  test('a font that cannot be loaded fails the export instead of writing question marks', async () => {
    await expect(summaryPdf('Итоги', 'x', () => Promise.reject(new Error('The PDF font could not be loaded (HTTP 404)')))).rejects.toThrow('HTTP 404')
  })
})

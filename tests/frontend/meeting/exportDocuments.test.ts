import { describe, expect, test } from 'vitest'

import { htmlToMarkdown, parseInlineMarkdown, summaryDocx, summaryParagraphs, summaryPdf } from '@/components/meeting/exportDocuments'
import { crc32 } from '@/lib/zip'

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

  test('the package holds the document with heading styles and bold runs', () => {
    const archive = summaryDocx('# Harbour weekly\n- **Owner** Anna & Bob')
    const text = new TextDecoder().decode(archive)
    expect(text.startsWith('PK\u0003\u0004')).toBe(true)
    expect(text).toContain('[Content_Types].xml')
    expect(text).toContain('<w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t xml:space="preserve">Harbour weekly</w:t></w:r>')
    expect(text).toContain('<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Owner</w:t></w:r>')
    expect(text).toContain('Anna &amp; Bob')
  })

  test('the archive checksum is the standard CRC-32', () => {
    expect(crc32(new TextEncoder().encode('123456789'))).toBe(0xcbf43926)
  })
})

// The text operations of a written PDF: page, font size, x and y from the top.
function textOps(bytes: Uint8Array) {
  const source = Array.from(bytes, (byte) => String.fromCharCode(byte)).join('')
  const streams = [...source.matchAll(/stream\n([\s\S]*?)\nendstream/g)].map((match) => match[1])
  return streams.flatMap((stream, page) =>
    [...stream.matchAll(/\/F(\d) ([\d.]+) Tf ([\d.]+) ([\d.]+) Td \(((?:\\.|[^\\)])*)\)/g)].map((match) => ({
      page,
      bold: match[1] === '2',
      size: Number(match[2]),
      x: Number(match[3]),
      top: 841.89 - Number(match[4]),
      text: match[5],
    })),
  )
}

describe('summary as PDF', () => {
  test('a long summary runs onto new pages inside the 56 pt margins, its title first and bold', () => {
    const body = Array.from({ length: 120 }, (_, i) => `- Point ${i} with **bold** words and [a link](https://example.com)`).join('\n')
    const doc = summaryPdf(`## Notes\n${body}`, 'Harbour weekly')
    expect(doc.pageCount).toBeGreaterThan(1)
    const ops = textOps(doc.output())
    expect(ops[0]).toMatchObject({ page: 0, bold: true, size: 18, x: 56, text: 'Harbour weekly' })
    for (const op of ops) {
      expect(op.top - op.size).toBeGreaterThanOrEqual(56 - 0.01)
      expect(op.top).toBeLessThanOrEqual(841.89 - 56)
    }
    const firstOnSecond = ops.find((op) => op.page === 1)
    expect(firstOnSecond?.top).toBeCloseTo(56 + 11, 1)
    expect(ops.find((op) => op.text.startsWith('\x95  Point 0'))).toMatchObject({ x: 70, text: '\x95  Point 0 with bold words and a link' })
  })

  test('a table is a grid with a shaded, bold header; near the bottom it starts on a new page', () => {
    const filler = Array.from({ length: 30 }, (_, i) => `line ${i}`).join('\n')
    const doc = summaryPdf(`${filler}\n| **Owner** | Task |\n|---|:--|\n| Anna | Book the room |`, 'T')
    const bytes = doc.output()
    const source = Array.from(bytes, (byte) => String.fromCharCode(byte)).join('')
    expect(source).toContain('0.953 0.957 0.965 rg')
    expect(source).toContain('0.820 0.835 0.859 RG 0.5 w')
    const ops = textOps(bytes)
    const owner = ops.find((op) => op.text === 'Owner')
    expect(owner).toMatchObject({ bold: true, size: 9 })
    expect(owner?.page).toBe(1)
    expect(ops.find((op) => op.text === 'Book the room')).toMatchObject({ bold: false, size: 9, page: 1 })
  })

  test('characters the standard fonts lack become "?", brackets are escaped', () => {
    const ops = textOps(summaryPdf('Grüße (ok) → 会议', 'x').output())
    expect(ops[1].text).toBe('Gr\xfc\xdfe \\(ok\\) ? ??')
  })
})

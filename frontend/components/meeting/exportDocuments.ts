// The summary and the transcript as Word and PDF documents, made from their Markdown text. Loaded only when
// a document is exported, with its two document libraries.
import { Document, HeadingLevel, Packer, Paragraph, TextRun } from 'docx'
import { jsPDF } from 'jspdf'
import { autoTable } from 'jspdf-autotable'

export interface Run {
  text: string
  bold: boolean
  italics: boolean
}

export type DocParagraph =
  | { kind: 'plain'; runs: Run[] }
  | { kind: 'heading'; level: 1 | 2 | 3 | 4 | 5 | 6; runs: Run[] }
  | { kind: 'bullet'; level: number; runs: Run[] }

const looksLikeHtml = (text: string) => /<\/?[a-zA-Z]/.test(text)

const stripTags = (html: string) => html.replace(/<[^>]*>/g, '').trim()

export function htmlToMarkdown(html: string): string {
  return html
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/(p|div)>/gi, '\n\n')
    .replace(/<h([1-6])[^>]*>([\s\S]*?)<\/h\1>/gi, (_, level: string, inner: string) => `\n${'#'.repeat(Number(level))} ${stripTags(inner)}\n\n`)
    .replace(/<li[^>]*>([\s\S]*?)<\/li>/gi, (_, inner: string) => `- ${stripTags(inner)}\n`)
    .replace(/<\/?(ul|ol)[^>]*>/gi, '\n')
    .replace(/<(strong|b)(\s[^>]*)?>([\s\S]*?)<\/\1>/gi, (_, __, ___, inner: string) => `**${inner}**`)
    .replace(/<(em|i)(\s[^>]*)?>([\s\S]*?)<\/\1>/gi, (_, __, ___, inner: string) => `*${inner}*`)
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&')
    .replace(/\n{3,}/g, '\n\n')
    .trim()
}

// Underscore marks count only where they do not touch a letter or digit, so snake_case stays as it is.
const INLINE = /\*\*([^*]+)\*\*|(?<![A-Za-z0-9])__([^_]+)__(?![A-Za-z0-9])|\*([^*]+)\*|(?<![A-Za-z0-9])_([^_]+)_(?![A-Za-z0-9])|`([^`]+)`/g

export function parseInlineMarkdown(line: string): Run[] {
  const runs: Run[] = []
  let last = 0
  for (const match of line.matchAll(INLINE)) {
    const at = match.index ?? 0
    if (at > last) runs.push({ text: line.slice(last, at), bold: false, italics: false })
    const [, strong, strongUnderscore, em, emUnderscore, code] = match
    if (strong !== undefined || strongUnderscore !== undefined) runs.push({ text: strong ?? strongUnderscore, bold: true, italics: false })
    else if (em !== undefined || emUnderscore !== undefined) runs.push({ text: em ?? emUnderscore, bold: false, italics: true })
    else runs.push({ text: code, bold: false, italics: false })
    last = at + match[0].length
  }
  if (last < line.length) runs.push({ text: line.slice(last), bold: false, italics: false })
  return runs.length > 0 ? runs : [{ text: line, bold: false, italics: false }]
}

const lines = (text: string) => text.replace(/\r\n/g, '\n').split('\n').map((line) => line.replace(/\s+$/, ''))

export function summaryParagraphs(text: string): DocParagraph[] {
  const markdown = looksLikeHtml(text) ? htmlToMarkdown(text) : text
  return lines(markdown).map((line): DocParagraph => {
    if (line === '') return { kind: 'plain', runs: [] }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line)
    if (heading) return { kind: 'heading', level: heading[1].length as 1, runs: parseInlineMarkdown(heading[2]) }
    const bullet = /^\s*[-*+]\s+(.*)$/.exec(line)
    if (bullet) return { kind: 'bullet', level: 0, runs: parseInlineMarkdown(bullet[1]) }
    const numbered = /^\s*(\d+)\.\s+(.*)$/.exec(line)
    if (numbered) return { kind: 'plain', runs: parseInlineMarkdown(`${numbered[1]}. ${numbered[2]}`) }
    return { kind: 'plain', runs: parseInlineMarkdown(line) }
  })
}

const HEADING_LEVELS = [
  HeadingLevel.HEADING_1,
  HeadingLevel.HEADING_2,
  HeadingLevel.HEADING_3,
  HeadingLevel.HEADING_4,
  HeadingLevel.HEADING_5,
  HeadingLevel.HEADING_6,
]

function wordParagraph(paragraph: DocParagraph): Paragraph {
  // Only marks that are set are written, so a plain run inherits its paragraph style.
  const children = paragraph.runs.map((run) => new TextRun({ text: run.text, bold: run.bold || undefined, italics: run.italics || undefined }))
  if (paragraph.kind === 'heading') return new Paragraph({ children, heading: HEADING_LEVELS[paragraph.level - 1] })
  if (paragraph.kind === 'bullet') return new Paragraph({ children, bullet: { level: paragraph.level } })
  return new Paragraph({ children })
}

// One section without properties; a document without paragraphs still holds an empty one.
async function wordDocument(paragraphs: DocParagraph[]): Promise<Uint8Array> {
  const children = paragraphs.length > 0 ? paragraphs.map(wordParagraph) : [new Paragraph({})]
  const document = new Document({ sections: [{ properties: {}, children }] })
  return new Uint8Array(await Packer.toArrayBuffer(document))
}

export const summaryDocx = (text: string) => wordDocument(summaryParagraphs(text))

export const transcriptDocx = (text: string) =>
  wordDocument(lines(text).map((line): DocParagraph => ({ kind: 'plain', runs: line === '' ? [] : [{ text: line, bold: false, italics: false }] })))

// What a PDF line shows of Markdown's inline marks: only the marked text, links only their text.
export function stripInlineMarks(text: string): string {
  return text
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\*\*([^*]+)\*\*/g, '$1')
    .replace(/__([^_]+)__/g, '$1')
    .replace(/\*([^*]+)\*/g, '$1')
    .replace(/`([^`]+)`/g, '$1')
    .trim()
}

// The standard PDF fonts carry Windows-1252 only; any other character would come out as unrelated glyphs.
const WIN_ANSI_EXTRA = '€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ'
const winAnsi = (char: string) => {
  const code = char.codePointAt(0) ?? 0
  return (code >= 0x20 && code < 0x7f) || (code >= 0xa0 && code <= 0xff) || WIN_ANSI_EXTRA.includes(char)
}
const needsUnicodeFont = (text: string) => Array.from(text).some((char) => !winAnsi(char))

// The font for every other script: a TrueType file of the interface, fetched by the first export that needs
// it (it is large), then kept.
export type FontLoader = () => Promise<ArrayBuffer>
const UNICODE_FONT = 'PdfSans'
const UNICODE_FONT_FILE = 'pdf-sans.ttf'
let fetchedFont: Promise<ArrayBuffer> | null = null
export const fetchUnicodeFont: FontLoader = () => {
  fetchedFont ??= fetch(`/fonts/${UNICODE_FONT_FILE}`).then((answer) => {
    if (!answer.ok) throw new Error(`The PDF font could not be loaded (HTTP ${answer.status})`)
    return answer.arrayBuffer()
  })
  fetchedFont.catch(() => (fetchedFont = null))
  return fetchedFont
}

// The PDF library takes a font as a binary string.
function binaryString(bytes: ArrayBuffer): string {
  const view = new Uint8Array(bytes)
  let text = ''
  for (let at = 0; at < view.length; at += 0x8000) text += String.fromCharCode(...view.subarray(at, at + 0x8000))
  return text
}

const MARGIN = 56
const HEADING_SIZES = [15, 13, 11.5, 11.5, 11.5, 11.5]

const isTableRow = (line: string) => /^\s*\|.*\|\s*$/.test(line)
const isSeparator = (line: string) => line.includes('-') && line.includes('|') && /^[\s|:-]+$/.test(line)
const cellsOf = (line: string) =>
  line
    .trim()
    .replace(/^\|/, '')
    .replace(/\|$/, '')
    .split('|')
    .map((cell) => stripInlineMarks(cell.trim()))

class PdfLayout {
  readonly doc: jsPDF
  readonly pageHeight: number
  y = MARGIN
  private readonly width: number
  private readonly font: string
  // What the chosen font can draw; anything else is written as "?".
  private readonly drawable: (char: string) => boolean

  constructor(unicodeFont: ArrayBuffer | null) {
    // An embedded font makes a large stream: the file is compressed then.
    this.doc = new jsPDF({ unit: 'pt', format: 'a4', orientation: 'portrait', compress: unicodeFont !== null })
    this.pageHeight = this.doc.internal.pageSize.getHeight()
    this.width = this.doc.internal.pageSize.getWidth() - 2 * MARGIN
    this.font = 'helvetica'
    this.drawable = winAnsi
    if (unicodeFont) {
      this.doc.addFileToVFS(UNICODE_FONT_FILE, binaryString(unicodeFont))
      // One face, embedded once: bold text is drawn with an outline stroke.
      this.doc.addFont(UNICODE_FONT_FILE, UNICODE_FONT, 'normal')
      this.doc.setFont(UNICODE_FONT, 'normal')
      const glyphs = (this.doc.getFont() as unknown as { metadata: { cmap: { unicode: { codeMap: Record<number, number> } } } }).metadata.cmap.unicode
        .codeMap
      this.font = UNICODE_FONT
      this.drawable = (char) => char === ' ' || glyphs[char.codePointAt(0) ?? 0] !== undefined
    }
  }

  printable(text: string): string {
    return Array.from(text, (char) => (this.drawable(char) ? char : '?')).join('')
  }

  block(text: string, size: number, bold: boolean, indent: number, after: number): void {
    const fakeBold = bold && this.font === UNICODE_FONT
    this.doc.setFont(this.font, bold && !fakeBold ? 'bold' : 'normal')
    this.doc.setFontSize(size)
    if (fakeBold) this.doc.setLineWidth(size / 30)
    const height = size * 1.4
    for (const line of this.doc.splitTextToSize(this.printable(text), this.width - indent) as string[]) {
      if (this.y + height > this.pageHeight - MARGIN) this.newPage()
      // The cursor is the top of the line, so the first line of a page sits inside the top margin.
      this.doc.text(line, MARGIN + indent, this.y, { baseline: 'top', renderingMode: fakeBold ? 'fillThenStroke' : 'fill' })
      this.y += height
    }
    this.y += after
  }

  table(head: string[], body: string[][]): void {
    const cell = (text: string) => this.printable(text)
    autoTable(this.doc, {
      head: [head.map(cell)],
      body: body.map((row) => row.map(cell)),
      startY: this.y,
      theme: 'grid',
      // Top and bottom as for the text, so a table running onto a new page keeps the page's margins.
      margin: { top: MARGIN, right: MARGIN, bottom: MARGIN, left: MARGIN },
      styles: { font: this.font, fontSize: 9, cellPadding: 4, overflow: 'linebreak', valign: 'top', lineColor: [209, 213, 219], lineWidth: 0.5 },
      headStyles: { fillColor: [243, 244, 246], textColor: [17, 24, 39], fontStyle: this.font === UNICODE_FONT ? 'normal' : 'bold' },
    })
    this.y = (this.doc as jsPDF & { lastAutoTable: { finalY: number } }).lastAutoTable.finalY
  }

  newPage(): void {
    this.doc.addPage()
    this.y = MARGIN
  }
}

// Latin text keeps the standard fonts; a summary or title with any other script embeds the Unicode font.
export async function summaryPdf(text: string, title: string, loadFont: FontLoader = fetchUnicodeFont): Promise<Uint8Array> {
  const all = lines(looksLikeHtml(text) ? htmlToMarkdown(text) : text)
  const layout = new PdfLayout(needsUnicodeFont(title + all.join('')) ? await loadFont() : null)
  layout.block(title, 18, true, 0, 16)
  for (let i = 0; i < all.length; i++) {
    const line = all[i]
    if (isTableRow(line) && i + 1 < all.length && isSeparator(all[i + 1])) {
      const head = cellsOf(line)
      const body: string[][] = []
      i += 2
      while (i < all.length && isTableRow(all[i])) body.push(cellsOf(all[i++]))
      i--
      if (layout.y + 48 > layout.pageHeight - MARGIN) layout.newPage()
      layout.table(head, body)
      layout.y += 14
      continue
    }
    if (line === '') {
      layout.y += 6
      continue
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line)
    const bullet = /^\s*[-*+]\s+(.*)$/.exec(line)
    const numbered = /^\s*(\d+)\.\s+(.*)$/.exec(line)
    if (heading) layout.block(stripInlineMarks(heading[2]), HEADING_SIZES[heading[1].length - 1], true, 0, 6)
    else if (bullet) layout.block(`•  ${stripInlineMarks(bullet[1])}`, 11, false, 14, 3)
    else if (numbered) layout.block(`${numbered[1]}.  ${stripInlineMarks(numbered[2])}`, 11, false, 14, 3)
    else layout.block(stripInlineMarks(line), 11, false, 0, 6)
  }
  return new Uint8Array(layout.doc.output('arraybuffer'))
}

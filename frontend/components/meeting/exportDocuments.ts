// The summary and the transcript as Word and PDF documents, made from their Markdown text.
import { buildDocx, type DocParagraph, type TextRun } from '@/lib/docx'
import { PdfDocument, type Rgb } from '@/lib/pdf'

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

export function parseInlineMarkdown(line: string): TextRun[] {
  const runs: TextRun[] = []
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

export const summaryDocx = (text: string) => buildDocx(summaryParagraphs(text))

export const transcriptDocx = (text: string) =>
  buildDocx(lines(text).map((line): DocParagraph => ({ kind: 'plain', runs: line === '' ? [] : [{ text: line }] })))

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

const MARGIN = 56
const TABLE = { fontSize: 9, padding: 4, line: [209, 213, 219] as Rgb, lineWidth: 0.5, headFill: [243, 244, 246] as Rgb, headText: [17, 24, 39] as Rgb }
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
  readonly doc = new PdfDocument()
  y = MARGIN
  private readonly width = this.doc.pageWidth - 2 * MARGIN
  private readonly bottom = this.doc.pageHeight - MARGIN

  block(text: string, size: number, bold: boolean, indent: number, after: number): void {
    this.doc.setFont(bold)
    this.doc.setFontSize(size)
    this.doc.setTextColor([0, 0, 0])
    const height = size * 1.4
    for (const line of this.doc.splitTextToSize(text, this.width - indent)) {
      if (this.y + height > this.bottom) this.newPage()
      // The cursor is the line's top; the baseline sits one font size below it.
      this.doc.text(line, MARGIN + indent, this.y + size)
      this.y += height
    }
    this.y += after
  }

  // A grid table over the usable width, its header shaded and repeated on every page it runs onto.
  table(head: string[], body: string[][]): void {
    const columns = Math.max(head.length, ...body.map((row) => row.length))
    const cellWidth = this.width / columns
    const lineHeight = TABLE.fontSize * 1.15
    const drawRow = (cells: string[], header: boolean) => {
      this.doc.setFont(header)
      this.doc.setFontSize(TABLE.fontSize)
      const wrapped = Array.from({ length: columns }, (_, i) => this.doc.splitTextToSize(cells[i] ?? '', cellWidth - 2 * TABLE.padding))
      const height = Math.max(...wrapped.map((cell) => cell.length)) * lineHeight + 2 * TABLE.padding
      if (this.y + height > this.bottom) {
        this.newPage()
        if (!header) drawRow(head, true)
        this.doc.setFont(header)
        this.doc.setFontSize(TABLE.fontSize)
      }
      wrapped.forEach((cell, i) => {
        const x = MARGIN + i * cellWidth
        this.doc.rect(x, this.y, cellWidth, height, { fill: header ? TABLE.headFill : undefined, stroke: TABLE.line, lineWidth: TABLE.lineWidth })
        this.doc.setTextColor(header ? TABLE.headText : [0, 0, 0])
        cell.forEach((text, line) => this.doc.text(text, x + TABLE.padding, this.y + TABLE.padding + line * lineHeight + TABLE.fontSize))
      })
      this.y += height
    }
    drawRow(head, true)
    for (const row of body) drawRow(row, false)
  }

  newPage(): void {
    this.doc.addPage()
    this.y = MARGIN
  }
}

export function summaryPdf(text: string, title: string): PdfDocument {
  const layout = new PdfLayout()
  layout.block(title, 18, true, 0, 16)
  const all = lines(looksLikeHtml(text) ? htmlToMarkdown(text) : text)
  for (let i = 0; i < all.length; i++) {
    const line = all[i]
    if (isTableRow(line) && i + 1 < all.length && isSeparator(all[i + 1])) {
      const head = cellsOf(line)
      const body: string[][] = []
      i += 2
      while (i < all.length && isTableRow(all[i])) body.push(cellsOf(all[i++]))
      i--
      if (layout.y + 48 > layout.doc.pageHeight - MARGIN) layout.newPage()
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
  return layout.doc
}

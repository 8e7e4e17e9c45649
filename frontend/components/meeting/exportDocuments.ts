// The summary and the transcript as Word documents and as the blocks of a PDF, made from their Markdown text.
// Loaded only when a document is exported, with the Word library.
import { BorderStyle, Document, HeadingLevel, Packer, Paragraph, TextRun } from 'docx'

import type { PdfBlock } from '@/services/exportService'

export interface Run {
  text: string
  bold: boolean
  italics: boolean
}

export type DocParagraph =
  | { kind: 'plain'; runs: Run[] }
  | { kind: 'heading'; level: 1 | 2 | 3 | 4 | 5 | 6; runs: Run[] }
  | { kind: 'bullet'; level: number; runs: Run[] }
  | { kind: 'rule' }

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

// A thematic break: three or more of one of "-", "*", "_", spaces between allowed. It separates a document's
// head from its text, and prints as a line, never as the marks.
const isRule = (line: string) => /^ {0,3}([-*_])( *\1){2,} *$/.test(line)

export function summaryParagraphs(text: string): DocParagraph[] {
  const markdown = looksLikeHtml(text) ? htmlToMarkdown(text) : text
  return lines(markdown).map((line): DocParagraph => {
    if (line === '') return { kind: 'plain', runs: [] }
    if (isRule(line)) return { kind: 'rule' }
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
  if (paragraph.kind === 'rule') return new Paragraph({ border: { bottom: { style: BorderStyle.SINGLE, size: 6, color: 'D1D5DB', space: 1 } } })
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

// The transcript as the page writes it: a Markdown head (title, the meeting's facts, a rule) and then the lines as
// they were said, each a paragraph of its own that no Markdown reading changes.
export function transcriptParagraphs(text: string): DocParagraph[] {
  const all = lines(text)
  const rule = all.findIndex(isRule)
  const head = rule >= 0 ? summaryParagraphs(all.slice(0, rule + 1).join('\n')) : []
  const body = rule >= 0 ? all.slice(rule + 1) : all
  while (rule >= 0 && body.length > 0 && body[0] === '') body.shift()
  return [...head, ...body.map((line): DocParagraph => ({ kind: 'plain', runs: line === '' ? [] : [{ text: line, bold: false, italics: false }] }))]
}

export const transcriptDocx = (text: string) => wordDocument(transcriptParagraphs(text))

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

const text = (words: string, size: number, bold: boolean, indent: number, after: number): PdfBlock => ({ kind: 'text', text: words, size, bold, indent, after })

// The summary as the core sets it on pages (api_render_pdf): the title, then each line by its Markdown kind with
// the sizes and spaces of the export's layout; tables become grids.
export function summaryPdfBlocks(markdown: string, title: string): PdfBlock[] {
  const all = lines(looksLikeHtml(markdown) ? htmlToMarkdown(markdown) : markdown)
  const blocks: PdfBlock[] = [text(title, 18, true, 0, 16)]
  for (let i = 0; i < all.length; i++) {
    const line = all[i]
    if (isTableRow(line) && i + 1 < all.length && isSeparator(all[i + 1])) {
      const head = cellsOf(line)
      const rows: string[][] = []
      i += 2
      while (i < all.length && isTableRow(all[i])) rows.push(cellsOf(all[i++]))
      i--
      blocks.push({ kind: 'table', head, rows })
      continue
    }
    if (line === '') {
      blocks.push({ kind: 'space', height: 6 })
      continue
    }
    if (isRule(line)) {
      blocks.push({ kind: 'rule' })
      continue
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line)
    const bullet = /^\s*[-*+]\s+(.*)$/.exec(line)
    const numbered = /^\s*(\d+)\.\s+(.*)$/.exec(line)
    if (heading) blocks.push(text(stripInlineMarks(heading[2]), HEADING_SIZES[heading[1].length - 1], true, 0, 6))
    else if (bullet) blocks.push(text(`•  ${stripInlineMarks(bullet[1])}`, 11, false, 14, 3))
    else if (numbered) blocks.push(text(`${numbered[1]}.  ${stripInlineMarks(numbered[2])}`, 11, false, 14, 3))
    else blocks.push(text(stripInlineMarks(line), 11, false, 0, 6))
  }
  return blocks
}

import { toast } from 'sonner'

import i18n from '@/i18n'
import { copyTextToClipboard } from '@/lib/clipboard'
import { meetingHeadLines, withMeetingHead, type MeetingHead } from '@/lib/transcriptText'
import { messageOf } from '@/lib/utils'
import { exportService, type FileFilter, type RenderedPdf } from '@/services/exportService'

// The document libraries are large; they load with the first Word or PDF export.
const documents = () => import('./exportDocuments')

const t = (key: string, fallback: string) => i18n.t(key, fallback)

// A file name from a title: the characters file systems refuse become spaces; nothing left is "export".
export function sanitizeExportName(name: string): string {
  const cleaned = name
    .replace(/[\\/:*?"<>|]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
  return cleaned || 'export'
}

// File systems take names of at most 255 bytes; a dialog or a write with a longer one fails.
const MAX_NAME_BYTES = 255
const encoder = new TextEncoder()
const bytesOf = (text: string) => encoder.encode(text).length

// `stem` + `suffix`, the stem cut to fit 255 bytes between two characters as a reader sees them, so an
// accented letter or an emoji family is never split.
function fitName(stem: string, suffix: string): string {
  const room = MAX_NAME_BYTES - bytesOf(suffix)
  if (bytesOf(stem) <= room) return stem + suffix
  const pieces =
    typeof Intl.Segmenter === 'function'
      ? Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(stem), (part) => part.segment)
      : Array.from(stem)
  let kept = ''
  let used = 0
  for (const piece of pieces) {
    used += bytesOf(piece)
    if (used > room) break
    kept += piece
  }
  return (kept.trimEnd() || 'export') + suffix
}

export function withExtension(name: string, extension: string): string {
  const base = sanitizeExportName(name)
  const dotted = `.${extension}`
  return base.toLowerCase().endsWith(dotted.toLowerCase())
    ? fitName(base.slice(0, -dotted.length), base.slice(-dotted.length))
    : fitName(base, dotted)
}

function nothingToExport(text: string | null | undefined): boolean {
  if (text && text.trim()) return false
  toast.error(t('export.nothingToExport', 'Nothing to export'))
  return true
}

// The saved file's path, or in a browser the name it was downloaded under.
export async function exportBytes(bytes: Uint8Array, fileName: string, filters: FileFilter[]): Promise<string | null> {
  try {
    if (!exportService.savesByDialog()) {
      exportService.download(bytes, fileName)
      toast.success(t('export.fileSaved', 'File saved'), { description: fileName })
      return fileName
    }
    const path = await exportService.chooseSavePath(fileName, filters)
    if (!path) return null
    await exportService.writeFile(path, bytes)
    toast.success(t('export.fileSaved', 'File saved'), { description: path.split(/[\\/]/).pop() })
    return path
  } catch (reason) {
    toast.error(t('export.exportFailed', 'Export failed'), { description: messageOf(reason) || 'Unknown error' })
    return null
  }
}

export async function exportText(text: string, fileName: string, filters: FileFilter[]): Promise<string | null> {
  if (nothingToExport(text)) return null
  return exportBytes(new TextEncoder().encode(text), fileName, filters)
}

export const exportMarkdown = (text: string, base: string) =>
  exportText(text, withExtension(base, 'md'), [
    { name: 'Markdown', extensions: ['md'] },
    { name: 'Text', extensions: ['txt'] },
  ])

export const exportPlainText = (text: string, base: string) => exportText(text, withExtension(base, 'txt'), [{ name: 'Text', extensions: ['txt'] }])

const WORD_FILTER = [{ name: 'Word Document', extensions: ['docx'] }]

// Building a document can fail on text it cannot hold; that shows like a failed write.
async function exportBuilt(text: string, fileName: string, filters: FileFilter[], build: () => Promise<Uint8Array>): Promise<string | null> {
  if (nothingToExport(text)) return null
  let bytes: Uint8Array
  try {
    bytes = await build()
  } catch (reason) {
    toast.error(t('export.exportFailed', 'Export failed'), { description: messageOf(reason) || 'Unknown error' })
    return null
  }
  return exportBytes(bytes, fileName, filters)
}

// A summary file reads as a document of its own: the meeting's title and facts above the summary.
const withHead = (text: string, head?: MeetingHead) => (head ? withMeetingHead(text, head, t('exportMenu.defaultName', 'meeting')) : text)

export const exportSummaryMarkdown = (text: string, base: string, head?: MeetingHead) =>
  nothingToExport(text) ? Promise.resolve(null) : exportMarkdown(withHead(text, head), base)

export const exportSummaryWord = (text: string, base: string, head?: MeetingHead) =>
  exportBuilt(text, withExtension(base, 'docx'), WORD_FILTER, async () => (await documents()).summaryDocx(withHead(text, head)))

export const exportTranscriptWord = (text: string, base: string) =>
  exportBuilt(text, withExtension(base, 'docx'), WORD_FILTER, async () => (await documents()).transcriptDocx(text))

// "U+E000 “”": the character and its number, which names it where the screen has no font for it either.
const named = (characters: string[]) =>
  characters.map((character) => `U+${character.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')} “${character}”`).join(', ')

// The PDF's title is the file's name; the meeting's facts follow it. Characters no font draws are named before
// the file is saved.
export async function exportSummaryPdf(text: string, base: string, head?: MeetingHead): Promise<boolean> {
  if (nothingToExport(text)) return false
  const title = sanitizeExportName(base.replace(/\.pdf$/i, ''))
  const facts = head ? meetingHeadLines(head) : []
  const body = facts.length > 0 ? [...facts, '', '---', '', text].join('\n') : text
  let rendered: RenderedPdf
  try {
    rendered = await exportService.renderPdf((await documents()).summaryPdfBlocks(body, title))
  } catch (reason) {
    toast.error(t('export.exportFailed', 'Export failed'), { description: messageOf(reason) || 'Unknown error' })
    return false
  }
  if (rendered.unprintable.length > 0)
    toast.warning(t('export.unprintable', 'Some characters have no font on this computer and print as empty boxes'), {
      description: named(rendered.unprintable),
    })
  const saved = await exportBytes(rendered.pdf, fitName(title, '.pdf'), [{ name: 'PDF Document', extensions: ['pdf'] }])
  return saved !== null
}

export async function copyWithToast(text: string): Promise<boolean> {
  if (nothingToExport(text)) return false
  const copied = await copyTextToClipboard(text)
  if (copied) toast.success(t('export.copiedToClipboard', 'Copied to clipboard'))
  else toast.error(t('export.copyFailed', 'Copy failed'))
  return copied
}

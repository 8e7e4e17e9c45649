// The font of PDF exports whose text the standard PDF fonts cannot show (Cyrillic, Greek, CJK …): the first
// face of Debian's WenQuanYi Micro Hei collection, written out as a TrueType file of its own, since the PDF
// library reads single fonts only. Run before the interface is built (or with a target path as its argument);
// the export loads it when it needs it.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const SOURCE = process.env.PVLN_PDF_FONT_SOURCE ?? '/usr/share/fonts/truetype/wqy/wqy-microhei.ttc'
const TARGET = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'public', 'fonts', 'pdf-sans.ttf')

const align4 = (n) => (n + 3) & ~3

function checksum(bytes) {
  const padded = Buffer.alloc(align4(bytes.length))
  bytes.copy(padded)
  let sum = 0
  for (let i = 0; i < padded.length; i += 4) sum = (sum + padded.readUInt32BE(i)) >>> 0
  return sum
}

// One face of a collection as a standalone sfnt: its tables copied in order, the offsets and the head
// table's checksum adjustment made anew.
export function faceOfCollection(collection, index = 0) {
  if (collection.toString('latin1', 0, 4) !== 'ttcf') throw new Error('not a TrueType collection')
  const faces = collection.readUInt32BE(8)
  if (index >= faces) throw new Error(`the collection has ${faces} faces`)
  const start = collection.readUInt32BE(12 + 4 * index)
  const count = collection.readUInt16BE(start + 4)
  const tables = Array.from({ length: count }, (_, i) => {
    const at = start + 12 + 16 * i
    const offset = collection.readUInt32BE(at + 8)
    const length = collection.readUInt32BE(at + 12)
    return { tag: collection.toString('latin1', at, at + 4), data: Buffer.from(collection.subarray(offset, offset + length)) }
  })
  const header = Buffer.alloc(12 + 16 * count)
  collection.copy(header, 0, start, start + 12)
  let offset = header.length
  const head = tables.find((table) => table.tag === 'head')
  if (head) head.data.writeUInt32BE(0, 8)
  tables.forEach((table, i) => {
    const at = 12 + 16 * i
    header.write(table.tag, at, 'latin1')
    header.writeUInt32BE(checksum(table.data), at + 4)
    header.writeUInt32BE(offset, at + 8)
    header.writeUInt32BE(table.data.length, at + 12)
    offset += align4(table.data.length)
  })
  const font = Buffer.concat([header, ...tables.map((table) => Buffer.concat([table.data, Buffer.alloc(align4(table.data.length) - table.data.length)]))])
  if (head) font.writeUInt32BE((0xb1b0afba - checksum(font)) >>> 0, header.readUInt32BE(12 + 16 * tables.indexOf(head) + 8) + 8)
  return font
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (!fs.existsSync(SOURCE)) {
    console.error(`${SOURCE} is missing: install fonts-wqy-microhei (scripts/install-deps)`)
    process.exit(1)
  }
  const target = process.argv[2] ?? TARGET
  fs.mkdirSync(path.dirname(target), { recursive: true })
  fs.writeFileSync(target, faceOfCollection(fs.readFileSync(SOURCE)))
}

// A small PDF writer: A4 pages in points, text in the standard Helvetica faces (no embedded fonts),
// filled and stroked rectangles. Coordinates run from the top left, as the layout code thinks of them.

export const A4 = { width: 595.28, height: 841.89 }

// Advance widths (1/1000 em) of the printable ASCII characters, space to tilde.
const HELVETICA = [
  278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584,
  584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667,
  667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278, 556,
  500, 722, 500, 500, 500, 334, 260, 334, 584,
]
const HELVETICA_BOLD = [
  278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584,
  584, 584, 611, 975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667,
  667, 611, 333, 278, 333, 584, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611, 611, 611, 389, 556, 333, 611,
  556, 778, 556, 556, 500, 389, 280, 389, 584,
]

// The characters of Windows-1252 above Latin-1's range that the standard fonts carry.
const WIN_ANSI_EXTRA: Record<string, number> = {
  '€': 0x80, '‚': 0x82, '„': 0x84, '…': 0x85, '‘': 0x91, '’': 0x92, '“': 0x93, '”': 0x94, '•': 0x95, '–': 0x96, '—': 0x97, '™': 0x99,
}
const EXTRA_WIDTHS: Record<number, number> = { 0x85: 1000, 0x91: 222, 0x92: 222, 0x93: 333, 0x94: 333, 0x95: 350, 0x96: 556, 0x97: 1000 }

// A character as one byte of the fonts' encoding; what they cannot show becomes "?".
function encodeChar(char: string): number {
  const code = char.codePointAt(0) ?? 63
  if (code >= 0x20 && code < 0x7f) return code
  if (code >= 0xa0 && code <= 0xff) return code
  return WIN_ANSI_EXTRA[char] ?? 63
}

function charWidth(byte: number, bold: boolean): number {
  if (byte >= 0x20 && byte < 0x7f) return (bold ? HELVETICA_BOLD : HELVETICA)[byte - 0x20]
  return EXTRA_WIDTHS[byte] ?? 556
}

export type Rgb = [number, number, number]

const colour = ([r, g, b]: Rgb) => [r, g, b].map((value) => (value / 255).toFixed(3)).join(' ')
const num = (value: number) => (Math.round(value * 100) / 100).toString()

export class PdfDocument {
  readonly pageWidth = A4.width
  readonly pageHeight = A4.height
  private pages: string[][] = [[]]
  private bold = false
  private size = 11
  private textColour: Rgb = [0, 0, 0]

  get pageCount(): number {
    return this.pages.length
  }

  addPage(): void {
    this.pages.push([])
  }

  setFont(bold: boolean): void {
    this.bold = bold
  }

  setFontSize(size: number): void {
    this.size = size
  }

  setTextColor(rgb: Rgb): void {
    this.textColour = rgb
  }

  textWidth(text: string, size = this.size, bold = this.bold): number {
    let units = 0
    for (const char of text) units += charWidth(encodeChar(char), bold)
    return (units * size) / 1000
  }

  // Words wrapped to a width; a word longer than the width is cut where it no longer fits.
  splitTextToSize(text: string, width: number): string[] {
    const lines: string[] = []
    for (const paragraph of text.split('\n')) {
      let line = ''
      for (const word of paragraph.split(' ')) {
        const candidate = line ? `${line} ${word}` : word
        if (this.textWidth(candidate) <= width) {
          line = candidate
          continue
        }
        if (line) lines.push(line)
        line = ''
        let rest = word
        while (this.textWidth(rest) > width && rest.length > 1) {
          let cut = rest.length - 1
          while (cut > 1 && this.textWidth(rest.slice(0, cut)) > width) cut--
          lines.push(rest.slice(0, cut))
          rest = rest.slice(cut)
        }
        line = rest
      }
      lines.push(line)
    }
    return lines
  }

  // Text with its baseline at y.
  text(text: string, x: number, y: number): void {
    let bytes = ''
    for (const char of text) {
      const byte = encodeChar(char)
      const escaped = byte === 0x28 || byte === 0x29 || byte === 0x5c ? `\\${String.fromCharCode(byte)}` : String.fromCharCode(byte)
      bytes += escaped
    }
    this.current().push(
      `BT ${colour(this.textColour)} rg /${this.bold ? 'F2' : 'F1'} ${num(this.size)} Tf ${num(x)} ${num(this.pageHeight - y)} Td (${bytes}) Tj ET`,
    )
  }

  rect(x: number, y: number, width: number, height: number, { fill, stroke, lineWidth = 1 }: { fill?: Rgb; stroke?: Rgb; lineWidth?: number }): void {
    const box = `${num(x)} ${num(this.pageHeight - y - height)} ${num(width)} ${num(height)} re`
    if (fill) this.current().push(`${colour(fill)} rg ${box} f`)
    if (stroke) this.current().push(`${colour(stroke)} RG ${num(lineWidth)} w ${box} S`)
  }

  output(): Uint8Array {
    const objects: string[] = []
    const add = (body: string) => objects.push(body)
    add('<< /Type /Catalog /Pages 2 0 R >>')
    const firstPage = 5
    const kids = this.pages.map((_, i) => `${firstPage + i * 2} 0 R`).join(' ')
    add(`<< /Type /Pages /Kids [${kids}] /Count ${this.pages.length} >>`)
    add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>')
    add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>')
    this.pages.forEach((operations, i) => {
      add(
        `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${num(this.pageWidth)} ${num(this.pageHeight)}] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents ${firstPage + i * 2 + 1} 0 R >>`,
      )
      const stream = operations.join('\n')
      add(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`)
    })
    // Every character is one byte below 256, so the text's length is its length in bytes.
    let out = '%PDF-1.4\n%\u00e2\u00e3\u00cf\u00d3\n'
    const offsets: number[] = []
    objects.forEach((body, i) => {
      offsets.push(out.length)
      out += `${i + 1} 0 obj\n${body}\nendobj\n`
    })
    const xref = out.length
    out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
    for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`
    out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
    const bytes = new Uint8Array(out.length)
    for (let i = 0; i < out.length; i++) bytes[i] = out.charCodeAt(i)
    return bytes
  }

  private current(): string[] {
    return this.pages[this.pages.length - 1]
  }
}

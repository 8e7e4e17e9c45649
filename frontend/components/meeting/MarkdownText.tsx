'use client'

import { Fragment, type ReactNode } from 'react'

// Inline Markdown: **bold**, *italic* and `code`. Underscores stay as written, so snake_case names are not
// taken for emphasis.
type LinkHandler = (url: string) => void

// Only web addresses are links; anything else (javascript:, file:, relative paths) stays plain text.
const webAddress = (url: string) => /^https?:\/\//i.test(url)

function inline(text: string, onLink?: LinkHandler): ReactNode[] {
  const parts: ReactNode[] = []
  const pattern = /(\[[^\]]+\]\([^)\s]+\)|\*\*[^*]+\*\*|\*[^*\s][^*]*\*|`[^`]+`)/g
  let last = 0
  for (const match of text.matchAll(pattern)) {
    const at = match.index ?? 0
    if (at > last) parts.push(text.slice(last, at))
    const token = match[0]
    const link = /^\[([^\]]+)\]\(([^)\s]+)\)$/.exec(token)
    if (link) {
      const [, label, url] = link
      parts.push(
        webAddress(url) && onLink ? (
          <a
            key={at}
            href={url}
            className="text-primary underline underline-offset-2"
            onClick={(event) => {
              event.preventDefault()
              onLink(url)
            }}
          >
            {label}
          </a>
        ) : (
          <span key={at}>{label}</span>
        ),
      )
    } else if (token.startsWith('**')) parts.push(<strong key={at}>{token.slice(2, -2)}</strong>)
    else if (token.startsWith('`')) parts.push(<code key={at} className="rounded bg-muted px-1">{token.slice(1, -1)}</code>)
    else parts.push(<em key={at}>{token.slice(1, -1)}</em>)
    last = at + token.length
  }
  if (last < text.length) parts.push(text.slice(last))
  return parts
}

// The Markdown of a summary as the page shows it: headings, lists, tables as text rows, paragraphs. Raw HTML
// is shown as text, never interpreted.
export function MarkdownText({ markdown, onLink }: { markdown: string; onLink?: LinkHandler }) {
  const blocks: ReactNode[] = []
  let list: string[] = []
  let ordered = false
  const flush = (key: number) => {
    if (list.length === 0) return
    const items = list.map((item, i) => <li key={i}>{inline(item, onLink)}</li>)
    blocks.push(ordered ? <ol key={`l${key}`} className="ml-5 list-decimal space-y-1">{items}</ol> : <ul key={`l${key}`} className="ml-5 list-disc space-y-1">{items}</ul>)
    list = []
  }
  markdown.split('\n').forEach((raw, index) => {
    const line = raw.trimEnd()
    const bullet = /^\s*[-*+]\s+(.*)$/.exec(line)
    const numbered = /^\s*\d+[.)]\s+(.*)$/.exec(line)
    if (bullet || numbered) {
      if (list.length > 0 && ordered !== !!numbered) flush(index)
      ordered = !!numbered
      list.push((bullet ?? numbered)![1].replace(/^\[( |x)\]\s*/i, (box) => (box.includes('x') || box.includes('X') ? '☑ ' : '☐ ')))
      return
    }
    flush(index)
    const heading = /^(#{1,6})\s+(.*)$/.exec(line)
    if (heading) {
      const level = heading[1].length
      const className = level === 1 ? 'text-xl font-semibold' : level === 2 ? 'text-lg font-semibold' : 'font-semibold'
      blocks.push(
        <p key={index} role="heading" aria-level={level} className={className}>
          {inline(heading[2], onLink)}
        </p>,
      )
    } else if (/^>\s?/.test(line)) {
      blocks.push(
        <blockquote key={index} className="border-l-2 pl-3 text-muted-foreground">
          {inline(line.replace(/^>\s?/, ''), onLink)}
        </blockquote>,
      )
    } else if (/^\s*(---+|\*\*\*+)\s*$/.test(line)) blocks.push(<hr key={index} />)
    else if (/^\s*\|?\s*:?-{3,}/.test(line) && line.includes('|')) return
    else if (line.trim()) blocks.push(<p key={index}>{inline(line.replace(/^\s*\|\s*|\s*\|\s*$/g, '').split(/\s*\|\s*/).join(' · '), onLink)}</p>)
  })
  flush(-1)
  return <div className="space-y-2 text-sm leading-relaxed">{blocks.map((block, i) => <Fragment key={i}>{block}</Fragment>)}</div>
}

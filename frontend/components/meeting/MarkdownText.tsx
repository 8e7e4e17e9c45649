'use client'

import Markdown, { type Components } from 'react-markdown'
import remarkGfm from 'remark-gfm'

type LinkHandler = (url: string) => void

// Only web addresses are links; anything else (javascript:, file:, relative paths) stays plain text.
const webAddress = (url: string | undefined): url is string => !!url && /^https?:\/\//i.test(url)

// A model's answer as Markdown, styled small. Raw HTML in it is never interpreted (react-markdown escapes it),
// and a link is handed to `onLink` instead of being followed by the window.
function components(onLink?: LinkHandler): Components {
  return {
    a: ({ href, children }) =>
      webAddress(href) && onLink ? (
        <a
          href={href}
          className="text-primary underline underline-offset-2"
          onClick={(event) => {
            event.preventDefault()
            onLink(href)
          }}
        >
          {children}
        </a>
      ) : (
        <span>{children}</span>
      ),
    h1: ({ children }) => <h3 className="text-base font-semibold">{children}</h3>,
    h2: ({ children }) => <h4 className="text-sm font-semibold">{children}</h4>,
    h3: ({ children }) => <h5 className="text-sm font-semibold">{children}</h5>,
    h4: ({ children }) => <h6 className="text-sm font-medium">{children}</h6>,
    h5: ({ children }) => <h6 className="text-sm font-medium">{children}</h6>,
    h6: ({ children }) => <h6 className="text-sm font-medium">{children}</h6>,
    ul: ({ children }) => <ul className="ml-5 list-disc space-y-1">{children}</ul>,
    ol: ({ children }) => <ol className="ml-5 list-decimal space-y-1">{children}</ol>,
    strong: ({ children }) => <strong className="font-semibold">{children}</strong>,
    blockquote: ({ children }) => <blockquote className="border-l-2 pl-3 text-muted-foreground">{children}</blockquote>,
    code: ({ children }) => <code className="rounded bg-muted px-1 text-[0.85em]">{children}</code>,
    pre: ({ children }) => <pre className="overflow-x-auto rounded bg-muted p-2 text-xs">{children}</pre>,
    table: ({ children }) => <table className="w-full border-collapse text-xs">{children}</table>,
    th: ({ children }) => <th className="border px-2 py-1 text-left font-semibold">{children}</th>,
    td: ({ children }) => <td className="border px-2 py-1 align-top">{children}</td>,
    img: ({ alt }) => <span>{alt}</span>,
  }
}

export function MarkdownText({ markdown, onLink }: { markdown: string; onLink?: LinkHandler }) {
  return (
    <div className="space-y-2 text-sm leading-relaxed">
      <Markdown remarkPlugins={[remarkGfm]} components={components(onLink)}>
        {markdown}
      </Markdown>
    </div>
  )
}

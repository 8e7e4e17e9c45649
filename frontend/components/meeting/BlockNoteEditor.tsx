'use client'

// The block editor library touches the document as soon as it loads: this module is only ever imported
// on demand in the browser (see BlockNoteSummaryView), never while the static pages are exported.
import '@blocknote/mantine/style.css'

import { BlockNoteEditor as Editor, type Block, type PartialBlock } from '@blocknote/core'
import { de, en } from '@blocknote/core/locales'
import { BlockNoteView } from '@blocknote/mantine'
import { useEffect, useRef, useState } from 'react'

import i18n from '@/i18n'

export type SummaryBlocks = Block[]

// What the summary view needs of an editor: its document and the library's Markdown conversion.
export interface BlockConverter {
  document: () => SummaryBlocks
  toMarkdown: (blocks: SummaryBlocks) => string
}

interface EditorProps {
  onChange: (blocks: SummaryBlocks) => void
  editable: boolean
  theme: 'light' | 'dark'
  onReady: (converter: BlockConverter) => void
  // Called once the editor shows its content; changes before this are the editor's own.
  onLoaded: () => void
}

// The editor's own texts (placeholders, menus) in the interface's language, when it is made.
const editorTexts = () => ({ dictionary: i18n.language?.startsWith('de') ? de : en })

function converterOf(editor: Editor): BlockConverter {
  return {
    document: () => editor.document as SummaryBlocks,
    toMarkdown: (blocks) => editor.blocksToMarkdownLossy(blocks as PartialBlock[]),
  }
}

function useLatest<T>(value: T) {
  const ref = useRef(value)
  ref.current = value
  return ref
}

function SummaryEditorView({ editor, editable, theme, onChange }: { editor: Editor } & Pick<EditorProps, 'editable' | 'theme' | 'onChange'>) {
  return (
    <BlockNoteView
      editor={editor}
      editable={editable}
      theme={theme}
      className="summary-block-editor"
      data-testid="summary-editor"
      onChange={() => onChange(editor.document as SummaryBlocks)}
    />
  )
}

// The Markdown form: an empty editor whose document becomes the parsed Markdown each time it changes.
export function MarkdownBlockEditor({ markdown, ...props }: EditorProps & { markdown: string }) {
  const [editor] = useState(() => Editor.create(editorTexts()))
  const latest = useLatest(props)
  // The editor reports its own replacement of the document as a change; that is no edit.
  const replacing = useRef(false)

  useEffect(() => latest.current.onReady(converterOf(editor)), [editor, latest])

  useEffect(() => {
    replacing.current = true
    try {
      const blocks = editor.tryParseMarkdownToBlocks(markdown)
      editor.replaceBlocks(editor.document, blocks.length > 0 ? blocks : [{ type: 'paragraph' }])
    } catch (reason) {
      console.error('[BlockNoteSummaryView] Failed to parse the summary Markdown:', reason)
    } finally {
      replacing.current = false
    }
    latest.current.onLoaded()
  }, [editor, markdown, latest])

  return (
    <SummaryEditorView
      editor={editor}
      editable={props.editable}
      theme={props.theme}
      onChange={(blocks) => !replacing.current && latest.current.onChange(blocks)}
    />
  )
}

// The block form: the stored document as the editor's first content.
export function BlockNoteEditor({ initialBlocks, fallbackMarkdown, ...props }: EditorProps & { initialBlocks: unknown[]; fallbackMarkdown?: string }) {
  // The initial blocks count only when the editor is made; later ones come from its own changes.
  const [made] = useState(() => {
    try {
      return { editor: Editor.create(initialBlocks.length > 0 ? { ...editorTexts(), initialContent: initialBlocks as PartialBlock[] } : editorTexts()), unreadable: false }
    } catch (reason) {
      // Blocks this version cannot read must not take the page down: the stored Markdown is shown instead.
      console.error('[BlockNoteSummaryView] Failed to read the stored blocks:', reason)
      return { editor: Editor.create(editorTexts()), unreadable: true }
    }
  })
  const { editor } = made
  const latest = useLatest(props)

  useEffect(() => {
    if (made.unreadable && fallbackMarkdown) {
      try {
        editor.replaceBlocks(editor.document, editor.tryParseMarkdownToBlocks(fallbackMarkdown))
      } catch (reason) {
        console.error('[BlockNoteSummaryView] Failed to parse the summary Markdown:', reason)
      }
    }
    latest.current.onReady(converterOf(editor))
    latest.current.onLoaded()
  }, [editor, made, fallbackMarkdown, latest])

  return <SummaryEditorView editor={editor} editable={props.editable} theme={props.theme} onChange={(blocks) => latest.current.onChange(blocks)} />
}

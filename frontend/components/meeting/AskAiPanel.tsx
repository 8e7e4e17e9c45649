'use client'

import { Bot, Eraser, Loader2, Send, Sparkles } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

import { useModelConfig } from '@/contexts/ModelConfigContext'
import { messageOf } from '@/lib/utils'
import { meetingAiService, type ChatMessage } from '@/services/meetingAiService'
import { windowService } from '@/services/windowService'

import { MarkdownText } from './MarkdownText'

export const chatKey = (meetingId: string) => `ask-ai-chat-${meetingId}`

function storedConversation(meetingId: string): ChatMessage[] {
  try {
    const parsed = JSON.parse(window.sessionStorage.getItem(chatKey(meetingId)) ?? '[]')
    return Array.isArray(parsed) ? parsed.filter((m) => m && typeof m.content === 'string' && (m.role === 'user' || m.role === 'assistant')) : []
  } catch {
    return []
  }
}

// Links in answers open in the system browser; the window itself never leaves the page.
const openLink = (url: string) => void windowService.openExternalUrl(url).catch((reason) => console.error('[AskAI] Failed to open link:', reason))

export function AskAiPanel({ meetingId, hasTranscript }: { meetingId: string; hasTranscript: boolean }) {
  const { t } = useTranslation()
  const { modelConfig } = useModelConfig()
  const [conversation, setConversation] = useState<ChatMessage[]>(() => storedConversation(meetingId))
  const [input, setInput] = useState('')
  const [thinking, setThinking] = useState(false)
  const end = useRef<HTMLDivElement>(null)
  const busy = useRef(false)

  useEffect(() => {
    try {
      if (conversation.length > 0) window.sessionStorage.setItem(chatKey(meetingId), JSON.stringify(conversation))
    } catch {
      // A full or closed storage only loses the conversation at the end of the session.
    }
    end.current?.scrollIntoView?.({ behavior: 'smooth' })
  }, [conversation, thinking, meetingId])

  const ask = async (text: string) => {
    const question = text.trim()
    if (!question || busy.current) return
    busy.current = true
    const history = conversation
    setConversation([...history, { role: 'user', content: question }])
    setInput('')
    setThinking(true)
    try {
      const answer = await meetingAiService.ask(meetingId, question, history, modelConfig.provider, modelConfig.model)
      setConversation((old) => [...old, { role: 'assistant', content: answer }])
    } catch (reason) {
      setConversation((old) => [...old, { role: 'assistant', content: `${t('askAi.failed', 'Sorry, I could not answer that.')}\n\n> ${messageOf(reason)}` }])
    } finally {
      busy.current = false
      setThinking(false)
    }
  }

  const clear = () => {
    setConversation([])
    window.sessionStorage.removeItem(chatKey(meetingId))
  }

  if (!hasTranscript)
    return <p className="p-6 text-center text-sm text-muted-foreground">{t('askAi.noTranscript', 'Ask AI needs a transcript. Record or import audio first.')}</p>

  const starters = [
    t('askAi.starterDecisions', 'What was decided in this meeting?'),
    t('askAi.starterActionItems', 'What do I need to do next?'),
    t('askAi.starterDisagreements', 'Were there any open questions or disagreements?'),
  ]
  return (
    <div className="flex h-full flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto p-4" data-testid="ask-ai-messages">
        {conversation.length === 0 ? (
          <div className="flex flex-col items-center gap-2 pt-10 text-center">
            <Bot className="h-8 w-8 text-muted-foreground" />
            <p className="font-medium">{t('askAi.emptyTitle', 'Ask anything about this meeting')}</p>
            <p className="text-sm text-muted-foreground">{t('askAi.emptyHint', 'Answers are generated locally from the transcript and summary.')}</p>
            {starters.map((starter) => (
              <button key={starter} type="button" className="rounded-full border px-3 py-1 text-sm hover:bg-muted" onClick={() => void ask(starter)}>
                {starter}
              </button>
            ))}
          </div>
        ) : (
          <div className="mx-auto max-w-3xl space-y-3">
            {conversation.map((message, index) =>
              message.role === 'user' ? (
                <div key={index} className="ml-auto max-w-[85%] whitespace-pre-wrap rounded-lg bg-primary px-3 py-2 text-sm text-primary-foreground" data-testid="ask-ai-question">
                  {message.content}
                </div>
              ) : (
                <div key={index} className="max-w-[85%] rounded-lg border px-3 py-2" data-testid="ask-ai-answer">
                  <MarkdownText markdown={message.content} onLink={openLink} />
                </div>
              ),
            )}
            {thinking && (
              <div className="flex max-w-[85%] items-center gap-2 rounded-lg border px-3 py-2 text-sm text-muted-foreground">
                <Loader2 className="h-4 w-4 animate-spin" />
                {t('askAi.thinking', 'Thinking…')}
              </div>
            )}
            <div ref={end} />
          </div>
        )}
      </div>
      <div className="space-y-1 border-t p-3">
        <div className="flex items-center gap-2">
          {conversation.length > 0 && (
            <button type="button" className="rounded p-1.5 text-muted-foreground hover:bg-muted" aria-label={t('askAi.clear', 'Clear conversation')} title={t('askAi.clear', 'Clear conversation')} onClick={clear}>
              <Eraser className="h-4 w-4" />
            </button>
          )}
          <input
            value={input}
            disabled={thinking}
            aria-label={t('askAi.placeholder', 'Ask about this meeting…')}
            placeholder={t('askAi.placeholder', 'Ask about this meeting…')}
            className="h-9 flex-1 rounded-full border bg-background px-4 text-sm outline-none"
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !event.shiftKey) {
                event.preventDefault()
                void ask(input)
              }
            }}
          />
          <button
            type="button"
            aria-label={t('askAi.send', 'Send')}
            disabled={thinking || !input.trim()}
            className="flex h-9 w-9 items-center justify-center rounded-full bg-primary text-primary-foreground disabled:opacity-40"
            onClick={() => void ask(input)}
          >
            {thinking ? <Loader2 className="h-4 w-4 animate-spin" /> : <Send className="h-4 w-4" />}
          </button>
        </div>
        <p className="flex items-center gap-1 text-[11px] text-muted-foreground">
          <Sparkles className="h-3 w-3" />
          {t('askAi.disclaimer', 'Answers come from this meeting only and may contain mistakes.')}
        </p>
      </div>
    </div>
  )
}

import { invoke } from '@/lib/bridge'

export interface ChatMessage {
  role: 'user' | 'assistant'
  content: string
}

// Questions about one meeting and its follow-up e-mail, answered by the configured language model.
export const meetingAiService = {
  ask: (meetingId: string, question: string, history: ChatMessage[], model: string, modelName: string) =>
    invoke<string>('api_ask_meeting', { meetingId, question, history, model, modelName }),
  draftFollowupEmail: (meetingId: string, model: string, modelName: string, language: string) =>
    invoke<{ subject: string; body: string }>('api_draft_followup_email', { meetingId, model, modelName, language }),
}

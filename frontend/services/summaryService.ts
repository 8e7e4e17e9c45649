import { invoke } from '@/lib/bridge'

import type { SummaryRecord } from './meetingService'

export interface ProcessTranscriptArgs {
  text: string
  model: string
  modelName: string
  meetingId: string
  chunkSize: number
  overlap: number
  customPrompt: string
  templateId: string
  language?: string
}

export interface TemplateSection {
  title: string
  instruction: string
  format: 'paragraph' | 'list' | 'string'
  item_format?: string
  example_item_format?: string
}

export interface FullTemplate {
  id: string
  name: string
  description: string
  language_instruction: string | null
  prompt: string | null
  is_custom: boolean
  sections: TemplateSection[]
}

export interface TemplateInfo {
  id: string
  name: string
  description?: string
  is_custom?: boolean
}

// The summary commands of one meeting: generation, its record, storing an edited summary, templates.
export const summaryService = {
  processTranscript: (args: ProcessTranscriptArgs) =>
    invoke<{ message: string; process_id: string }>('api_process_transcript', { ...args }),
  getSummary: (meetingId: string) => invoke<SummaryRecord>('api_get_summary', { meetingId }),
  cancelSummary: (meetingId: string) => invoke<string>('api_cancel_summary', { meetingId }),
  saveMeetingSummary: (meetingId: string, summary: unknown) => invoke<string>('api_save_meeting_summary', { meetingId, summary }),
  listTemplates: () => invoke<TemplateInfo[]>('api_list_templates'),
  getLastTemplateId: () => invoke<string>('api_get_last_template_id'),
  saveLastTemplateId: (templateId: string) => invoke<unknown>('api_save_last_template_id', { templateId }),
  getFullTemplate: (templateId: string) => invoke<FullTemplate>('api_get_full_template', { templateId }),
  saveCustomTemplate: (templateId: string, templateJson: string) => invoke<unknown>('api_save_custom_template', { templateId, templateJson }),
  deleteCustomTemplate: (templateId: string) => invoke<unknown>('api_delete_custom_template', { templateId }),
}

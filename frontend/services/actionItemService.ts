import { invoke } from '@/lib/bridge'

import { onPayload, type UnlistenFn } from './coreEvents'

export interface ActionItem {
  id: string
  meetingId: string
  text: string
  owner: string | null
  dueDate: string | null
  status: 'open' | 'done'
  source: 'ai' | 'manual'
  createdAt: string
  updatedAt: string
}

export interface ActionItemWithMeeting extends ActionItem {
  meetingTitle: string
}

// The action items of meetings: listed, extracted by the language model, and kept by hand.
export const actionItemService = {
  list: (meetingId: string) => invoke<ActionItem[]>('api_get_action_items', { meetingId }),
  listAll: (includeDone: boolean) => invoke<ActionItemWithMeeting[]>('api_get_all_action_items', { includeDone }),
  extract: (meetingId: string, model: string, modelName: string, language: string) =>
    invoke<ActionItem[]>('api_extract_action_items', { meetingId, model, modelName, language }),
  create: (meetingId: string, text: string, owner: string | null, dueDate: string | null) =>
    invoke<ActionItem>('api_create_action_item', { meetingId, text, owner, dueDate }),
  update: (item: Pick<ActionItem, 'id' | 'text' | 'owner' | 'dueDate' | 'status'>) =>
    invoke<ActionItem | null>('api_update_action_item', {
      id: item.id,
      text: item.text,
      owner: item.owner,
      dueDate: item.dueDate,
      status: item.status,
    }),
  remove: (id: string) => invoke<null>('api_delete_action_item', { id }),
  onUpdated: (handler: (payload: { meetingId: string }) => void): UnlistenFn => onPayload('action-items-updated', handler),
}

'use client'

import { useCallback, useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'

import type { TranscriptModelConfig } from '@/contexts/ModelConfigContext'
import { ListenerSet } from '@/services/coreEvents'
import { recordingService } from '@/services/recordingService'
import { transcriptService } from '@/services/transcriptService'

export type ModalName = 'languageSettings' | 'modelSelector' | 'errorAlert' | 'chunkDropWarning'
type WithMessage = 'errorAlert' | 'chunkDropWarning' | 'modelSelector'

const CLOSED: Record<ModalName, boolean> = {
  languageSettings: false,
  modelSelector: false,
  errorAlert: false,
  chunkDropWarning: false,
}
const EMPTY: Record<WithMessage, string> = { errorAlert: '', chunkDropWarning: '', modelSelector: '' }
const hasMessage = (name: ModalName): name is WithMessage => name !== 'languageSettings'

export function useModalState(transcriptModelConfig: TranscriptModelConfig) {
  const [modals, setModals] = useState(CLOSED)
  const [messages, setMessages] = useState(EMPTY)
  const config = useRef(transcriptModelConfig)
  config.current = transcriptModelConfig

  const showModal = useCallback((name: ModalName, message?: string) => {
    setModals((old) => ({ ...old, [name]: true }))
    if (hasMessage(name) && message) setMessages((old) => ({ ...old, [name]: message }))
  }, [])
  const hideModal = useCallback((name: ModalName) => {
    setModals((old) => ({ ...old, [name]: false }))
    if (hasMessage(name)) setMessages((old) => ({ ...old, [name]: '' }))
  }, [])
  const hideAllModals = useCallback(() => {
    setModals(CLOSED)
    setMessages(EMPTY)
  }, [])

  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = []
    const listeners = new ListenerSet()
    void Promise.all([
      listeners.add(recordingService.onChunkDropWarning((payload) => showModal('chunkDropWarning', String(payload ?? '')))),
      listeners.add(
        transcriptService.onTranscriptionError((received) => {
          const payload = received ?? {}
          if (payload.actionable === true) showModal('modelSelector', payload.userMessage)
          else toast.error(undefined, { description: payload.userMessage, duration: 5_000 })
        }),
      ),
      listeners.add(
        transcriptService.onModelDownloadComplete((modelName) => {
          const { provider, model } = config.current
          if (provider !== 'localWhisper' || model !== modelName) return
          toast.success('Model ready! Closing window...', { duration: 1_500 })
          timers.push(setTimeout(() => hideModal('modelSelector'), 1_500))
        }),
      ),
    ]).catch((error) => console.error('Failed to listen for the record page events:', error))
    return () => {
      listeners.dispose()
      timers.forEach(clearTimeout)
    }
  }, [showModal, hideModal])

  return { modals, messages, showModal, hideModal, hideAllModals }
}

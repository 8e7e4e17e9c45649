'use client'

import { useState } from 'react'

import CalendarPage from '@/app/calendar/page'
import { TranscriptionModelPanel } from '@/components/models/TranscriptionModelPanel'
import { RecordingControls } from '@/components/record/RecordingControls'
import { RecordPageModals } from '@/components/record/RecordPageModals'
import { RecordPageRecovery } from '@/components/record/RecordPageRecovery'
import { LiveRecordingView, ProcessingIndicator } from '@/components/recording/LiveRecordingView'
import { useModelConfig } from '@/contexts/ModelConfigContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { useRecordingState } from '@/contexts/RecordingStateContext'
import { useSidebar } from '@/contexts/SidebarContext'
import { useTranscripts } from '@/contexts/TranscriptContext'
import { useAudioPermissions } from '@/hooks/useAudioPermissions'
import { useModalState } from '@/hooks/useModalState'
import { useModelLoadingStatus } from '@/hooks/useModelLoadingStatus'
import { useRecordingStart } from '@/hooks/useRecordingStart'
import { useRecordingStateSync } from '@/hooks/useRecordingStateSync'
import { useRecordingStop } from '@/hooks/useRecordingStop'

export default function RecordPage() {
  const { isRecording, status } = useRecordingState()
  const { transcripts, meetingTitle } = useTranscripts()
  const { transcriptModelConfig, setTranscriptModelConfig } = useModelConfig()
  const { selectedDevices } = usePreferences()
  const { setIsMeetingActive } = useSidebar()
  const { hasMicrophone } = useAudioPermissions()
  const [pageRecording, setPageRecording] = useState(false)

  const { modals, messages, showModal, hideModal } = useModalState(transcriptModelConfig)
  const { isRecordingDisabled, setIsRecordingDisabled } = useRecordingStateSync(
    pageRecording,
    setPageRecording,
    setIsMeetingActive,
  )
  const { handleRecordingStart } = useRecordingStart(pageRecording, setPageRecording, showModal)
  const { handleRecordingStop, setIsStopping } = useRecordingStop(setPageRecording, setIsRecordingDisabled)
  const modelStatus = useModelLoadingStatus()

  const postProcessing = status === 'stopping' || status === 'processing' || status === 'saving'
  const showLive = isRecording || postProcessing || transcripts.length > 0
  const parentProcessing = status === 'processing'
  const showControls = (hasMicrophone || pageRecording) && !parentProcessing && status !== 'saving'

  const controls = showControls ? (
    <RecordingControls
      isRecording={isRecording}
      onRecordingStop={(succeeded = true) => void handleRecordingStop(succeeded)}
      onRecordingStart={handleRecordingStart}
      onStopInitiated={() => setIsStopping(true)}
      onTranscriptionError={(payload) => showModal('errorAlert', typeof payload === 'string' ? payload : JSON.stringify(payload))}
      isRecordingDisabled={isRecordingDisabled}
      isParentProcessing={parentProcessing}
      selectedDevices={selectedDevices}
      meetingName={meetingTitle}
    />
  ) : null

  return (
    <div className="h-full animate-in fade-in slide-in-from-bottom-5 duration-300">
      {showLive ? (
        <LiveRecordingView
          isProcessingStop={status === 'processing'}
          isStopping={status === 'stopping'}
          onOpenModal={(name) => showModal(name)}
          controls={controls}
          modelStatusMessage={modelStatus && modelStatus.stage !== 'ready' ? modelStatus.message : null}
        />
      ) : (
        <CalendarPage />
      )}
      <RecordPageModals
        modals={modals}
        messages={messages}
        onClose={hideModal}
        modelPanel={
          <TranscriptionModelPanel
            transcriptModelConfig={transcriptModelConfig}
            setTranscriptModelConfig={setTranscriptModelConfig}
            onModelSelect={() => hideModal('modelSelector')}
          />
        }
      />
      <RecordPageRecovery isRecording={isRecording} status={status} />
      <ProcessingIndicator isProcessing={status === 'processing' && !isRecording} isSaving={status === 'saving'} />
    </div>
  )
}

import type { TFunction } from 'i18next'
import { toast } from 'sonner'

import { isOllamaUnavailableError } from '@/components/models/ModelSettingsModal'
import type { ModelConfig } from '@/contexts/ModelConfigContext'
import { messageOf } from '@/lib/utils'
import { builtinModelService } from '@/services/builtinModelService'
import { languageModelService } from '@/services/languageModelService'
import { windowService } from '@/services/windowService'

export type Readiness = 'ready' | 'open-settings' | 'wait' | 'failed'

const OLLAMA_DOWNLOAD_PAGE = 'https://ollama.com/download'

// Whether the chosen local model can run a summary now; remote providers are checked by the core.
export async function checkModelReadiness(config: ModelConfig, t: TFunction): Promise<Readiness> {
  if (config.provider === 'builtin-ai') {
    const name = config.model
    if (!name) {
      toast.error(t('summaryPanel.noBuiltInModel', 'No built-in AI model selected'), {
        description: t('summaryPanel.selectModelInSettings', 'Please select a model in settings'),
        duration: 5000,
      })
      return 'open-settings'
    }
    try {
      if (await builtinModelService.isModelReady(name, true)) return 'ready'
      const info = await builtinModelService.getModelInfo(name)
      if (!info) {
        toast.error(t('summaryPanel.modelNotFound', 'Model not found'), { description: `Could not find information for model: ${name}`, duration: 5000 })
        return 'open-settings'
      }
      const status = info.status
      switch (status?.type) {
        case 'downloading':
          toast.info(t('summaryPanel.modelDownloadInProgress', 'Model download in progress'), {
            description: `${name} is downloading (${status.progress ?? 0}%). Please wait until download completes.`,
            duration: 5000,
          })
          return 'wait'
        case 'not_downloaded':
          toast.error(t('summaryPanel.modelNotDownloaded', 'Model not downloaded'), {
            description: `${name} needs to be downloaded before use. Opening model settings...`,
            duration: 5000,
          })
          return 'open-settings'
        case 'corrupted':
          toast.error(t('summaryPanel.modelCorrupted', 'Model file corrupted'), {
            description: `${name} file is corrupted. Please delete and re-download.`,
            duration: 7000,
          })
          return 'open-settings'
        case 'error':
          toast.error(t('summaryPanel.modelError', 'Model error'), { description: status.Error || 'An error occurred with the model', duration: 5000 })
          return 'open-settings'
        default:
          toast.error(t('summaryPanel.modelNotAvailable', 'Model not available'), { description: 'The selected model is not ready for use', duration: 5000 })
          return 'open-settings'
      }
    } catch (reason) {
      toast.error(t('summaryPanel.failedToCheckModelStatus', 'Failed to check model status'), { description: messageOf(reason), duration: 5000 })
      return 'failed'
    }
  }
  if (config.provider === 'ollama') {
    try {
      const models = await languageModelService.getOllamaModels(config.ollamaEndpoint ?? null)
      if (models && models.length > 0) return 'ready'
      toast.error(t('summaryPanel.noOllamaModels', 'No Ollama models found. Please download gemma4:e4b from Model Settings.'), { duration: 5000 })
      return 'open-settings'
    } catch (reason) {
      if (isOllamaUnavailableError(messageOf(reason))) {
        toast.error(t('summaryPanel.ollamaNotInstalled', 'Ollama is not installed'), {
          description: t('summaryPanel.ollamaInstallDesc', 'Please download and install Ollama to use local models.'),
          duration: 7000,
          action: { label: t('common.download', 'Download'), onClick: () => void windowService.openExternalUrl(OLLAMA_DOWNLOAD_PAGE) },
        })
      } else {
        toast.error(t('summaryPanel.failedToCheckOllama', 'Failed to check Ollama models. Please check if Ollama is running and download a model.'), {
          duration: 5000,
        })
      }
      return 'open-settings'
    }
  }
  return 'ready'
}

import type { ModelConfig } from '@/contexts/ModelConfigContext'
import { configService } from '@/services/configService'
import { languageModelService } from '@/services/languageModelService'

// Stores a language-model choice in the core, takes it into the page's configuration and tells the other
// windows; failures reach the caller, which words its own notice.
export async function storeModelChoice(config: ModelConfig, setModelConfig: (config: ModelConfig) => void): Promise<void> {
  await languageModelService.saveModelConfig({
    provider: config.provider,
    model: config.model,
    whisperModel: config.whisperModel,
    apiKey: config.apiKey ?? null,
    ollamaEndpoint: config.ollamaEndpoint ?? null,
  })
  setModelConfig(config)
  await configService.announceModelConfig(config)
}

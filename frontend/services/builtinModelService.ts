import { invoke } from '@/lib/bridge'

import { invokeIfOffered } from './coreCalls'

export interface BuiltinModelStatus {
  type: 'available' | 'not_downloaded' | 'downloading' | 'corrupted' | 'error'
  progress?: number
  file_size?: number
  expected_min_size?: number
  Error?: string
}

export interface BuiltinModel {
  name: string
  display_name: string
  status: BuiltinModelStatus
  path?: string
  size_mb: number
  context_size: number
  description?: string
  gguf_file?: string
}

// A catalogue model with a usable file. A leftover file ("orphan:…", an older version's model or an aborted
// copy) is listed so it can be removed, but it is never the model in use.
export function isInstalled(model: BuiltinModel): boolean {
  return model.status?.type === 'available' && !model.name.startsWith('orphan:')
}

// The on-device language model's files: catalogue, downloads and deletion.
export const builtinModelService = {
  // Read on every first-run page; a build without the on-device model has no recommendation to give.
  getRecommendedModel: () => invokeIfOffered<string, null>('builtin_ai_get_recommended_model', {}, null),
  getAvailableSummaryModel: () => invoke<string | null>('builtin_ai_get_available_summary_model'),
  listModels: () => invoke<BuiltinModel[]>('builtin_ai_list_models'),
  downloadModel: (modelName: string) => invoke<null>('builtin_ai_download_model', { modelName }),
  cancelDownload: (modelName: string) => invoke<null>('builtin_ai_cancel_download', { modelName }),
  deleteModel: (modelName: string) => invoke<null>('builtin_ai_delete_model', { modelName }),
  isModelReady: (modelName: string, refresh: boolean) => invoke<boolean>('builtin_ai_is_model_ready', { modelName, refresh }),
  getModelInfo: (modelName: string) => invoke<BuiltinModel | null>('builtin_ai_get_model_info', { modelName }),
}

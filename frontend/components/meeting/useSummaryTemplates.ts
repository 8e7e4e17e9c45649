'use client'

import { useCallback, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { messageOf } from '@/lib/utils'
import { summaryService, type TemplateInfo } from '@/services/summaryService'

export const DEFAULT_TEMPLATE_ID = 'standard_meeting'

// The id a new template gets from its name: lower-case ASCII letters, digits and single underscores.
export function templateIdFromName(name: string): string {
  const id = name
    .toLowerCase()
    .replace(/[^a-z0-9\s_]/g, '')
    .replace(/\s+/g, '_')
    .replace(/_+/g, '_')
    .replace(/^_/, '')
    .replace(/_$/, '')
  return id || 'custom_template'
}

export function useSummaryTemplates() {
  const { t } = useTranslation()
  const [availableTemplates, setAvailableTemplates] = useState<TemplateInfo[]>([])
  const [selectedTemplate, setSelectedTemplate] = useState(DEFAULT_TEMPLATE_ID)
  const [isLoadingTemplate, setIsLoadingTemplate] = useState(true)

  const refreshTemplates = useCallback(async () => {
    const [list, last] = await Promise.allSettled([summaryService.listTemplates(), summaryService.getLastTemplateId()])
    if (list.status === 'fulfilled') setAvailableTemplates(list.value ?? [])
    else console.error('Failed to fetch templates:', list.reason)
    setSelectedTemplate(last.status === 'fulfilled' && last.value ? last.value : DEFAULT_TEMPLATE_ID)
    setIsLoadingTemplate(false)
  }, [])

  useEffect(() => {
    void refreshTemplates()
  }, [refreshTemplates])

  const displayName = useCallback(
    (id: string) => t(`templates.${id}`, availableTemplates.find((template) => template.id === id)?.name ?? id),
    [t, availableTemplates],
  )

  const handleTemplateSelection = useCallback(
    (id: string, name: string) => {
      setSelectedTemplate(id)
      toast.success(t('templates.selected', 'Template selected'), {
        description: t('templates.usingTemplate', 'Using "{{name}}" template for summary generation', { name }),
      })
      // Callers that reload the list afterwards wait for it, so the reload reads this choice.
      return summaryService
        .saveLastTemplateId(id)
        .then(() => undefined)
        .catch((reason) => console.error('Failed to persist template selection:', reason))
    },
    [t],
  )

  const saveTemplate = useCallback(
    async (id: string, templateJson: string) => {
      try {
        await summaryService.saveCustomTemplate(id, templateJson)
      } catch (reason) {
        toast.error(t('templates.saveFailed', 'Failed to save template'), { description: messageOf(reason) })
        throw reason
      }
      toast.success(t('templates.saveSuccess', 'Template saved successfully'))
      await handleTemplateSelection(id, (JSON.parse(templateJson) as { name?: string }).name ?? id)
      await refreshTemplates()
    },
    [t, refreshTemplates, handleTemplateSelection],
  )

  const deleteTemplate = useCallback(
    async (id: string) => {
      try {
        await summaryService.deleteCustomTemplate(id)
      } catch (reason) {
        toast.error(t('templates.deleteFailed', 'Failed to delete template'), { description: messageOf(reason) })
        throw reason
      }
      toast.success(t('templates.deleteSuccess', 'Template deleted successfully'))
      if (id === selectedTemplate) await handleTemplateSelection(DEFAULT_TEMPLATE_ID, 'Standard Meeting')
      await refreshTemplates()
    },
    [t, selectedTemplate, handleTemplateSelection, refreshTemplates],
  )

  return {
    availableTemplates,
    selectedTemplate,
    isLoadingTemplate,
    displayName,
    handleTemplateSelection,
    getFullTemplate: summaryService.getFullTemplate,
    saveTemplate,
    deleteTemplate,
    refreshTemplates,
  }
}

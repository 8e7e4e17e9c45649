'use client'

import { useCallback } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { windowService } from '@/services/windowService'

// Opening a folder hands it to this computer's file manager, which only the desktop window can reach: the
// core would open it on its own screen, if it has one, while a browser page shows nothing. In a browser the
// page says so and names the folder, so the user can find it by hand.
export function useFolderOpener() {
  const { t } = useTranslation()
  return useCallback(
    async (open: () => Promise<unknown>, folder?: string | null): Promise<void> => {
      if (!windowService.isDesktop()) {
        toast.info(t('recording.openFolderNeedsWindow', 'Opening folders needs the desktop window'), {
          description: folder
            ? t('recording.openFolderNeedsWindowAt', 'A browser cannot open the folders of this computer. Open it in the parvolen log window, or find it at {{folder}}', { folder })
            : t('recording.openFolderNeedsWindowHint', 'A browser cannot open the folders of this computer. Open it in the parvolen log window.'),
        })
        return
      }
      await open()
    },
    [t],
  )
}

'use client'

import { useEffect } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { usePlatform } from '@/hooks/usePlatform'
import { dictationService } from '@/services/dictationService'

// The main window's view of a system-wide dictation's outcome.
export function DictationToasts() {
  const { t } = useTranslation()
  const mac = usePlatform() === 'macos'
  useEffect(() => {
    const unlisteners = [
      dictationService.onResult((payload) => {
        const notice = payload?.notice
        if (notice) toast.info(notice)
      }),
      dictationService.onLearned(() => toast.success(t('dictationStudio.learnedToast', 'Spelling saved to Your words'))),
      dictationService.onCancelled(() => toast(t('dictation.cancelled', 'Dictation cancelled'))),
      dictationService.onEmpty(() => toast.info(t('dictation.empty', 'Nothing was said'))),
      dictationService.onError((payload) => toast.error(String(payload ?? ''))),
      dictationService.onNeedsPermission(() =>
        mac
          ? toast.error(t('dictation.permissionNeeded', 'Dictation needs Accessibility permission to watch for its shortcut.'), {
              duration: 15_000,
              action: {
                label: t('dictation.grantPermission', 'Open Accessibility settings'),
                onClick: () =>
                  void dictationService.requestPermission().catch((error) =>
                    console.error('Failed to open Accessibility settings:', error),
                  ),
              },
            })
          : // Without an X11 display there is nothing to grant, so nothing to open.
            toast.error(t('dictation.permissionNeededLinux', 'Dictation cannot watch for its shortcut: it needs an X11 display.'), {
              duration: 15_000,
            }),
      ),
    ]
    return () => unlisteners.forEach((unlisten) => unlisten())
  }, [t, mac])
  return null
}

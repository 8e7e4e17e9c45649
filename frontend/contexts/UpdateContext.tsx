'use client'

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { UpdateDialog, showUpdateToast } from '@/components/updates/UpdateDialog'
import { WindowEvents } from '@/lib/events'
import { updateService, type UpdateInfo } from '@/services/updateService'

export interface UpdateValue {
  updateInfo: UpdateInfo | null
  isChecking: boolean
  checkForUpdates: (force?: boolean, answer?: boolean) => Promise<void>
  showUpdateDialog: () => void
  aboutOpen: boolean
  setAboutOpen: (open: boolean) => void
}

const UpdateContext = createContext<UpdateValue | null>(null)

function failureText(error: unknown): string {
  const message = typeof error === 'string' ? error : error instanceof Error ? error.message : ''
  return message || 'Unknown error'
}

export function useUpdateCheck({
  checkOnMount = true,
  showNotification = true,
  onUpdateAvailable,
}: { checkOnMount?: boolean; showNotification?: boolean; onUpdateAvailable?: (info: UpdateInfo) => void } = {}) {
  const { t } = useTranslation()
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null)
  const [isChecking, setIsChecking] = useState(false)
  const onAvailable = useRef(onUpdateAvailable)
  onAvailable.current = onUpdateAvailable

  // `answer`: a check the user asked for (the tray's entry) also says when there is nothing new, or why the
  // check failed; the automatic one stays quiet then.
  const check = useCallback(
    async (force = false, answer = false) => {
      if (!force && updateService.wasCheckedRecently()) return
      setIsChecking(true)
      try {
        const info = await updateService.checkForUpdates(force)
        setUpdateInfo(info)
        if (info.available) {
          if (onAvailable.current) onAvailable.current(info)
          else if (showNotification) showUpdateToast(info, () => {})
        } else if (answer) {
          toast.success(t('about.latestVersion', 'You are running the latest version'))
        }
      } catch (error) {
        console.error('Update check failed:', error)
        if (answer)
          toast.error(`${t('errors.updateFailed', 'Failed to check for updates')}: ${failureText(error)}`)
      } finally {
        setIsChecking(false)
      }
    },
    [showNotification, t],
  )

  useEffect(() => {
    if (!checkOnMount) return
    const timer = setTimeout(() => void check(false), 2000)
    return () => clearTimeout(timer)
  }, [checkOnMount, check])

  return { updateInfo, isChecking, checkForUpdates: check }
}

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [dialogOpen, setDialogOpen] = useState(false)
  const [aboutOpen, setAboutOpen] = useState(false)
  const { updateInfo, isChecking, checkForUpdates } = useUpdateCheck({
    onUpdateAvailable: (info) => showUpdateToast(info, () => setDialogOpen(true)),
  })

  useEffect(() => {
    const fromTray = () => {
      void checkForUpdates(true, true)
      setDialogOpen(true)
    }
    window.addEventListener(WindowEvents.checkUpdatesFromTray, fromTray)
    return () => window.removeEventListener(WindowEvents.checkUpdatesFromTray, fromTray)
  }, [checkForUpdates])

  const value = useMemo(
    () => ({
      updateInfo,
      isChecking,
      checkForUpdates,
      showUpdateDialog: () => setDialogOpen(true),
      aboutOpen,
      setAboutOpen,
    }),
    [updateInfo, isChecking, checkForUpdates, aboutOpen],
  )
  return (
    <UpdateContext.Provider value={value}>
      {children}
      {updateInfo?.available && <UpdateDialog open={dialogOpen} onOpenChange={setDialogOpen} updateInfo={updateInfo} />}
    </UpdateContext.Provider>
  )
}

export function useUpdate(): UpdateValue {
  const value = useContext(UpdateContext)
  if (!value) throw new Error('useUpdate must be used within an UpdateProvider')
  return value
}

'use client'

import { AlertCircle, Download, Loader2 } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog'
import i18n from '@/i18n'
import { formatBytes, updater, type UpdateHandle, type UpdateInfo } from '@/services/updateService'

export function showUpdateToast(info: UpdateInfo, openDialog: () => void) {
  toast.info(i18n.t('update.available', 'Update Available'), {
    description: i18n.t('update.versionAvailable', 'Version {{version}} is now available', { version: info.version }),
    icon: <Download className="h-4 w-4" />,
    action: { label: i18n.t('update.viewDetails', 'View Details'), onClick: openDialog },
    duration: 10_000,
    // Two checks that share one answer (the tray's and the automatic one) tell of it once.
    id: `update-available-${info.version}`,
  })
}

function messageOf(error: unknown): string | null {
  if (typeof error === 'string' && error) return error
  if (error instanceof Error && error.message) return error.message
  return null
}

function releaseDate(text: string): string {
  const date = new Date(text)
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString()
}

export interface DownloadProgress {
  downloaded: number
  total: number
  percentage: number
}

export function UpdateDialog({
  open,
  onOpenChange,
  updateInfo,
}: {
  open: boolean
  onOpenChange: (open: boolean) => void
  updateInfo: UpdateInfo
}) {
  const { t } = useTranslation()
  const [error, setError] = useState<string | null>(null)
  const [progress, setProgress] = useState<DownloadProgress | null>(null)
  const [downloading, setDownloading] = useState(false)
  const handle = useRef<UpdateHandle | null>(null)

  useEffect(() => {
    if (!open) {
      handle.current = null
      return
    }
    setError(null)
    setProgress(null)
    setDownloading(false)
    let alive = true
    updater
      .check()
      .then((found) => {
        if (!alive) return
        handle.current = found
        if (!found) setError(t('update.noLongerAvailable', 'Update no longer available'))
      })
      .catch((reason) => {
        if (alive) setError(`${t('update.failedPrepare', 'Failed to prepare update')}: ${messageOf(reason) ?? 'Unknown error'}`)
      })
    return () => {
      alive = false
    }
  }, [open, t])

  const install = async () => {
    let update = handle.current
    if (!update) {
      try {
        update = await updater.check()
      } catch (reason) {
        setError(`${t('update.failedGet', 'Failed to get update')}: ${messageOf(reason) ?? 'Unknown error'}`)
        return
      }
      if (!update) {
        setError(t('update.notAvailable', 'Update not available'))
        return
      }
    }
    setDownloading(true)
    setError(null)
    setProgress({ downloaded: 0, total: 0, percentage: 0 })
    try {
      await update.downloadAndInstall((event) => {
        setProgress((old) => {
          const p = old ?? { downloaded: 0, total: 0, percentage: 0 }
          if (event.event === 'Started') return { ...p, total: event.data?.contentLength ?? 0 }
          if (event.event === 'Progress') {
            const downloaded = p.downloaded + event.data.chunkLength
            return { ...p, downloaded, percentage: p.total > 0 ? Math.round((downloaded / p.total) * 100) : 0 }
          }
          return { ...p, downloaded: p.total, percentage: 100 }
        })
      })
      toast.success(t('update.installedSuccess', 'Update installed successfully. The app will restart...'))
      setDownloading(false)
      onOpenChange(false)
      await updater.relaunch()
    } catch (reason) {
      const message = messageOf(reason)
      setError(message ?? t('update.failedDownload', 'Update failed'))
      setDownloading(false)
      toast.error(`${t('update.failedDownload', 'Update failed')}: ${message ?? 'Unknown error'}`)
    }
  }

  const percentage = Math.min(100, progress?.percentage ?? 0)
  return (
    <Dialog open={open} onOpenChange={(next) => !downloading && onOpenChange(next)}>
      <DialogContent
        className="max-w-[500px]"
        onEscapeKeyDown={(e) => downloading && e.preventDefault()}
        onPointerDownOutside={(e) => downloading && e.preventDefault()}
        onInteractOutside={(e) => downloading && e.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            {downloading && <Loader2 className="h-4 w-4 animate-spin" />}
            {!downloading && error && <AlertCircle className="h-4 w-4 text-destructive" />}
            {downloading ? t('update.downloading', 'Downloading Update') : error ? t('update.error', 'Update Error') : t('update.available', 'Update Available')}
          </DialogTitle>
          <DialogDescription>
            {downloading
              ? t('update.downloadingDesc', 'Downloading the latest version...')
              : error
                ? t('update.errorDesc', 'An error occurred while updating')
                : t('update.newVersion', 'A new version ({{version}}) is available', { version: updateInfo.version })}
          </DialogDescription>
        </DialogHeader>
        {!downloading && !error && (
          <div className="space-y-2 text-sm">
            <p>
              {t('update.currentVersion', 'Current Version:')} <b>{updateInfo.currentVersion}</b>
            </p>
            <p>
              {t('update.newVersionLabel', 'New Version:')} <b>{updateInfo.version}</b>
            </p>
            {updateInfo.date && (
              <p>
                {t('update.releaseDate', 'Release Date:')} {releaseDate(updateInfo.date)}
              </p>
            )}
            {updateInfo.body && <div className="max-h-40 overflow-y-auto whitespace-pre-wrap rounded bg-muted p-2 text-xs">{updateInfo.body}</div>}
          </div>
        )}
        {downloading && (
          <div className="space-y-2 text-sm">
            <div className="h-2 overflow-hidden rounded bg-muted">
              <div className="h-full bg-primary" style={{ width: `${percentage}%` }} />
            </div>
            <p data-testid="update-progress">
              {t('update.complete', '{{percentage}}% complete', { percentage: Math.round(percentage) })}
              {progress && progress.total > 0 && ` ${formatBytes(progress.downloaded)} / ${formatBytes(progress.total)}`}
            </p>
            <p className="text-xs text-muted-foreground">{t('update.restartRequired', 'The app will restart automatically after installation')}</p>
          </div>
        )}
        {!downloading && error && <p className="rounded-md border border-destructive/40 bg-destructive/5 p-3 text-sm text-destructive">{error}</p>}
        <DialogFooter>
          {!downloading && !error && (
            <>
              <Button variant="outline" onClick={() => onOpenChange(false)}>
                {t('update.later', 'Later')}
              </Button>
              <Button onClick={() => void install()}>{t('update.downloadAndInstall', 'Download & Install')}</Button>
            </>
          )}
          {!downloading && error && <Button onClick={() => onOpenChange(false)}>{t('update.close', 'Close')}</Button>}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

'use client'

import { AlertTriangle, RefreshCw } from 'lucide-react'

import { Button } from '@/components/ui/button'
import { cn } from '@/lib/utils'
import { deviceService } from '@/services/deviceService'

import type { Platform } from '@/hooks/usePlatform'

interface PermissionWarningProps {
  hasMicrophone: boolean
  hasSystemAudio: boolean
  onRecheck: () => void
  isRechecking?: boolean
  platform?: Platform
}

function openSettings(preferencePane: string) {
  deviceService.openSystemSettings(preferencePane).catch((error) =>
    console.error('Failed to open system settings:', error),
  )
}

export function PermissionWarning({
  hasMicrophone,
  hasSystemAudio,
  onRecheck,
  isRechecking = false,
  platform = 'unknown',
}: PermissionWarningProps) {
  if ((hasMicrophone && hasSystemAudio) || platform === 'linux') return null
  const mac = platform === 'macos'
  const title =
    !hasMicrophone && !hasSystemAudio
      ? 'Permissions Required'
      : !hasMicrophone
        ? 'Microphone Permission Required'
        : 'System Audio Permission Required'
  return (
    <div role="alert" className="mt-4 w-full max-w-xl rounded-lg border border-warning/40 bg-warning/10 p-4 text-sm">
      <div className="mb-2 flex items-center gap-2 font-medium">
        <AlertTriangle className="h-4 w-4 text-warning" />
        {title}
      </div>
      {!hasMicrophone && (
        <div className="mb-2 space-y-1">
          <p>parvolen log needs access to your microphone to record meetings. No microphone devices were detected.</p>
          <p>Please check:</p>
          <ul className="list-disc pl-5">
            <li>Your microphone is connected and powered on</li>
            <li>Microphone permission is granted in System Settings</li>
            <li>No other app is exclusively using the microphone</li>
          </ul>
        </div>
      )}
      {!hasSystemAudio && (
        <div className="mb-2 space-y-1">
          <p>
            {hasMicrophone
              ? "System audio capture is not available. You can still record with your microphone, but computer audio won't be captured."
              : 'System audio capture is also not available.'}
          </p>
          {mac && (
            <>
              <p>To enable system audio on macOS:</p>
              <ul className="list-disc pl-5">
                <li>Install a virtual audio device (e.g., BlackHole 2ch)</li>
                <li>Grant Screen Recording permission to parvolen log</li>
                <li>Configure your audio routing in Audio MIDI Setup</li>
              </ul>
            </>
          )}
        </div>
      )}
      <div className="flex flex-wrap gap-2">
        {mac && !hasMicrophone && (
          <Button size="sm" variant="outline" onClick={() => openSettings('Privacy_Microphone')}>
            Open Microphone Settings
          </Button>
        )}
        {mac && !hasSystemAudio && (
          <Button size="sm" variant="outline" onClick={() => openSettings('Privacy_ScreenCapture')}>
            Open Screen Recording Settings
          </Button>
        )}
        <Button size="sm" variant="outline" onClick={onRecheck} disabled={isRechecking}>
          <RefreshCw className={cn('h-3 w-3', isRechecking && 'animate-spin')} />
          Recheck
        </Button>
      </div>
    </div>
  )
}

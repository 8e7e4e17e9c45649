'use client'

import { useCallback, useEffect, useRef, useState } from 'react'

import { deviceService } from '@/services/deviceService'

const REQUEST_RECHECK_MS = 1000

// Whether a microphone and a system-audio device exist, read from the core's device list.
export function useAudioPermissions() {
  const [hasMicrophone, setHasMicrophone] = useState(false)
  const [hasSystemAudio, setHasSystemAudio] = useState(false)
  const [isChecking, setIsChecking] = useState(true)
  const [error, setError] = useState<string | undefined>(undefined)
  const alive = useRef(true)

  const checkPermissions = useCallback(async () => {
    setIsChecking(true)
    try {
      const devices = (await deviceService.getAudioDevices()) ?? []
      if (!alive.current) return
      setHasMicrophone(devices.some((device) => device.device_type === 'Input'))
      setHasSystemAudio(devices.some((device) => device.device_type === 'Output'))
      setError(undefined)
    } catch (reason) {
      if (!alive.current) return
      setHasMicrophone(false)
      setHasSystemAudio(false)
      setError(typeof reason === 'string' && reason ? reason : reason instanceof Error ? reason.message : 'Failed to check permissions')
    } finally {
      if (alive.current) setIsChecking(false)
    }
  }, [])

  const requestPermissions = useCallback(async () => {
    try {
      await deviceService.getAudioDevices()
    } catch (reason) {
      console.error('Failed to request audio permissions:', reason)
    }
    setTimeout(() => void checkPermissions(), REQUEST_RECHECK_MS)
  }, [checkPermissions])

  useEffect(() => {
    alive.current = true
    void checkPermissions()
    return () => {
      alive.current = false
    }
  }, [checkPermissions])

  return { hasMicrophone, hasSystemAudio, isChecking, error, checkPermissions, requestPermissions }
}

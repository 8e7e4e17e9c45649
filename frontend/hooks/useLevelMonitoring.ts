'use client'

import { useEffect } from 'react'

import { deviceService } from '@/services/deviceService'

// The core reports levels only while its level monitor runs: the meter asks for it on the recording's
// microphone while it shows live bars, and gives it back when the recording pauses or ends.
export function useLevelMonitoring(active: boolean, micDevice: string | null) {
  useEffect(() => {
    if (!active) return
    const deviceNames = micDevice ? [micDevice.replace(/ \(input\)$/, '')] : []
    // Without a monitor the meter shows silence, which is all it can tell; the recording goes on.
    const started = deviceService.startAudioLevelMonitoring(deviceNames).then(
      () => true,
      () => false,
    )
    // A stop sent before the start is answered would reach the core first and leave the monitor running.
    return () => {
      void started.then((running) => running && deviceService.stopAudioLevelMonitoring().catch(() => undefined))
    }
  }, [active, micDevice])
}

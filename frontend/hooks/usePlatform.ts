'use client'

import { useEffect, useState } from 'react'

import { windowService } from '@/services/windowService'

export type Platform = 'macos' | 'windows' | 'linux' | 'unknown'

export function platformOf(userAgent: string): Platform {
  const agent = userAgent.toLowerCase()
  if (agent.includes('mac')) return 'macos'
  if (agent.includes('win')) return 'windows'
  if (agent.includes('linux')) return 'linux'
  return 'unknown'
}

const PLATFORMS: Platform[] = ['macos', 'windows', 'linux']

// The platform the core runs on, which is what the speech, input and system-audio texts describe: a browser
// on another machine may show the pages. Only when the shell cannot tell does the user agent decide.
// 'unknown' until the shell has answered.
export function usePlatform(): Platform {
  const [platform, setPlatform] = useState<Platform>('unknown')
  useEffect(() => {
    let alive = true
    windowService
      .osPlatform()
      .then((answer) => PLATFORMS.find((known) => known === answer) ?? 'unknown')
      .catch(() => platformOf(navigator.userAgent))
      .then((known) => alive && setPlatform(known))
    return () => {
      alive = false
    }
  }, [])
  return platform
}

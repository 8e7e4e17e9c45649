'use client'

import { useEffect, useState } from 'react'

export type Platform = 'macos' | 'windows' | 'linux' | 'unknown'

export function platformOf(userAgent: string): Platform {
  const agent = userAgent.toLowerCase()
  if (agent.includes('mac')) return 'macos'
  if (agent.includes('win')) return 'windows'
  if (agent.includes('linux')) return 'linux'
  return 'unknown'
}

export function usePlatform(): Platform {
  const [platform, setPlatform] = useState<Platform>('unknown')
  useEffect(() => {
    setPlatform(platformOf(navigator.userAgent))
  }, [])
  return platform
}

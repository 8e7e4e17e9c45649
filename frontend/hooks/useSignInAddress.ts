'use client'

import { useEffect, useState } from 'react'

import { parvolenService } from '@/services/parvolenService'

// The address of the sign-in page while `waiting`: what the core last told since then; null before it has.
export function useSignInAddress(waiting: boolean): string | null {
  const [address, setAddress] = useState<string | null>(null)
  useEffect(() => {
    setAddress(null)
    if (!waiting) return
    return parvolenService.onSignInWaiting((payload) => {
      if (typeof payload?.url === 'string') setAddress(payload.url)
    })
  }, [waiting])
  return address
}

'use client'

import { Loader2, LogIn } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { useParvolen } from '@/contexts/ParvolenContext'

const asText = (reason: unknown) => (typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason))

// Starts the browser sign-in; the core waits for it and answers with the connection.
export function ParvolenSignInButton({
  size = 'default',
  className,
  onSignedIn,
}: {
  size?: 'default' | 'sm' | 'lg'
  className?: string
  onSignedIn?: () => void
}) {
  const { t } = useTranslation()
  const { signIn } = useParvolen()
  const [busy, setBusy] = useState(false)

  const run = async () => {
    setBusy(true)
    try {
      await signIn()
      toast.success(t('parvolen.connected', 'Connected to parvolen!'))
      onSignedIn?.()
    } catch (failure) {
      const text = asText(failure)
      // The user closed or cancelled the sign-in: nothing to report.
      if (!text.includes('cancelled')) toast.error(t('parvolen.connectionFailed', 'Connection failed'), { description: text })
    } finally {
      setBusy(false)
    }
  }

  return (
    <Button size={size} className={className} disabled={busy} onClick={() => void run()}>
      {busy ? <Loader2 className="mr-2 h-4 w-4 animate-spin" /> : <LogIn className="mr-2 h-4 w-4" />}
      {busy ? t('parvolen.signingIn', 'Waiting for sign-in…') : t('parvolen.signIn', 'Sign in with parvolen')}
    </Button>
  )
}

'use client'

import { Loader2, LogIn } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { SignInWaiting } from '@/components/account/SignInWaiting'
import { Button } from '@/components/ui/button'
import { useParvolen } from '@/contexts/ParvolenContext'

const asText = (reason: unknown) => (typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason))

// Starts the browser sign-in; the core waits for it and answers with the connection. The wait is the account's,
// so every such button on screen shows it, with the address and Cancel beneath, and all go idle together.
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
  const { signIn, signingIn, signInAddress, cancelSignIn } = useParvolen()

  const run = async () => {
    try {
      await signIn()
      toast.success(t('parvolen.connected', 'Connected to parvolen!'))
      onSignedIn?.()
    } catch (failure) {
      const text = asText(failure)
      // The user closed or cancelled the sign-in: nothing to report.
      if (!text.includes('cancelled')) toast.error(t('parvolen.connectionFailed', 'Connection failed'), { description: text })
    }
  }

  return (
    <>
      <Button size={size} className={className} disabled={signingIn} onClick={() => void run()}>
        {signingIn ? <Loader2 className="mr-2 h-4 w-4 animate-spin" /> : <LogIn className="mr-2 h-4 w-4" />}
        {signingIn ? t('parvolen.signingIn', 'Waiting for sign-in…') : t('parvolen.signIn', 'Sign in with parvolen')}
      </Button>
      {signingIn && <SignInWaiting address={signInAddress} onCancel={() => void cancelSignIn()} />}
    </>
  )
}

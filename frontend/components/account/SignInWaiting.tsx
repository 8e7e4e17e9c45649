'use client'

import { Copy, ExternalLink } from 'lucide-react'
import type { MouseEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { copyTextToClipboard } from '@/lib/clipboard'
import { cn } from '@/lib/utils'
import { windowService } from '@/services/windowService'

// Under a sign-in that waits: the sign-in page's address for a user whose browser did not come up, and the
// way out. Without an address (a login window, or before the core told it) only the way out.
export function SignInWaiting({ address, onCancel, className }: { address: string | null; onCancel: () => void; className?: string }) {
  const { t } = useTranslation()
  const openOutside = (event: MouseEvent) => {
    // The desktop window hands addresses to the system's browser; a browser opens its own tab.
    if (!windowService.isDesktop() || !address) return
    event.preventDefault()
    windowService.openExternalUrl(address).catch(() => {})
  }
  const copy = async () => {
    if (address && (await copyTextToClipboard(address))) toast.success(t('export.copiedToClipboard', 'Copied to clipboard'))
    else toast.error(t('export.copyFailed', 'Copy failed'))
  }
  return (
    <div role="status" className={cn('w-full space-y-2 text-left text-xs text-muted-foreground', className)}>
      {address && (
        <>
          <p>{t('parvolen.signInByHand', 'No browser opened? Open this address to sign in:')}</p>
          <div className="flex items-center gap-1">
            <a
              href={address}
              target="_blank"
              rel="noopener noreferrer"
              onClick={openOutside}
              data-testid="sign-in-address"
              className="min-w-0 flex-1 truncate rounded border bg-muted/50 px-2 py-1 font-mono text-foreground underline-offset-2 hover:underline"
              title={address}
            >
              <ExternalLink className="mr-1 inline h-3 w-3" aria-hidden />
              {address}
            </a>
            <Button type="button" size="sm" variant="ghost" aria-label={t('parvolen.copySignInAddress', 'Copy address')} onClick={() => void copy()}>
              <Copy aria-hidden />
            </Button>
          </div>
        </>
      )}
      <Button type="button" size="sm" variant="outline" onClick={onCancel}>
        {t('common.cancel', 'Cancel')}
      </Button>
    </div>
  )
}

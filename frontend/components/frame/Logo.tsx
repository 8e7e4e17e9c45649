'use client'

import { Info } from 'lucide-react'
import { useTranslation } from 'react-i18next'

import { useUpdate } from '@/contexts/UpdateContext'

export function Logo() {
  const { setAboutOpen } = useUpdate()
  const { t } = useTranslation()
  return (
    <button
      type="button"
      onClick={() => setAboutOpen(true)}
      aria-label={t('sidebar.about', 'About')}
      className="flex items-center gap-2 rounded-md px-1 py-1 text-left focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
    >
      {/* eslint-disable-next-line @next/next/no-img-element */}
      <img src="/parvolen-icon.svg" alt="" width={24} height={26} />
      <span className="text-[15px] font-semibold tracking-tight">parvolen</span>
    </button>
  )
}

export function About({ iconOnly = false }: { iconOnly?: boolean }) {
  const { setAboutOpen } = useUpdate()
  const { t } = useTranslation()
  const label = t('sidebar.about', 'About')
  return (
    <button
      type="button"
      onClick={() => setAboutOpen(true)}
      aria-label={label}
      className="inline-flex items-center gap-1 rounded-md p-1 text-muted-foreground hover:bg-accent hover:text-foreground"
    >
      <Info className="h-3.5 w-3.5" aria-hidden="true" />
      {!iconOnly && <span className="text-xs">{label}</span>}
    </button>
  )
}

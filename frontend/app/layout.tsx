import { GeistMono } from 'geist/font/mono'
import { GeistSans } from 'geist/font/sans'
import type { ReactNode } from 'react'

import { RootBody } from '@/components/frame/AppFrame'

import './globals.css'

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en" suppressHydrationWarning>
      <head>
        <link rel="icon" href="/favicon.ico" sizes="16x16" />
      </head>
      <RootBody fontClasses={`${GeistSans.variable} ${GeistMono.variable}`}>{children}</RootBody>
    </html>
  )
}

import { GeistMono } from 'geist/font/mono'
import { GeistSans } from 'geist/font/sans'
import type { ReactNode } from 'react'

import { RootBody } from '@/components/frame/AppFrame'

import './globals.css'
// The toasts' looks as a style sheet of the page's own: the copy the toast library writes into a <style>
// element at run time is refused wherever a style nonce is in the content policy (the not-found page).
import 'sonner/dist/styles.css'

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

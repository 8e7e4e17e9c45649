// The app router's contexts with a recording router, so components that navigate render outside Next.
import { AppRouterContext } from 'next/dist/shared/lib/app-router-context.shared-runtime'
import { PathnameContext, SearchParamsContext } from 'next/dist/shared/lib/hooks-client-context.shared-runtime'
import { useMemo, useState, type ReactNode } from 'react'

export interface RouterRecord {
  pushed: string[]
  replaced: string[]
  go?: (href: string) => void
}

export function RouterHarness({ initial = '/', record, children }: { initial?: string; record: RouterRecord; children: ReactNode }) {
  const [href, setHref] = useState(initial)
  record.go = (next: string) => {
    window.history.replaceState(null, '', next)
    setHref(next)
  }
  const url = new URL(href, 'http://localhost')
  const router = useMemo(
    () => ({
      push: (next: string) => {
        record.pushed.push(next)
        record.go?.(next)
      },
      replace: (next: string) => {
        record.replaced.push(next)
        record.go?.(next)
      },
      back: () => {},
      forward: () => {},
      refresh: () => {},
      prefetch: () => {},
    }),
    [record],
  )
  return (
    <AppRouterContext.Provider value={router as never}>
      <PathnameContext.Provider value={url.pathname}>
        <SearchParamsContext.Provider value={url.searchParams as never}>{children}</SearchParamsContext.Provider>
      </PathnameContext.Provider>
    </AppRouterContext.Provider>
  )
}

export function newRouterRecord(initial = '/'): RouterRecord {
  window.history.replaceState(null, '', initial)
  return { pushed: [], replaced: [] }
}

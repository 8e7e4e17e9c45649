import * as React from 'react'

import { cn } from '@/lib/utils'

// A loading placeholder with a soft highlight sweeping across it.
export function Skeleton({ className, ...props }: React.HTMLAttributes<HTMLDivElement>) {
  return (
    <div className={cn('relative overflow-hidden rounded-md bg-muted/70', className)} {...props}>
      <div className="absolute inset-0 animate-shimmer bg-gradient-to-r from-transparent via-foreground/10 to-transparent" />
    </div>
  )
}
Skeleton.displayName = 'Skeleton'

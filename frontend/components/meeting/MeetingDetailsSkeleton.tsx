import { Skeleton } from '@/components/ui/skeleton'

export function MeetingDetailsSkeleton() {
  return (
    <div className="flex h-full gap-6 p-8" aria-busy="true" data-testid="meeting-skeleton">
      <div className="w-[55%] space-y-4">
        {Array.from({ length: 7 }, (_, i) => (
          <div key={i} className="flex gap-3">
            <Skeleton className="h-8 w-8 rounded-full" />
            <div className="flex-1 space-y-2">
              <Skeleton className="h-3 w-24" />
              <Skeleton className="h-3 w-full" />
            </div>
          </div>
        ))}
      </div>
      <div className="flex-1 space-y-3">
        <Skeleton className="h-8 w-2/3" />
        {Array.from({ length: 9 }, (_, i) => (
          <Skeleton key={i} className="h-3 w-full" />
        ))}
      </div>
    </div>
  )
}

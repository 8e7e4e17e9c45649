export function StartingDots({ reducedMotion }: { reducedMotion: boolean }) {
  return (
    <span className="flex h-[20px] w-[34px] shrink-0 items-center justify-center gap-1" aria-hidden data-testid="starting-dots">
      {[0, 1, 2].map((i) => (
        <span
          key={i}
          className="h-[5px] w-[5px] rounded-full bg-white/70"
          style={reducedMotion ? undefined : { animation: `pill-dot 1.1s ease-in-out ${i * 0.18}s infinite` }}
        />
      ))}
    </span>
  )
}

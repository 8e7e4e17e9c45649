import { clsx, type ClassValue } from 'clsx'
import { twMerge } from 'tailwind-merge'

// Joins class values; of two utility classes of one group the later wins.
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs))
}

const pad2 = (n: number) => String(n).padStart(2, '0')

// Seconds as "m:ss", from one hour on "h:mm:ss"; anything not a finite non-negative number is "0:00".
export function formatClock(seconds: number): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '0:00'
  const total = Math.floor(seconds)
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = total % 60
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`
}

// A failure's text: the core fails with a string, the page's own code with an Error.
export function messageOf(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  return reason == null ? '' : String(reason)
}

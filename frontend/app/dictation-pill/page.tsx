'use client'

export default function DictationPillPage() {
  return <div className="h-full w-full" />
}

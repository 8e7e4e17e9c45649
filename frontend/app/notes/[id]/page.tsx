import { Calendar, Clock, Users } from 'lucide-react'

import { sampleNotes } from '@/lib/sampleNotes'

export const dynamicParams = false

export function generateStaticParams() {
  return Object.keys(sampleNotes).map((id) => ({ id }))
}

export default async function SampleNotePage({ params }: { params: Promise<{ id: string }> }) {
  const note = sampleNotes[(await params).id]
  return (
    <div className="h-full overflow-y-auto">
      <article className="mx-auto max-w-3xl px-10 py-10">
        <h1 className="text-3xl font-bold tracking-tight">{note.title}</h1>
        <div className="mt-3 flex flex-wrap items-center gap-4 text-sm text-muted-foreground">
          <span className="flex items-center gap-1.5">
            <Calendar className="h-4 w-4" aria-hidden="true" />
            {note.date}
          </span>
          {note.time && (
            <span className="flex items-center gap-1.5">
              <Clock className="h-4 w-4" aria-hidden="true" />
              {note.time}
            </span>
          )}
          {note.participants && (
            <span className="flex items-center gap-1.5">
              <Users className="h-4 w-4" aria-hidden="true" />
              {note.participants.join(', ')}
            </span>
          )}
          <span className="rounded-full bg-primary/10 px-2.5 py-0.5 text-xs font-medium text-primary">{note.tag}</span>
        </div>
        <div
          className="mt-8 space-y-4 text-[15px] leading-7 [&_h2]:mt-6 [&_h2]:text-lg [&_h2]:font-semibold [&_ol]:list-decimal [&_ol]:pl-6 [&_ul]:list-disc [&_ul]:pl-6"
          dangerouslySetInnerHTML={{ __html: note.content }}
        />
      </article>
    </div>
  )
}

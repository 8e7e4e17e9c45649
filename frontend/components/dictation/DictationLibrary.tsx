'use client'

import { Copy, History, Pencil, Plus, Search, Trash2 } from 'lucide-react'
import { useState, type FormEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'

import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { cn } from '@/lib/utils'
import { dictationService, type DictationEntry, type DictationHistory } from '@/services/dictationService'

import type { StudioControls } from './StudioControls'

export const SHOWN_MATCHES = 50

// Entries whose text, original and application contain the search, in the core's order (newest first).
export function matchingEntries(entries: DictationEntry[], search: string, locale: string): DictationEntry[] {
  const needle = search.toLocaleLowerCase(locale)
  if (!needle) return entries
  return entries.filter((entry) =>
    [entry.text, entry.rawText, entry.appName ?? ''].join(' ').toLocaleLowerCase(locale).includes(needle),
  )
}

export function DictationLibrary({ controls, history }: { controls: StudioControls; history: DictationHistory }) {
  const { t, i18n } = useTranslation()
  const [tab, setTab] = useState<'history' | 'words'>('history')
  const [search, setSearch] = useState('')
  const { busy, run } = controls

  const clear = () =>
    run(async () => {
      const confirmed = await dictationService.confirm(
        t('dictationStudio.clearHistory', 'Clear history'),
        t(
          'dictationStudio.clearConfirm',
          'Delete all saved dictations from this computer? Your saved words will stay. This cannot be undone.',
        ),
      )
      if (confirmed === true) await dictationService.deleteHistory(null)
    })

  const tabButton = (id: 'history' | 'words', label: string) => (
    <button
      type="button"
      role="tab"
      id={`dictation-tab-${id}`}
      aria-selected={tab === id}
      aria-controls={`dictation-panel-${id}`}
      onClick={() => setTab(id)}
      className={cn(
        '-mb-px border-b-2 px-1 pb-2 text-sm',
        tab === id ? 'border-primary font-medium' : 'border-transparent text-muted-foreground hover:text-foreground',
      )}
    >
      {label}
    </button>
  )

  return (
    <section className="overflow-hidden rounded-lg border bg-card" aria-labelledby="dictation-library-title">
      <div className="px-4 pt-4">
        <h2 id="dictation-library-title" className="mb-3 text-sm font-semibold">
          {t('dictationStudio.library', 'Your dictations')}
        </h2>
        <div role="tablist" aria-label={t('dictationStudio.library', 'Your dictations')} className="flex gap-4 border-b">
          {tabButton('history', t('dictationStudio.history', 'History'))}
          {tabButton('words', t('dictationStudio.words', 'Your words'))}
        </div>
      </div>
      {tab === 'history' ? (
        <div role="tabpanel" id="dictation-panel-history" aria-labelledby="dictation-tab-history">
          <HistoryPanel controls={controls} entries={history.entries} search={search} onSearch={setSearch} locale={i18n.language} />
          {history.entries.length > 0 && (
            <div className="flex justify-end border-t bg-muted/50 px-4 py-2">
              <Button variant="ghost" size="sm" disabled={busy} onClick={() => void clear()}>
                {t('dictationStudio.clearHistory', 'Clear history')}
              </Button>
            </div>
          )}
        </div>
      ) : (
        <div role="tabpanel" id="dictation-panel-words" aria-labelledby="dictation-tab-words">
          <WordsPanel controls={controls} history={history} />
        </div>
      )}
    </section>
  )
}

function HistoryPanel({
  controls,
  entries,
  search,
  onSearch,
  locale,
}: {
  controls: StudioControls
  entries: DictationEntry[]
  search: string
  onSearch: (search: string) => void
  locale: string
}) {
  const { t } = useTranslation()
  const [editingId, setEditingId] = useState<string | null>(null)
  const matches = matchingEntries(entries, search, locale)
  const shown = matches.slice(0, SHOWN_MATCHES)
  const searching = search !== ''
  const searchLabel = t('dictationStudio.search', 'Search your dictations')

  return (
    <div className="space-y-3 p-4">
      <div className="relative">
        <Search className="pointer-events-none absolute left-3 top-2.5 h-4 w-4 text-muted-foreground" aria-hidden />
        <Input
          type="search"
          className="pl-9"
          aria-label={searchLabel}
          placeholder={searchLabel}
          value={search}
          onChange={(event) => onSearch(event.target.value)}
        />
      </div>
      {shown.length === 0 ? (
        <div className="flex flex-col items-center gap-1 py-8 text-center">
          <History className="mb-1 h-6 w-6 text-muted-foreground" aria-hidden />
          <p className="text-sm font-medium">
            {searching
              ? t('dictationStudio.noResults', 'No matching dictations')
              : t('dictationStudio.emptyTitle', 'Your words, always within reach')}
          </p>
          <p className="text-sm text-muted-foreground">
            {searching
              ? t('dictationStudio.searchHint', 'Try a different word or app name.')
              : controls.settings.saveHistory
                ? t('dictationStudio.emptyHint', 'Your next dictation will appear here. Copy it, refine it, or return to the original.')
                : t('dictationStudio.historyOff', 'New dictations aren’t saved. You can turn history on in preferences.')}
          </p>
        </div>
      ) : (
        <ul className="divide-y rounded-md border" aria-label={t('dictationStudio.library', 'Your dictations')}>
          {shown.map((entry) => (
            <HistoryEntry
              key={entry.id}
              controls={controls}
              entry={entry}
              locale={locale}
              editing={editingId === entry.id}
              onEdit={(editing) => setEditingId(editing ? entry.id : null)}
            />
          ))}
        </ul>
      )}
      {matches.length > SHOWN_MATCHES && (
        <p className="text-xs text-muted-foreground">
          {t('dictationStudio.moreResults', 'Showing the latest 50 matches. Search to find older dictations.')}
        </p>
      )}
    </div>
  )
}

function entryTime(createdAt: string, locale: string): string {
  const date = new Date(createdAt)
  if (Number.isNaN(date.getTime())) return createdAt
  return new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }).format(date)
}

function HistoryEntry({
  controls,
  entry,
  locale,
  editing,
  onEdit,
}: {
  controls: StudioControls
  entry: DictationEntry
  locale: string
  editing: boolean
  onEdit: (editing: boolean) => void
}) {
  const { t } = useTranslation()
  const { busy, run, fail } = controls
  const [editText, setEditText] = useState(entry.text)

  const copy = () =>
    run(async () => {
      await dictationService.copy(entry.text)
      toast.success(t('dictationStudio.copied', 'Copied'))
    })
  const saveCorrection = () =>
    run(async () => {
      await dictationService.editHistory(entry.id, editText, false)
      onEdit(false)
    })
  const remove = () =>
    run(async () => {
      await dictationService.deleteHistory(entry.id)
      // The default four seconds were gone before a person, or a busy machine, reached Undo.
      toast(t('dictationStudio.deleted', 'Dictation deleted'), {
        duration: 10_000,
        action: {
          label: t('dictationStudio.undo', 'Undo'),
          onClick: () => void dictationService.restoreHistory(entry).catch(fail),
        },
      })
    })

  return (
    <li className="space-y-2 px-3 py-3" aria-label={entry.text}>
      <div className="flex items-center justify-between gap-2">
        <span className="text-xs text-muted-foreground">
          {entryTime(entry.createdAt, locale)}
          {entry.appName ? ` · ${entry.appName}` : ''}
        </span>
        <span className="flex gap-1">
          <Button variant="ghost" size="icon" className="h-7 w-7" aria-label={t('dictationStudio.copy', 'Copy text')} disabled={busy} onClick={() => void copy()}>
            <Copy aria-hidden />
          </Button>
          <Button
            variant="ghost"
            size="icon"
            className="h-7 w-7"
            aria-label={t('dictationStudio.edit', 'Edit dictation')}
            onClick={() => {
              setEditText(entry.text)
              onEdit(true)
            }}
          >
            <Pencil aria-hidden />
          </Button>
          <Button variant="ghost" size="icon" className="h-7 w-7" aria-label={t('dictationStudio.delete', 'Delete')} disabled={busy} onClick={() => void remove()}>
            <Trash2 aria-hidden />
          </Button>
        </span>
      </div>
      {editing ? (
        <div className="space-y-2">
          <textarea
            autoFocus
            aria-label={t('dictationStudio.edit', 'Edit dictation')}
            className="min-h-[4rem] w-full resize-y rounded-md border bg-background px-3 py-2 text-sm"
            value={editText}
            onChange={(event) => setEditText(event.target.value)}
          />
          <div className="flex justify-end gap-2">
            <Button variant="ghost" size="sm" onClick={() => onEdit(false)}>
              {t('dictationStudio.cancel', 'Cancel')}
            </Button>
            <Button size="sm" disabled={busy || editText.trim() === ''} onClick={() => void saveCorrection()}>
              {t('dictationStudio.save', 'Save correction')}
            </Button>
          </div>
        </div>
      ) : (
        <p className="whitespace-pre-wrap text-sm">{entry.text}</p>
      )}
      {entry.text !== entry.rawText && (
        <details className="text-sm">
          <summary className="cursor-pointer text-xs text-muted-foreground">
            {t('dictationStudio.original', 'Original transcription')}
          </summary>
          <div className="mt-2 space-y-2 rounded-md bg-muted/50 p-2">
            <p className="whitespace-pre-wrap text-muted-foreground">{entry.rawText}</p>
            <Button variant="outline" size="sm" disabled={busy} onClick={() => void run(() => dictationService.editHistory(entry.id, null, true))}>
              {t('dictationStudio.restore', 'Use original')}
            </Button>
          </div>
        </details>
      )}
    </li>
  )
}

function WordsPanel({ controls, history }: { controls: StudioControls; history: DictationHistory }) {
  const { t } = useTranslation()
  const { busy, run } = controls
  const [heard, setHeard] = useState('')
  const [corrected, setCorrected] = useState('')
  const blank = heard.trim() === '' || corrected.trim() === ''

  const submit = (event: FormEvent) => {
    event.preventDefault()
    if (busy || blank) return
    void run(async () => {
      await dictationService.saveReplacement(heard, corrected)
      setHeard('')
      setCorrected('')
    })
  }

  return (
    <div className="space-y-3 p-4">
      <p className="text-sm text-muted-foreground">
        {t('dictationStudio.wordsHint', 'Names, product terms, or phrases you want written a particular way.')}
      </p>
      <form className="flex items-end gap-2" onSubmit={submit}>
        <label className="flex-1 space-y-1 text-xs font-medium">
          <span>{t('dictationStudio.heard', 'When you say')}</span>
          <Input value={heard} maxLength={200} placeholder="par volen" onChange={(event) => setHeard(event.target.value)} />
        </label>
        <label className="flex-1 space-y-1 text-xs font-medium">
          <span>{t('dictationStudio.replaceWith', 'Write')}</span>
          <Input value={corrected} maxLength={500} placeholder="parvolen" onChange={(event) => setCorrected(event.target.value)} />
        </label>
        <Button type="submit" size="icon" aria-label={t('dictationStudio.add', 'Add phrase')} disabled={busy || blank}>
          <Plus aria-hidden />
        </Button>
      </form>
      {history.replacements.length > 0 && (
        <ul className="divide-y rounded-md border" aria-label={t('dictationStudio.words', 'Your words')}>
          {history.replacements.map((replacement) => (
            <li key={replacement.id} className="flex items-center justify-between gap-2 px-3 py-2 text-sm">
              <span className="min-w-0 break-words">
                {replacement.heard} → {replacement.corrected}
                {replacement.learned && (
                  <span className="ml-2 rounded bg-muted px-1.5 py-0.5 text-xs text-muted-foreground">
                    {t('dictationStudio.learned', 'Learned')}
                  </span>
                )}
              </span>
              <Button
                variant="ghost"
                size="icon"
                className="h-7 w-7"
                aria-label={`${t('dictationStudio.delete', 'Delete')} ${replacement.heard}`}
                disabled={busy}
                onClick={() => void run(() => dictationService.deleteReplacement(replacement.id))}
              >
                <Trash2 aria-hidden />
              </Button>
            </li>
          ))}
        </ul>
      )}
    </div>
  )
}

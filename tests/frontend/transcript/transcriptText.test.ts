import { describe, expect, test } from 'vitest'

import {
  callSpanEndingNow,
  callSpanFromStart,
  cleanDisplayText,
  formatRowTime,
  formatSegmentLines,
  formatTranscriptMarkdown,
  formatTranscriptPlainText,
  speakerLabel,
  summaryToMarkdown,
  transcriptMarkdownOrNull,
} from '@/lib/transcriptText'

describe('display text', () => {
  // The filler list is English: other languages are never touched, and word edges are those of any script.
  test.each([
    ['en', 'Um, so, uh we start', 'so, we start'],
    ['en', 'Hmm', 'Hmm'],
    ['en', '', '[Silence]'],
    ['en', '   ', '[Silence]'],
    ['en', 'Oh, OH well   er, fine', 'well fine'],
    ['en', 'The hummus is here', 'The hummus is here'],
    ['en', 'We met ahí, uh, at noon', 'We met ahí, at noon'],
    ['en', 'Uh, ça va', 'ça va'],
    ['auto-translate', 'Um, the plan', 'the plan'],
    ['es', 'Ahí está, eh, el libro', 'Ahí está, eh, el libro'],
    ['da', 'Det er godt, oh ja', 'Det er godt, oh ja'],
    ['de', 'Ah, das ist gut', 'Ah, das ist gut'],
    ['de', '', '[Silence]'],
    ['nl', 'Er is nog, uh, koffie', 'Er is nog, uh, koffie'],
    ['auto', 'Uh, I think the plan works', 'I think the plan works'],
    ['auto', 'Jeg er i Aarhus, er du?', 'Jeg er i Aarhus, er du?'],
    ['auto', 'Het is er nog', 'Het is er nog'],
    ['auto', 'Ahí está, eh', 'Ahí está, eh'],
    [undefined, 'Well, um, you know', 'Well, you know'],
    [undefined, 'Hmm', 'Hmm'],
  ])('in %s, %j is shown as %j', (language, text, shown) => {
    expect(cleanDisplayText(text, language)).toBe(shown)
  })

  test.each([
    [3725, '1:02:05'],
    [65, '01:05'],
    [307.9, '05:07'],
    [undefined, '--:--'],
  ])('row time of %j is %s', (seconds, shown) => {
    expect(formatRowTime(seconds as number | undefined)).toBe(shown)
  })
})

describe('speaker labels', () => {
  test.each([
    ['You', {}, 'You'],
    ['You', { speakerNames: { you: 'Anna', remote: 'Remote' } }, 'Anna'],
    ['Remote', { speakerNames: { you: 'You', remote: 'Guests' } }, 'Guests'],
    ['Remote', { speakerNames: { you: 'You', remote: 'Remote' }, participants: [' Ben '] }, 'Ben'],
    ['Remote', { speakerNames: { you: 'You', remote: 'Remote' }, participants: ['Ben', 'Cleo'] }, 'Remote'],
    ['Speaker A', {}, 'Speaker A'],
    [null, {}, undefined],
  ])('%j with %j gives %j', (label, options, shown) => {
    expect(speakerLabel(label, options)).toBe(shown)
  })
})

describe('transcript text', () => {
  const segments = [
    { text: ' hello ', speaker: 'You', audio_start_time: 3725, audio_end_time: 3726 },
    { transcript: 'from the old field', audio_start_time: 65 },
    { text: '   ', audio_start_time: 70 },
    { text: 'no start', timestamp: '09:00:01', speaker: 'Remote' },
  ]

  test('segment lines carry the clock time, the speaker and the trimmed text; blank segments are left out', () => {
    expect(formatSegmentLines(segments)).toBe('[1:02:05] You: hello\n[1:05] from the old field\n[09:00:01] Remote: no start')
  })

  test('plain text starts with the participants when any are given', () => {
    expect(formatTranscriptPlainText([{ text: 'x' }], { participants: [' Ann', '', 'Bo '] })).toBe('Participants: Ann, Bo\n\nx')
    expect(formatTranscriptPlainText([{ text: 'x' }], { participants: ['  '] })).toBe('x')
  })

  test('markdown header: duration from the segments, speakers in order of appearance, segment count', () => {
    const markdown = formatTranscriptMarkdown(segments, { title: '  Planning ', participants: ['Ann'] })
    expect(markdown).toBe(
      [
        '# Planning',
        '',
        '- Duration: 1:02:06',
        '- Participants: Ann',
        '- Speakers: You, Ann',
        '- Segments: 3',
        '',
        '---',
        '',
        '',
      ].join('\n') + '[1:02:05] You: hello\n[1:05] from the old field\n[09:00:01] Ann: no start',
    )
  })

  test('markdown of nothing still has its heading, the count 0 and the separator', () => {
    const expected = '# Meeting transcript\n\n- Segments: 0\n\n---\n\n'
    expect(formatTranscriptMarkdown([])).toBe(expected)
    expect(transcriptMarkdownOrNull([])).toBe(expected.trim())
  })

  test('summary to markdown', () => {
    expect(summaryToMarkdown(null)).toBeNull()
    expect(summaryToMarkdown({ markdown: '# Done' })).toBe('# Done')
    expect(summaryToMarkdown({ markdown: '', Decisions: 'ship it', Notes: { content: 'later' }, Empty: '' })).toBe(
      '## Decisions\n\nship it\n\n## Notes\n\nlater',
    )
    expect(summaryToMarkdown({ Empty: '' })).toBeNull()
  })
})

describe('call span', () => {
  const end = new Date('2026-01-01T10:00:00.000Z')

  test('ending now: none when the last end is 0, else a span of that length', () => {
    expect(callSpanEndingNow([{ text: 'a', audio_end_time: 0 }], end)).toBeUndefined()
    expect(callSpanEndingNow([{ text: 'a', audio_start_time: 10, audio_end_time: 90.5 }, { text: 'b', audio_start_time: 20 }], end)).toEqual({
      startedAt: '2026-01-01T09:58:29.500Z',
      endedAt: '2026-01-01T10:00:00.000Z',
    })
  })

  test('from a start: none without a valid start', () => {
    expect(callSpanFromStart('not a date', [{ text: 'a', audio_end_time: 5 }])).toBeUndefined()
    expect(callSpanFromStart('2026-01-01T09:00:00Z', [{ text: 'a', audio_start_time: 30 }])).toEqual({
      startedAt: '2026-01-01T09:00:00.000Z',
      endedAt: '2026-01-01T09:00:30.000Z',
    })
  })

  // The meeting's own length wins over where its rows end; a length that is no positive number is unknown.
  test.each([
    [3725, '2026-01-01T10:02:05.000Z'],
    [null, '2026-01-01T09:00:30.000Z'],
    [0, '2026-01-01T09:00:30.000Z'],
    [Number.NaN, '2026-01-01T09:00:30.000Z'],
  ])('from a start with the length %s: ends at %s', (length, endedAt) => {
    expect(callSpanFromStart('2026-01-01T09:00:00Z', [{ text: 'a', audio_end_time: 30 }], length)).toEqual({
      startedAt: '2026-01-01T09:00:00.000Z',
      endedAt,
    })
  })
})

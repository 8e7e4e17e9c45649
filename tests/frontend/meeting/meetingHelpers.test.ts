import { describe, expect, test } from 'vitest'

import { legacyToMarkdown, normaliseLegacySummary, normaliseStoredSummary, summaryForm } from '@/components/meeting/summaryForms'
import { formatCallMinutes, isGenericSpeakerLabel, segmentFromRow, speakerInitials, speakerLabels } from '@/lib/meetingFormat'
import { providerForLink } from '@/lib/meetingProvider'

describe('speaker labels', () => {
  test.each([
    ['Remote', true],
    ['Speaker A', true],
    ['Speaker 12', true],
    ['Speaker AB3', true],
    ['Speaker b', false],
    ['Speaker ', false],
    ['Remote team', false],
    ['You', false],
    ['Anna', false],
  ])('%s generic: %s', (label, generic) => {
    expect(isGenericSpeakerLabel(label)).toBe(generic)
  })

  test.each([
    ['Über-Team #2', 'Ü2'],
    ['!!', '?'],
    ['Anna Lena Berg', 'AL'],
    ['  you  ', 'y'],
    ['', '?'],
  ])('initials of %j are %j', (label, initials) => {
    expect(speakerInitials(label)).toBe(initials)
  })

  test('distinct labels keep their first order and drop blank ones', () => {
    expect(speakerLabels([{ speaker: 'B' }, { speaker: ' ' }, { speaker: null }, { speaker: 'A' }, { speaker: 'B ' }])).toEqual(['B', 'A'])
  })

  test.each([
    ['You', 'Host', true],
    ['Host', 'Host', true],
    ['Host', ' Host ', true],
    ['Remote', 'Host', false],
    ['Host', '', false],
    ['You', undefined, true],
  ])('a line of %j with the you-name %j is local: %s', (speaker, you, local) => {
    expect(segmentFromRow({ id: '1', text: 'x', speaker }, you).isLocalSpeaker).toBe(local)
  })

  test('a row without start time starts at 0', () => {
    expect(segmentFromRow({ id: '1', text: 'x', audio_start_time: null, audio_end_time: 3 })).toMatchObject({ timestamp: 0, endTime: 3 })
  })
})

describe('call length', () => {
  test.each([
    [59.6 * 60, '1 h 0 min'],
    [11, '11 s'],
    [0.3, '1 s'],
    [59.4, '59 s'],
    [59.6, '1 min'],
    [45 * 60, '45 min'],
    [89 * 60, '1 h 29 min'],
    [120 * 60, '2 h 0 min'],
    [0, ''],
    [Number.NaN, ''],
  ])('%s s reads %j', (seconds, text) => {
    expect(formatCallMinutes(seconds)).toBe(text)
  })
})

describe('meeting provider of a link', () => {
  test.each([
    ['https://acme.zoom.us/j/123', 'zoom'],
    ['https://zoom.us/j/1', 'zoom'],
    ['https://notzoom.us/j/1', null],
    ['https://zoom.us.example.com/j/1', null],
    ['http://meet.google.com/abc-defg-hij', null],
    ['https://MEET.Google.com/abc', 'google-meet'],
    ['https://teams.microsoft.com/l/meetup-join/1', 'teams'],
    ['https://teams.live.com/meet/1', 'teams'],
    ['https://company.webex.com/meet/x', 'webex'],
    ['https://parvolen.com/connect/room-1', 'connect'],
    ['https://parvolen.com/pricing', null],
    ['Join: https://meet.google.com/a and https://zoom.us/j/2', 'google-meet'],
    ['(https://zoom.us/j/9)', 'zoom'],
    ['no link here', null],
    [null, null],
  ])('%j → %s', (text, id) => {
    expect(providerForLink(text)?.id ?? null).toBe(id)
  })
})

describe('summary forms', () => {
  test('a legacy summary follows its section order, keeps sections without blocks and drops plain entries', () => {
    const stored = {
      MeetingName: 'Weekly',
      _section_order: ['b', 'a'],
      a: { title: 'Decisions', blocks: [{ id: 'a-1', type: 'bullet', content: '  ship it ', color: 'gray' }] },
      b: { title: '', blocks: 'none' },
      note: 'plain text',
    }
    const normalised = normaliseLegacySummary(stored) as Record<string, unknown>
    expect(Object.keys(normalised).filter((key) => !key.startsWith('_') && key !== 'MeetingName')).toEqual(['b', 'a'])
    expect(normalised.b).toEqual({ title: 'b', blocks: [] })
    expect(normalised.a).toEqual({ title: 'Decisions', blocks: [{ id: 'a-1', type: 'bullet', content: 'ship it', color: 'default' }] })
    expect(normalised.note).toBeUndefined()
    expect(normalised.MeetingName).toBe('Weekly')
    expect(legacyToMarkdown(normalised)).toBe('## Decisions\n\n- ship it')
  })

  test.each([
    ['{"markdown":"# Hi"}', 'markdown'],
    [{ summary_json: [{ type: 'paragraph' }], markdown: 'x' }, 'blocks'],
    [{ MeetingName: 'x' }, 'legacy'],
    ['not json', 'none'],
    [{ other: 1 }, 'legacy-empty'],
  ])('stored %j is read as %s', (data, form) => {
    const normalised = normaliseStoredSummary(data)
    if (form === 'legacy-empty') expect(summaryForm(normalised)).toBe('none')
    else expect(summaryForm(normalised)).toBe(form)
  })
})

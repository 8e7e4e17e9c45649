import { act, fireEvent, render, screen } from '@testing-library/react'
import type { ReactElement } from 'react'
import { describe, expect, test, vi } from 'vitest'

import { ConfidenceIndicator, confidenceLevel } from '@/components/transcript/ConfidenceIndicator'
import { EditableSegmentText } from '@/components/transcript/EditableSegmentText'
import { TranscriptView, type DisplaySegment } from '@/components/transcript/TranscriptView'
import { revealStep } from '@/components/transcript/useStreamingText'
import { TooltipProvider } from '@/components/ui/tooltip'
import '@/i18n'

// jsdom renders of the dialogs and lists are slow on a loaded machine; the default 5 s is too tight.
vi.setConfig({ testTimeout: 20_000 })

const view = (ui: ReactElement) => render(<TooltipProvider>{ui}</TooltipProvider>)

function rows(count: number, make: (i: number) => Partial<DisplaySegment> = () => ({})): DisplaySegment[] {
  return Array.from({ length: count }, (_, i) => ({ id: `s${i}`, timestamp: i * 3, text: `row ${i}`, ...make(i) }))
}

describe('rows', () => {
  test('5,000 stored rows render fewer than 100 row nodes', () => {
    view(<TranscriptView segments={rows(5000)} />)
    const drawn = screen.getAllByTestId('transcript-row')
    expect(drawn.length).toBeGreaterThan(0)
    expect(drawn.length).toBeLessThan(100)
    expect(drawn[0]).toHaveAttribute('data-segment-id', 's0')
  })

  test('scrolling a virtualised list draws the rows in view', () => {
    view(<TranscriptView segments={rows(5000)} />)
    const scroller = screen.getByTestId('transcript-scroll')
    act(() => {
      scroller.scrollTop = 60 * 2500
      fireEvent.scroll(scroller)
    })
    const ids = screen.getAllByTestId('transcript-row').map((row) => row.getAttribute('data-segment-id'))
    expect(ids).toContain('s2500')
    expect(ids).not.toContain('s0')
    expect(ids.length).toBeLessThan(100)
  })

  test.each([
    ['nine stored rows', 9, false],
    ['fifty rows while recording', 50, true],
  ])('%s are all drawn', (_, count, isRecording) => {
    view(<TranscriptView segments={rows(count)} isRecording={isRecording} />)
    expect(screen.getAllByTestId('transcript-row')).toHaveLength(count)
  })

  test('fillers, silence, times and speaker lines', () => {
    const segments: DisplaySegment[] = [
      { id: 'a', timestamp: 3725, text: 'Um, so, uh we start', speaker: 'Anna', isLocalSpeaker: true },
      { id: 'b', timestamp: 65, text: '', speaker: 'Anna', isLocalSpeaker: true },
      { id: 'c', timestamp: 70, text: 'Hmm', speaker: 'Ben', isLocalSpeaker: false },
    ]
    view(<TranscriptView segments={segments} language="en" />)
    expect(screen.getAllByTestId('segment-text').map((p) => p.textContent)).toEqual(['so, we start', '[Silence]', 'Hmm'])
    expect(screen.getAllByTestId('segment-time').map((p) => p.textContent)).toEqual(['1:02:05', '01:05', '01:10'])
    expect(screen.getAllByText('Anna')).toHaveLength(1)
    expect(screen.getAllByText('Ben')).toHaveLength(1)
  })

  test('speaker names become rename buttons when renaming is offered', () => {
    const onRename = vi.fn()
    view(<TranscriptView segments={[{ id: 'a', timestamp: 0, text: 'hi', speaker: 'Speaker A' }]} onRenameSpeaker={onRename} />)
    fireEvent.click(screen.getByRole('button', { name: 'Speaker A' }))
    expect(onRename).toHaveBeenCalledWith('Speaker A')
  })
})

describe('empty list and listening line', () => {
  test.each([
    [{ isRecording: false }, 'Welcome to parvolen log!', 'Start recording to see live transcription'],
    [{ isRecording: true }, 'Listening for speech...', 'Speak to see live transcription'],
    [{ isRecording: true, isPaused: true }, 'Recording paused', 'Click resume to continue recording'],
  ])('%j', (props, title, hint) => {
    view(<TranscriptView segments={[]} {...props} />)
    expect(screen.getByText(title)).toBeInTheDocument()
    expect(screen.getByText(hint)).toBeInTheDocument()
  })

  test('"Listening..." shows only while recording and not paused, stopping or processing', () => {
    const { rerender } = view(<TranscriptView segments={rows(2)} isRecording />)
    expect(screen.getByText('Listening...')).toBeInTheDocument()
    rerender(
      <TooltipProvider>
        <TranscriptView segments={rows(2)} isRecording isStopping />
      </TooltipProvider>,
    )
    expect(screen.queryByText('Listening...')).toBeNull()
  })

  test('the paging marker tells how many are loaded', () => {
    view(<TranscriptView segments={rows(3)} hasMore totalCount={200} loadedCount={3} onLoadMore={() => {}} />)
    expect(screen.getByText('Showing 3 of 200 segments')).toBeInTheDocument()
  })
})

describe('progressive reveal', () => {
  test.each([
    [20, 2],
    [800, 15],
    [801, 16],
  ])('a text of %i characters is revealed %i characters per step', (length, step) => {
    expect(revealStep(length)).toBe(step)
  })

  test('the newest row shows 5 characters, then grows every 15 ms until it is whole', () => {
    vi.useFakeTimers()
    const text = 'x'.repeat(800)
    view(<TranscriptView segments={[{ id: 'n', timestamp: 0, text }]} isRecording enableStreaming />)
    expect(screen.getByTestId('segment-text').textContent).toHaveLength(5)
    act(() => vi.advanceTimersByTime(15))
    expect(screen.getByTestId('segment-text').textContent).toHaveLength(20)
    act(() => vi.advanceTimersByTime(800))
    expect(screen.getByTestId('segment-text').textContent).toHaveLength(800)
  })

  test('a short text is shown at once', () => {
    view(<TranscriptView segments={[{ id: 'n', timestamp: 0, text: 'abcd' }]} isRecording enableStreaming />)
    expect(screen.getByTestId('segment-text').textContent).toBe('abcd')
  })
})

describe('confidence', () => {
  test.each([
    [0.8, 'High confidence'],
    [0.79, 'Good confidence'],
    [0.4, 'Medium confidence'],
    [0.399, 'Low confidence'],
  ])('%f is %s', (value, label) => {
    expect(confidenceLevel(value).label).toBe(label)
  })

  test('the dot tells the percentage', () => {
    render(<ConfidenceIndicator confidence={0.8} />)
    const dot = screen.getByRole('img', { name: 'Transcription confidence: 80%' })
    expect(dot).toHaveAttribute('title', '80% confidence - High confidence')
  })
})

describe('editing a segment', () => {
  test('the same text apart from blanks saves nothing; a change saves the trimmed text', async () => {
    const onSave = vi.fn(async () => {})
    render(<EditableSegmentText id="s1" text="hello there" onSave={onSave} />)
    fireEvent.click(screen.getByText('hello there'))
    const area = screen.getByRole('textbox')
    fireEvent.change(area, { target: { value: '  hello there  ' } })
    await act(async () => fireEvent.keyDown(area, { key: 'Enter' }))
    expect(onSave).not.toHaveBeenCalled()
    expect(screen.queryByRole('textbox')).toBeNull()

    fireEvent.click(screen.getByText('hello there'))
    fireEvent.change(screen.getByRole('textbox'), { target: { value: ' hello world ' } })
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })))
    expect(onSave).toHaveBeenCalledWith('s1', 'hello world')
  })

  test('a failed save stays in edit mode; Escape restores the text', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const onSave = vi.fn(async () => {
      throw new Error('disk full')
    })
    render(<EditableSegmentText id="s1" text="draft" onSave={onSave} />)
    fireEvent.click(screen.getByText('draft'))
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'changed' } })
    await act(async () => fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter' }))
    expect(console.error).toHaveBeenCalledWith('Failed to save transcript edit:', expect.any(Error))
    expect(screen.getByRole('textbox')).toHaveValue('changed')
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Escape' })
    expect(screen.getByText('draft')).toBeInTheDocument()
  })
})

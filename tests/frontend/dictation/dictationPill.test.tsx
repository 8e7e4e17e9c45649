import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import '@/i18n'
import { barHeight, meterStep } from '@/components/dictation/pill/levelMeter'
import { DictationPillPage } from '@/components/dictation/pill/DictationPillPage'
import type { DictationStatus } from '@/services/dictationService'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

const NOW = Date.UTC(2026, 11, 16, 12, 0, 0)
let coreStatus: DictationStatus = { state: 'idle' }

beforeEach(() => {
  vi.useFakeTimers({ now: NOW })
  coreStatus = { state: 'idle' }
  core.on('dictation_status', () => coreStatus).on('dictation_copy', null).on('dictation_dismiss', null)
})

afterEach(() => {
  vi.useRealTimers()
})

const settle = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)))

// A status as the core sends it: kept as the last one, so the poll agrees with it.
async function send(status: DictationStatus) {
  coreStatus = status
  act(() => core.fire('dictation-status', status))
  await settle(250) // past the pill/card transition
}

async function mount() {
  render(<DictationPillPage />)
  await settle()
}

function reduceMotion() {
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) =>
      ({
        matches: query.includes('reduce'),
        media: query,
        addEventListener: () => {},
        removeEventListener: () => {},
      }) as unknown as MediaQueryList,
  )
}

const pill = () => screen.getByRole('status')
const words = () => screen.getByTestId('partial-text').querySelectorAll('[data-word]')
const sentence = (count: number) => Array.from({ length: count }, (_, i) => `w${i + 1}`).join(' ')

describe('the pill', () => {
  test.each([
    ['starting', { state: 'starting' }, 'Opening microphone…'],
    ['listening', { state: 'listening', startedAt: NOW }, 'Listening'],
    ['a voice edit', { state: 'listening', startedAt: NOW, editing: true }, 'What should change?'],
    ['working', { state: 'working' }, 'Writing it down…'],
    ['an unknown state', { state: 'polishing' }, 'Writing it down…'],
  ])('%s', async (_name, status, label) => {
    await mount()
    await send(status)
    expect(pill()).toHaveAccessibleName(label)
    expect(pill()).toHaveTextContent('esc')
  })

  test('idle draws nothing', async () => {
    await mount()
    expect(screen.queryByRole('status')).toBeNull()
    expect(screen.queryByRole('alert')).toBeNull()
  })

  test('the elapsed time counts from startedAt; without it none is shown', async () => {
    await mount()
    await send({ state: 'listening' })
    expect(screen.queryByTestId('elapsed')).toBeNull()
    await send({ state: 'listening', startedAt: NOW - 3_000 })
    expect(screen.getByTestId('elapsed')).toHaveTextContent('0:03')
    await settle(62_000)
    expect(screen.getByTestId('elapsed')).toHaveTextContent('1:05')
    await send({ state: 'listening', startedAt: NOW + 600_000 })
    expect(screen.getByTestId('elapsed')).toHaveTextContent('0:00')
  })

  test('the live text shows the newest 24 words and is cleared when a dictation starts again', async () => {
    await mount()
    await send({ state: 'listening', startedAt: NOW })
    act(() => core.fire('dictation-partial', sentence(30)))
    expect(words()).toHaveLength(24)
    expect(words()[0]).toHaveTextContent('w7')
    expect(words()[23]).toHaveTextContent('w30')
    await send({ state: 'working' })
    expect(words()).toHaveLength(24)
    await send({ state: 'idle' })
    await send({ state: 'starting' })
    await send({ state: 'listening', startedAt: NOW })
    expect(screen.queryByTestId('partial-text')).toBeNull()
    expect(pill()).toHaveAccessibleName('Listening')
  })

  test('new words fade in one after another, at most 0.2 s late', async () => {
    await mount()
    await send({ state: 'listening', startedAt: NOW })
    act(() => core.fire('dictation-partial', 'one two'))
    act(() => core.fire('dictation-partial', 'one two three four five six seven eight nine'))
    const delays = Array.from(words()).map((word) => (word as HTMLElement).style.animation.match(/ ([\d.]+)s both/)?.[1])
    expect(delays).toEqual(['0', '0.04', '0', '0.04', '0.08', '0.12', '0.16', '0.2', '0.2'])
  })

  test('the meter moves on animation frames; with reduced motion the bars stand still and the icon too', async () => {
    const frames = vi.spyOn(window, 'requestAnimationFrame')
    const view = render(<DictationPillPage />)
    await settle()
    await send({ state: 'listening', startedAt: NOW })
    expect(frames).toHaveBeenCalled()
    view.unmount()

    frames.mockClear()
    reduceMotion()
    render(<DictationPillPage />)
    await settle()
    await send({ state: 'listening', startedAt: NOW })
    act(() => core.fire('dictation-level', 0.4))
    const bars = Array.from(screen.getByTestId('level-meter').children) as HTMLElement[]
    expect(bars).toHaveLength(7)
    for (const bar of bars) expect(bar.style.height).toBe('45%')
    expect(frames).not.toHaveBeenCalled()
    await send({ state: 'starting' })
    expect((pill().querySelector('img') as HTMLElement).style.animation).toBe('')
  })
})

describe('the level meter', () => {
  test.each([
    ['silence lets the peak drift down', 0, 0.01, 0.00985, 0],
    ['below the noise floor nothing moves', 0.001, 0.01, 0.00985, 0],
    ['a loud voice lifts the peak and nearly fills the meter', 0.5, 0.01, 0.5, 0.9983],
    ['half the peak, compressed', 0.0512, 0.1, 0.0985, 0.6221],
    ['a level that becomes the peak loses only the noise floor', 0.02, 0.01, 0.02, 0.9576],
    ['the peak never drifts below 0.008', 0, 0.0081, 0.008, 0],
  ])('%s', (_name, level, previousPeak, peak, target) => {
    const step = meterStep(level, previousPeak)
    expect(step.peak).toBeCloseTo(peak, 4)
    expect(step.target).toBeCloseTo(target, 3)
  })

  test.each([
    ['silent bars keep their minimum', 0, 0, 0, 0.16],
    ['an end bar carries a quarter of the level', 0, 1, Math.PI / 12, 0.41],
    ['the middle bar is capped at the full height', 3, 1, (Math.PI / 2 - 3.3) / 6, 1],
  ])('%s', (_name, index, shown, seconds, height) => {
    expect(barHeight(index, shown, seconds)).toBeCloseTo(height, 6)
  })
})

describe('the card', () => {
  const card = () => screen.getByRole('status', { name: 'Your words are ready' })

  test.each([
    ['a manual delivery', { state: 'result', text: 'hi', delivery: 'manual' }, 'Copied for you. Paste wherever you like.'],
    ['a paste', { state: 'result', text: 'hi', delivery: 'paste' }, 'Copied and ready to paste.'],
    ['a notice', { state: 'result', text: 'hi', notice: 'Pasted into Notes', delivery: 'manual' }, 'Pasted into Notes'],
    ['a message first', { state: 'result', text: 'hi', message: 'Check it', notice: 'n' }, 'Check it'],
  ])('the hint for %s', async (_name, status, hint) => {
    await mount()
    await send(status)
    expect(card()).toHaveTextContent(hint)
    expect(screen.getByRole('button', { name: 'Copy text' })).toBeInTheDocument()
  })

  test('a result without text shows only the hint', async () => {
    await mount()
    await send({ state: 'result', delivery: 'manual' })
    expect(card()).toHaveTextContent('Copied for you. Paste wherever you like.')
    expect(screen.queryByRole('button', { name: 'Copy text' })).toBeNull()
  })

  test('an error is an alert with its message', async () => {
    await mount()
    await send({ state: 'error', message: 'No microphone was found' })
    expect(screen.getByRole('alert', { name: 'Let’s try that again' })).toHaveTextContent('No microphone was found')
  })

  test('copy shows "Copied"; a poll repairing a missed status keeps it; a new status event clears it', async () => {
    await mount()
    await send({ state: 'result', text: 'hello there', delivery: 'manual' })
    fireEvent.click(screen.getByRole('button', { name: 'Copy text' }))
    await settle()
    expect(core.callsOf('dictation_copy')).toEqual([{ text: 'hello there' }])
    expect(screen.getByRole('button', { name: 'Copied' })).toBeInTheDocument()

    coreStatus = { state: 'result', text: 'hello there, friend', delivery: 'manual' } // its event was missed
    await settle(1_500)
    expect(card()).toHaveTextContent('hello there, friend')
    expect(screen.getByRole('button', { name: 'Copied' })).toBeInTheDocument()

    await send({ state: 'result', text: 'again', delivery: 'manual' })
    expect(screen.getByRole('button', { name: 'Copy text' })).toBeInTheDocument()
  })

  test('a copy or dismiss failure is shown in red in the card', async () => {
    core.fail('dictation_copy', 'Clipboard is not available').fail('dictation_dismiss', 'Window is gone')
    await mount()
    await send({ state: 'result', text: 'x' })
    fireEvent.click(screen.getByRole('button', { name: 'Copy text' }))
    await settle()
    expect(screen.getByText('Clipboard is not available')).toHaveClass('text-red-400')
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }))
    await settle()
    expect(screen.getByText('Window is gone')).toHaveClass('text-red-400')
  })

  test('it dismisses itself 12 s after it appears, after a status change, or after the pointer left', async () => {
    await mount()
    await send({ state: 'result', text: 'x' })
    await settle(11_000)
    await send({ state: 'result', text: 'y' })
    await settle(11_500)
    expect(core.callsOf('dictation_dismiss')).toHaveLength(0)
    fireEvent.pointerEnter(card())
    await settle(20_000)
    expect(core.callsOf('dictation_dismiss')).toHaveLength(0)
    fireEvent.pointerLeave(card())
    await settle(11_900)
    expect(core.callsOf('dictation_dismiss')).toHaveLength(0)
    await settle(200)
    expect(core.callsOf('dictation_dismiss')).toHaveLength(1)
  })

  test('focus inside the card holds the countdown like the pointer', async () => {
    await mount()
    await send({ state: 'result', text: 'x' })
    act(() => screen.getByRole('button', { name: 'Copy text' }).focus())
    await settle(30_000)
    expect(core.callsOf('dictation_dismiss')).toHaveLength(0)
    act(() => screen.getByRole('button', { name: 'Copy text' }).blur())
    await settle(12_000)
    expect(core.callsOf('dictation_dismiss')).toHaveLength(1)
  })

  test('the pill leaves before the card enters', async () => {
    await mount()
    await send({ state: 'listening', startedAt: NOW })
    coreStatus = { state: 'result', text: 'done' }
    act(() => core.fire('dictation-status', coreStatus))
    expect(pill()).toHaveAccessibleName('Listening')
    expect((pill().parentElement as HTMLElement).style.animation).toContain('pill-leave')
    await settle(250)
    expect(card()).toHaveTextContent('done')
    expect((card().parentElement as HTMLElement).style.animation).toContain('pill-enter')
  })
})

import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, expect, test, vi } from 'vitest'

import '@/i18n'
import { ShortcutRecorder } from '@/components/dictation/ShortcutRecorder'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

beforeEach(() => {
  core.on('dictation_suspend_shortcut', null).on('dictation_resume_shortcut', null)
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

// How the X server repeats the last key pressed while it is held: not at all, as presses flagged as repeats, or
// (without detectable auto-repeat) as a release followed at once by a press of the same key, flagged or not.
type Repeat = 'none' | 'flagged' | 'pairs' | 'flagged pairs'

interface Hold {
  codes: string[] // pressed in this order
  repeat: Repeat
  delayMs: number // until the first repeat
  intervalMs: number
  holdMs: number // from the last press to the first release
  releaseInPressOrder: boolean
}

const press = (code: string, repeat = false) => fireEvent.keyDown(window, { code, key: code, repeat })
const release = (code: string) => fireEvent.keyUp(window, { code, key: code })
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms))

// A person's hold: keys pressed 40 ms apart, held, let go 35 ms apart; the repeats of the last key meanwhile. The
// shortcut must not be taken before the last key's real release.
function perform(hold: Hold, taken: string[]) {
  for (const code of hold.codes) {
    press(code)
    wait(40)
  }
  const repeated = hold.codes[hold.codes.length - 1]
  let elapsed = 0
  let next = hold.delayMs
  while (next < hold.holdMs) {
    wait(next - elapsed)
    elapsed = next
    if (hold.repeat === 'pairs' || hold.repeat === 'flagged pairs') release(repeated)
    if (hold.repeat !== 'none') press(repeated, hold.repeat !== 'pairs')
    next += hold.intervalMs
  }
  wait(hold.holdMs - elapsed)
  expect(taken).toEqual([])
  const order = hold.releaseInPressOrder ? hold.codes : [...hold.codes].reverse()
  for (const [i, code] of order.entries()) {
    if (i === order.length - 1) expect(taken).toEqual([])
    release(code)
    wait(35)
  }
}

const GESTURES: Array<[string[], string]> = [
  [['ControlLeft', 'AltLeft', 'KeyD'], 'CtrlLeft+OptLeft+D'],
  [['AltLeft', 'ShiftLeft', 'KeyV'], 'OptLeft+ShiftLeft+V'],
  [['ControlRight', 'Digit7'], 'CtrlRight+Num7'],
  [['F7'], 'F7'],
  [['ShiftRight', 'F12'], 'ShiftRight+F12'],
  [['MetaRight'], 'CmdRight'],
  [['ControlLeft', 'ShiftLeft'], 'CtrlLeft+ShiftLeft'],
  [['MetaLeft', 'Space'], 'CmdLeft+Space'],
]
const REPEATS: Repeat[] = ['none', 'flagged', 'pairs', 'flagged pairs']
// Repeat delay and interval: the X server's default (660 ms, 25 a second), a quick one and a slow one.
const RATES: Array<[number, number]> = [
  [660, 40],
  [250, 20],
  [500, 100],
]
const HOLD_MS = [150, 1200, 4000]

// Without repeats the rate makes no difference: one rate for them.
const holdsOf = (codes: string[]): Hold[] =>
  REPEATS.flatMap((repeat) =>
    (repeat === 'none' ? RATES.slice(0, 1) : RATES).flatMap(([delayMs, intervalMs]) =>
      HOLD_MS.map((holdMs) => ({ codes, repeat, delayMs, intervalMs, holdMs, releaseInPressOrder: holdMs === 1200 })),
    ),
  )

test.each(GESTURES)('every hold of %j, whatever the key repeat, records its shortcut once, at its real release', (codes, expected) => {
  const wrong: string[] = []
  const taken: string[] = []
  render(<ShortcutRecorder value="F9" onChange={(s) => taken.push(s)} platform="linux" />)
  for (const hold of holdsOf(codes)) {
    taken.length = 0
    fireEvent.click(screen.getByRole('button', { name: 'F9' }))
    perform(hold, taken)
    wait(100)
    if (taken.length !== 1 || taken[0] !== expected)
      wrong.push(`${hold.repeat}, ${hold.delayMs}/${hold.intervalMs} ms, held ${hold.holdMs} ms: ${JSON.stringify(taken)}`)
  }
  expect(wrong).toEqual([])
})

test('a key let go of and pressed again a moment later is pressed twice: the gesture ended between them', () => {
  const taken: string[] = []
  render(<ShortcutRecorder value="F9" onChange={(s) => taken.push(s)} platform="linux" />)
  fireEvent.click(screen.getByRole('button', { name: 'F9' }))
  press('KeyA')
  release('KeyA')
  wait(100)
  press('KeyA')
  release('KeyA')
  wait(100)
  expect(screen.getByRole('alert')).toHaveTextContent('Use Super, Ctrl or Alt')
  press('ControlLeft')
  press('KeyK')
  release('KeyK')
  release('ControlLeft')
  wait(100)
  expect(taken).toEqual(['CtrlLeft+K'])
})

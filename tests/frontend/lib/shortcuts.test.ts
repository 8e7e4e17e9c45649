import { describe, expect, test } from 'vitest'

import { buildShortcut, formatShortcut, mainKeyName } from '@/lib/shortcuts'

describe('a gesture of physical keys as a shortcut', () => {
  test.each([
    ['right Command alone', ['MetaRight'], 'CmdRight'],
    ['left Control and left Option', ['ControlLeft', 'AltLeft'], 'CtrlLeft+OptLeft'],
    ['left Option, left Shift and V', ['AltLeft', 'ShiftLeft', 'KeyV'], 'OptLeft+ShiftLeft+V'],
    ['modifiers keep the order they were pressed', ['ShiftLeft', 'ControlRight', 'KeyK'], 'ShiftLeft+CtrlRight+K'],
    ['F5 alone', ['F5'], 'F5'],
    ['a two-digit function key with Shift', ['ShiftRight', 'F12'], 'ShiftRight+F12'],
    ['the first main key wins', ['MetaLeft', 'KeyA', 'KeyB'], 'CmdLeft+A'],
    ['a key without a name is skipped', ['ControlLeft', 'IntlBackslash', 'Digit3'], 'CtrlLeft+Num3'],
    ['a modifier pressed twice counts once', ['AltRight', 'AltRight', 'Space'], 'OptRight+Space'],
    ['Enter and Backspace carry the core names', ['ControlLeft', 'Enter'], 'CtrlLeft+Return'],
    ['Backspace is Delete', ['MetaLeft', 'Backspace'], 'CmdLeft+Delete'],
    ['Shift and A', ['ShiftLeft', 'KeyA'], null],
    ['A alone', ['KeyA'], null],
    ['Shift alone', ['ShiftLeft'], null],
    ['both Shift keys', ['ShiftLeft', 'ShiftRight'], null],
    ['nothing with a name', ['IntlBackslash'], null],
    ['nothing at all', [], null],
  ])('%s', (_name, codes, expected) => {
    expect(buildShortcut(codes)).toBe(expected)
  })

  test.each([
    ['Escape', null],
    ['BracketLeft', 'LeftBracket'],
    ['Delete', 'ForwardDelete'],
    ['ArrowDown', 'DownArrow'],
    ['F', null],
    ['F123', null],
    ['Numpad1', null],
  ])('key code %s names %s', (code, expected) => {
    expect(mainKeyName(code)).toBe(expected)
  })
})

describe('a shortcut as people read it', () => {
  test.each([
    ['CmdRight', '⌘R', 'WinR'],
    ['CtrlLeft+OptLeft', '⌃L ⌥L', 'CtrlL+AltL'],
    ['OptLeft+ShiftLeft+V', '⌥L ⇧L V', 'AltL+ShiftL+V'],
    ['Cmd+Alt+E', '⌘ ⌥ E', 'Win+Alt+E'],
    ['Alt+Shift+V', '⌥ ⇧ V', 'Alt+Shift+V'],
    ['Meta+Command+Super', '⌘ ⌘ ⌘', 'Meta+Command+Win'],
    ['Control+Opt+Fn', '⌃ ⌥ fn', 'Ctrl+Alt+Fn'],
    ['CtrlRight+Num5', '⌃R 5', 'CtrlR+5'],
    ['F5', 'F5', 'F5'],
    ['CmdLeft+LeftArrow', '⌘L LeftArrow', 'WinL+LeftArrow'],
    ['Num', 'Num', 'Num'],
    ['', '', ''],
  ])('%s', (shortcut, mac, other) => {
    expect(formatShortcut(shortcut, true)).toBe(mac)
    expect(formatShortcut(shortcut, false)).toBe(other)
  })
})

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
    ['CmdRight', '⌘R', 'WinR', 'SuperR'],
    ['CtrlLeft+OptLeft', '⌃L ⌥L', 'CtrlL+AltL', 'CtrlL+AltL'],
    ['OptLeft+ShiftLeft+V', '⌥L ⇧L V', 'AltL+ShiftL+V', 'AltL+ShiftL+V'],
    ['Cmd+Alt+E', '⌘ ⌥ E', 'Win+Alt+E', 'Super+Alt+E'],
    ['Alt+Shift+V', '⌥ ⇧ V', 'Alt+Shift+V', 'Alt+Shift+V'],
    ['Meta+Command+Super', '⌘ ⌘ ⌘', 'Meta+Command+Win', 'Super+Super+Super'],
    ['Control+Opt+Fn', '⌃ ⌥ fn', 'Ctrl+Alt+Fn', 'Ctrl+Alt+Fn'],
    ['CtrlRight+Num5', '⌃R 5', 'CtrlR+5', 'CtrlR+5'],
    ['F5', 'F5', 'F5', 'F5'],
    ['CmdLeft+LeftArrow', '⌘L LeftArrow', 'WinL+Left', 'SuperL+Left'],
    ['CmdLeft+Delete', '⌘L Delete', 'WinL+Backspace', 'SuperL+Backspace'],
    ['Ctrl+ForwardDelete', '⌃ ForwardDelete', 'Ctrl+Delete', 'Ctrl+Delete'],
    ['Ctrl+Return', '⌃ Return', 'Ctrl+Enter', 'Ctrl+Enter'],
    ['Ctrl+NumLock', '⌃ NumLock', 'Ctrl+NumLock', 'Ctrl+NumLock'],
    ['Num', 'Num', 'Num', 'Num'],
    ['', '', '', ''],
  ])('%s', (shortcut, mac, windows, linux) => {
    expect(formatShortcut(shortcut, 'macos')).toBe(mac)
    expect(formatShortcut(shortcut, 'windows')).toBe(windows)
    expect(formatShortcut(shortcut, 'linux')).toBe(linux)
    expect(formatShortcut(shortcut, 'unknown')).toBe(linux)
  })

  // Every key the recorder can take, with every modifier side, as a Linux user reads it: the names of a PC
  // keyboard and of the X server (Super, Backspace, Delete, Enter), none of a Mac's or of Windows'.
  const LINUX_NAMES: Record<string, string> = {
    Space: 'Space',
    Enter: 'Enter',
    Tab: 'Tab',
    Backquote: '`',
    Minus: '-',
    Equal: '=',
    BracketLeft: '[',
    BracketRight: ']',
    Backslash: '\\',
    Semicolon: ';',
    Quote: "'",
    Comma: ',',
    Period: '.',
    Slash: '/',
    ArrowUp: 'Up',
    ArrowDown: 'Down',
    ArrowLeft: 'Left',
    ArrowRight: 'Right',
    Home: 'Home',
    End: 'End',
    PageUp: 'PageUp',
    PageDown: 'PageDown',
    Delete: 'Delete',
    Backspace: 'Backspace',
    CapsLock: 'CapsLock',
  }
  for (const letter of 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') LINUX_NAMES[`Key${letter}`] = letter
  for (let digit = 0; digit <= 9; digit++) LINUX_NAMES[`Digit${digit}`] = String(digit)
  for (let n = 1; n <= 24; n++) LINUX_NAMES[`F${n}`] = `F${n}`
  const LINUX_MODIFIERS: Record<string, string> = {
    MetaLeft: 'SuperL',
    MetaRight: 'SuperR',
    ControlLeft: 'CtrlL',
    ControlRight: 'CtrlR',
    AltLeft: 'AltL',
    AltRight: 'AltR',
    ShiftLeft: 'ShiftL',
    ShiftRight: 'ShiftR',
  }
  const FOREIGN = /⌘|⌃|⌥|⇧|Cmd|Command|Opt|Option|Win|Meta|Arrow|ForwardDelete|Return/

  test('every key with every modifier side reads in Linux names', () => {
    const shown: Record<string, string | null> = {}
    const expected: Record<string, string | null> = {}
    for (const modifier of Object.keys(LINUX_MODIFIERS))
      for (const key of Object.keys(LINUX_NAMES)) {
        expect(mainKeyName(key)).not.toBeNull()
        const shortcut = buildShortcut([modifier, key])
        shown[`${modifier}+${key}`] = shortcut && formatShortcut(shortcut, 'linux')
        // Shift with a key other than a function key is no shortcut: it would take a capital letter away.
        expected[`${modifier}+${key}`] =
          modifier.startsWith('Shift') && !/^F\d/.test(key) ? null : `${LINUX_MODIFIERS[modifier]}+${LINUX_NAMES[key]}`
      }
    expect(shown).toEqual(expected)
    expect(Object.values(shown).filter((text) => text && FOREIGN.test(text))).toEqual([])
  })

  test.each(Object.entries(LINUX_MODIFIERS))('%s alone reads %s', (code, name) => {
    const shortcut = buildShortcut([code])
    if (code.startsWith('Shift')) expect(shortcut).toBeNull()
    else expect(formatShortcut(shortcut!, 'linux')).toBe(name)
  })
})

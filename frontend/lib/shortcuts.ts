// Dictation shortcuts as the core stores them ("CtrlLeft+OptLeft+D", "Alt+Shift+V") and as people read them.

const MODIFIER_CODES: Record<string, string> = {
  MetaLeft: 'CmdLeft',
  MetaRight: 'CmdRight',
  ControlLeft: 'CtrlLeft',
  ControlRight: 'CtrlRight',
  AltLeft: 'OptLeft',
  AltRight: 'OptRight',
  ShiftLeft: 'ShiftLeft',
  ShiftRight: 'ShiftRight',
}

const MAIN_KEY_CODES: Record<string, string> = {
  Space: 'Space',
  Enter: 'Return',
  Tab: 'Tab',
  Backquote: 'Grave',
  Minus: 'Minus',
  Equal: 'Equal',
  BracketLeft: 'LeftBracket',
  BracketRight: 'RightBracket',
  Backslash: 'Backslash',
  Semicolon: 'Semicolon',
  Quote: 'Quote',
  Comma: 'Comma',
  Period: 'Period',
  Slash: 'Slash',
  ArrowUp: 'UpArrow',
  ArrowDown: 'DownArrow',
  ArrowLeft: 'LeftArrow',
  ArrowRight: 'RightArrow',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  Delete: 'ForwardDelete',
  Backspace: 'Delete',
  CapsLock: 'CapsLock',
}

const FUNCTION_KEY = /^F\d{1,2}$/

export function modifierName(code: string): string | null {
  return Object.hasOwn(MODIFIER_CODES, code) ? MODIFIER_CODES[code] : null
}

// The name of a physical key that can end a shortcut; null for modifiers, Escape and keys the core cannot bind.
export function mainKeyName(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code)
  if (letter) return letter[1]
  const digit = /^Digit(\d)$/.exec(code)
  if (digit) return `Num${digit[1]}`
  if (FUNCTION_KEY.test(code)) return code
  return Object.hasOwn(MAIN_KEY_CODES, code) ? MAIN_KEY_CODES[code] : null
}

const isShift = (name: string) => name.startsWith('Shift')

// The modifiers of a gesture, once each, in the order first pressed.
export function modifiersOf(codes: Iterable<string>): string[] {
  const names: string[] = []
  for (const code of codes) {
    const name = modifierName(code)
    if (name && !names.includes(name)) names.push(name)
  }
  return names
}

// The shortcut a gesture of physical key codes (in the order first pressed) records, or null when it would
// take a bare key, or Shift alone, away from every application.
export function buildShortcut(codes: Iterable<string>): string | null {
  const modifiers: string[] = []
  let main: string | null = null
  for (const code of codes) {
    const modifier = modifierName(code)
    if (modifier) {
      if (!modifiers.includes(modifier)) modifiers.push(modifier)
      continue
    }
    if (main === null) main = mainKeyName(code)
  }
  const guarded = modifiers.some((name) => !isShift(name))
  if (main === null) return guarded ? modifiers.join('+') : null
  if (!guarded && !FUNCTION_KEY.test(main)) return null
  return [...modifiers, main].join('+')
}

const SYMBOLS: Array<{ names: string[]; mac: string; other: string }> = [
  { names: ['Cmd', 'Command', 'Meta', 'Super'], mac: '⌘', other: 'Win' },
  { names: ['Ctrl', 'Control'], mac: '⌃', other: 'Ctrl' },
  { names: ['Opt', 'Alt'], mac: '⌥', other: 'Alt' },
  { names: ['Shift'], mac: '⇧', other: 'Shift' },
  { names: ['Fn'], mac: 'fn', other: 'Fn' },
]
// Written out as they are on other keyboards: people who type them mean the word.
const KEPT_ELSEWHERE = new Set(['Meta', 'Command'])

function symbolOf(part: string, mac: boolean): string {
  const side = /^(.+?)(Left|Right)$/.exec(part)
  const base = side && SYMBOLS.some((s) => s.names.includes(side[1])) ? side[1] : part
  const entry = SYMBOLS.find((s) => s.names.includes(base))
  if (!entry) return part.replace(/^Num(?=.)/, '')
  const symbol = mac ? entry.mac : KEPT_ELSEWHERE.has(base) ? base : entry.other
  if (base === part) return symbol
  return symbol + (side![2] === 'Left' ? 'L' : 'R')
}

// "CmdRight" → "⌘R" and "Alt+Shift+V" → "⌥ ⇧ V" on a Mac; "Alt+Shift+V" and "WinR" elsewhere.
export function formatShortcut(shortcut: string, mac: boolean): string {
  const parts = shortcut
    .split('+')
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => symbolOf(part, mac))
  return parts.join(mac ? ' ' : '+')
}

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

// The platform whose keyboard the names are for: the core's, since its global hotkey is what the keys reach.
export type KeyPlatform = 'macos' | 'windows' | 'linux' | 'unknown'

const MODIFIERS: Array<{ names: string[]; macos: string; windows: string; linux: string }> = [
  { names: ['Cmd', 'Command', 'Meta', 'Super'], macos: '⌘', windows: 'Win', linux: 'Super' },
  { names: ['Ctrl', 'Control'], macos: '⌃', windows: 'Ctrl', linux: 'Ctrl' },
  { names: ['Opt', 'Alt'], macos: '⌥', windows: 'Alt', linux: 'Alt' },
  { names: ['Shift'], macos: '⇧', windows: 'Shift', linux: 'Shift' },
  { names: ['Fn'], macos: 'fn', windows: 'Fn', linux: 'Fn' },
]
// Written out as they are on Windows keyboards: people who type them mean the word.
const KEPT_ON_WINDOWS = new Set(['Meta', 'Command'])

// The core's key names that a PC keyboard (and the X server's key names) call otherwise: the Mac's delete key
// is Backspace, its forward delete is Delete, return is Enter; punctuation is shown as itself.
const PC_KEYS: Record<string, string> = {
  return: 'Enter',
  enter: 'Enter',
  delete: 'Backspace',
  backspace: 'Backspace',
  forwarddelete: 'Delete',
  del: 'Delete',
  escape: 'Esc',
  esc: 'Esc',
  uparrow: 'Up',
  downarrow: 'Down',
  leftarrow: 'Left',
  rightarrow: 'Right',
  grave: '`',
  backtick: '`',
  minus: '-',
  equal: '=',
  equals: '=',
  leftbracket: '[',
  rightbracket: ']',
  backslash: '\\',
  semicolon: ';',
  quote: "'",
  comma: ',',
  period: '.',
  slash: '/',
}

function keyName(part: string, platform: KeyPlatform): string {
  const key = part.replace(/^Num(?=\d$)/, '')
  if (platform === 'macos') return key
  return Object.hasOwn(PC_KEYS, key.toLowerCase()) ? PC_KEYS[key.toLowerCase()] : key
}

function symbolOf(part: string, platform: KeyPlatform): string {
  const side = /^(.+?)(Left|Right)$/.exec(part)
  const base = side && MODIFIERS.some((s) => s.names.includes(side[1])) ? side[1] : part
  const entry = MODIFIERS.find((s) => s.names.includes(base))
  if (!entry) return keyName(part, platform)
  const symbol =
    platform === 'macos' ? entry.macos : platform === 'windows' ? (KEPT_ON_WINDOWS.has(base) ? base : entry.windows) : entry.linux
  if (base === part) return symbol
  return symbol + (side![2] === 'Left' ? 'L' : 'R')
}

// "CmdRight" → "⌘R" and "Alt+Shift+V" → "⌥ ⇧ V" on a Mac; "SuperR" and "Alt+Shift+V" on Linux ("WinR" on Windows).
// Before the core has said which platform it is on, it is this build's: Linux.
export function formatShortcut(shortcut: string, platform: KeyPlatform): string {
  const parts = shortcut
    .split('+')
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => symbolOf(part, platform))
  return parts.join(platform === 'macos' ? ' ' : '+')
}

import '@testing-library/jest-dom/vitest'

import { cleanup } from '@testing-library/react'
import { afterEach, beforeEach, vi } from 'vitest'

import { core } from './fakeCore'

beforeEach(async () => {
  core.reset()
  // Loaded here, after the test file has put the fake core behind the bridge.
  ;(await import('@/services/coreCalls')).forgetAbsentCommands()
})

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  window.localStorage.clear()
  window.sessionStorage.clear()
  document.documentElement.classList.remove('dark')
})

// jsdom has no media queries; the light scheme unless a test says otherwise.
if (!window.matchMedia) {
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    writable: true,
    value: (query: string) => ({
      matches: false,
      media: query,
      onchange: null,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => false,
    }),
  })
}

// jsdom lays nothing out; the block editor asks where text sits on screen and at a point.
const emptyRect = { x: 0, y: 0, top: 0, left: 0, bottom: 0, right: 0, width: 0, height: 0, toJSON: () => ({}) }
if (!Range.prototype.getClientRects) {
  Range.prototype.getClientRects = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList
  Range.prototype.getBoundingClientRect = () => emptyRect as DOMRect
}
// jsdom's element boxes are plain objects; the editor's menus read them as DOMRect, toJSON included.
const elementRect = Element.prototype.getBoundingClientRect
if (!('toJSON' in elementRect.call(document.documentElement))) {
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const rect = elementRect.call(this)
    return { ...rect, toJSON: () => ({ ...rect }) } as DOMRect
  }
}
if (!document.elementFromPoint) document.elementFromPoint = () => null
if (!document.elementsFromPoint) document.elementsFromPoint = () => []

import { describe, expect, test } from 'vitest'

import { cn, formatClock } from '@/lib/utils'

describe('formatClock', () => {
  test.each([
    [-1, '0:00'],
    [Infinity, '0:00'],
    [-Infinity, '0:00'],
    [NaN, '0:00'],
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3599.99, '59:59'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [36000, '10:00:00'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatClock(seconds)).toBe(text)
  })

  test('a value that is not a number reads 0:00', () => {
    expect(formatClock('12' as unknown as number)).toBe('0:00')
  })
})

describe('cn', () => {
  test.each([
    [['px-2', false, null, 'px-4'], 'px-4'],
    [['text-sm', undefined, 'text-lg'], 'text-lg'],
    [['bg-primary', { 'bg-destructive': true }], 'bg-destructive'],
    [['h-9 px-4', ['rounded-md', { hidden: false }]], 'h-9 px-4 rounded-md'],
  ])('%j gives %s', (inputs, expected) => {
    expect(cn(...(inputs as Parameters<typeof cn>))).toBe(expected)
  })
})

// The level meter's arithmetic, apart from drawing so its behaviour can be checked on numbers.

export const NOISE_FLOOR = 0.0012
export const START_PEAK = 0.01
export const BAR_COUNT = 7
export const MIN_HEIGHT = 0.16
export const STILL_HEIGHT = 0.45

// The peak follows a loud speaker up at once and drifts down slowly, so quiet and loud voices both fill
// the bars; the power compresses the loudest moments.
export function meterStep(level: number, previousPeak: number): { peak: number; target: number } {
  const peak = Math.max(level, 0.985 * previousPeak, 0.008)
  const target = Math.min(1, (Math.max(0, level - NOISE_FLOOR) / peak) ** 0.7)
  return { peak, target }
}

export function easeToward(shown: number, target: number): number {
  return shown + (target - shown) * 0.2
}

// Bar i's height as a share of the meter, the middle bar tallest; `seconds` makes the bars wobble.
export function barHeight(index: number, shown: number, seconds: number): number {
  const weight = 1 - Math.abs(index - 3) / 4
  const wobble = 0.6 + 0.4 * Math.sin(6 * seconds + 1.1 * index)
  return Math.max(MIN_HEIGHT, Math.min(1, MIN_HEIGHT + shown * weight * wobble))
}

// How the Whisper catalogue is named and described in the model list.

export const whisperPrimaryModels = ['small', 'medium-q5_0', 'large-v3-q5_0', 'large-v3-turbo', 'large-v3']

const primaryNames: Record<string, string> = {
  small: 'Small',
  'medium-q5_0': 'Medium',
  'large-v3-q5_0': 'Large V3 Compressed',
  'large-v3-turbo': 'Large V3 Turbo',
  'large-v3': 'Large V3',
}

export function whisperDisplayName(id: string): string {
  return primaryNames[id] ?? `Whisper ${id}`
}

export function whisperQuantizationLabel(id: string): string | undefined {
  if (!id.includes('-q')) return undefined
  if (id.includes('-q5_1')) return 'Balanced+'
  if (id.includes('-q5_0')) return 'Balanced'
  if (id.includes('-q4_0')) return 'Fast'
  return 'Full Precision'
}

const speedTexts: Record<string, string> = {
  'Very Fast': 'Real time',
  Fast: 'Fast processing',
  Medium: 'Moderate speed',
  Slow: 'Slower processing',
}

export function describeWhisperModel(id: string, speed: string, accuracy: string): string {
  const base = id.replace(/-q(4_0|4_1|5_0|5_1)$/, '')
  let quality = ''
  if (base === 'large-v3') quality = 'Most accurate'
  else if (base === 'large-v3-turbo') quality = 'Best accuracy with speed'
  else if (base === 'medium') quality = accuracy === 'High' ? 'Professional quality' : 'Balanced quality'
  else if (base === 'small') quality = 'Good accuracy'
  else if (base === 'base') quality = 'Balanced quality'
  else if (base === 'tiny') quality = 'Fastest option'
  if (quality && id.includes('-q5_0')) quality += ', optimized'
  if (quality && id.includes('-q4_0')) quality += ', ultra fast'
  return [speedTexts[speed] ?? '', quality].filter(Boolean).join(' • ')
}

export function joinDescriptionParts(pieces: Array<string | null | undefined>): string {
  return pieces
    .filter((piece): piece is string => !!piece && piece.trim() !== '')
    .map((piece) => piece.replace(/\s*•\s*/g, ' · '))
    .join(' · ')
}

export const speechModelSize = (mb: number) => (mb >= 1000 ? `${(mb / 1000).toFixed(1)}GB` : `${mb}MB`)

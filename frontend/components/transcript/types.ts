// What the transcript view draws; each page builds it from its own segments.
export interface DisplaySegment {
  id: string
  timestamp: number
  endTime?: number
  text: string
  confidence?: number
  speaker?: string
  isLocalSpeaker?: boolean
}

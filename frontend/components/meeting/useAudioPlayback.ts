'use client'

import { useCallback, useEffect, useRef, useState } from 'react'

import { meetingMediaUrl } from '@/services/meetingService'

// Plays a meeting's audio file from its media address: the shell streams it in ranges, so nothing of the
// file crosses the command bridge. With `lazy` the file is only asked for on the first play.
export function useAudioPlayback(path: string | null | undefined, { lazy = false }: { lazy?: boolean } = {}) {
  const audio = useRef<HTMLAudioElement | null>(null)
  const frame = useRef(0)
  const [isPlaying, setIsPlaying] = useState(false)
  const [currentTime, setCurrentTime] = useState(0)
  const [duration, setDuration] = useState(0)
  const [error, setError] = useState<string | null>(null)

  const stopFrames = () => {
    if (frame.current) cancelAnimationFrame(frame.current)
    frame.current = 0
  }

  const element = useCallback((): HTMLAudioElement | null => {
    if (!path) return null
    if (audio.current) return audio.current
    const player = new Audio()
    player.preload = 'metadata'
    player.addEventListener('loadedmetadata', () => {
      if (Number.isFinite(player.duration)) setDuration(player.duration)
    })
    player.addEventListener('durationchange', () => {
      if (Number.isFinite(player.duration)) setDuration(player.duration)
    })
    player.addEventListener('ended', () => {
      stopFrames()
      setIsPlaying(false)
      player.currentTime = 0
      setCurrentTime(0)
    })
    player.addEventListener('error', () => {
      stopFrames()
      setIsPlaying(false)
      setError('Failed to load audio file')
    })
    player.src = meetingMediaUrl(path)
    audio.current = player
    return player
  }, [path])

  useEffect(() => {
    setIsPlaying(false)
    setCurrentTime(0)
    setDuration(0)
    setError(null)
    if (!lazy) element()
    return () => {
      stopFrames()
      const player = audio.current
      audio.current = null
      if (player) {
        player.pause()
        player.removeAttribute('src')
        player.load()
      }
    }
  }, [path, lazy, element])

  const follow = useCallback(() => {
    const player = audio.current
    if (!player) return
    setCurrentTime(player.currentTime)
    frame.current = requestAnimationFrame(follow)
  }, [])

  const play = useCallback(async () => {
    const player = element()
    if (!player) return
    try {
      await player.play()
      setIsPlaying(true)
      stopFrames()
      frame.current = requestAnimationFrame(follow)
    } catch (reason) {
      console.error('[AudioPlayer] Failed to play audio:', reason)
      setIsPlaying(false)
      setError('Failed to play audio')
    }
  }, [element, follow])

  const pause = useCallback(() => {
    audio.current?.pause()
    stopFrames()
    setIsPlaying(false)
    if (audio.current) setCurrentTime(audio.current.currentTime)
  }, [])

  const seek = useCallback(
    (seconds: number) => {
      const player = audio.current
      if (!player || !(duration > 0)) return
      const at = Math.min(Math.max(seconds, 0), duration)
      player.currentTime = at
      setCurrentTime(at)
    },
    [duration],
  )

  // From a moment of the recording, as a transcript row's time asks: the file is read first when it is not yet,
  // and the moment is kept within the recording once its length is known.
  const playFrom = useCallback(
    async (seconds: number) => {
      const player = element()
      if (!player) return
      const known = Number.isFinite(player.duration) && player.duration > 0
      const at = Math.max(0, known ? Math.min(seconds, player.duration) : seconds)
      player.currentTime = at
      setCurrentTime(at)
      setError(null)
      await play()
    },
    [element, play],
  )

  return { isPlaying, currentTime, duration, error, play, pause, seek, playFrom }
}

export type AudioPlayback = ReturnType<typeof useAudioPlayback>

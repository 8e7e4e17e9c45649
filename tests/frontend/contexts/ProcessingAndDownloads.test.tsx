import { act, render, renderHook, screen } from '@testing-library/react'
import type { ReactNode } from 'react'
import { Toaster } from 'sonner'
import { beforeEach, describe, expect, test, vi } from 'vitest'

import { OllamaDownloadProvider, useOllamaDownload } from '@/contexts/OllamaDownloadContext'
import { ProcessingStatusProvider, useProcessingStatus } from '@/contexts/ProcessingStatusContext'

import { core } from '../fakeCore'

vi.mock('@/lib/bridge', async () => (await import('../fakeCore')).bridgeModule)

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('ProcessingStatusProvider', () => {
  const wrapper = ({ children }: { children: ReactNode }) => <ProcessingStatusProvider>{children}</ProcessingStatusProvider>

  test('progress keeps the first start time and shows the latest stage', () => {
    vi.useFakeTimers({ now: 1000 })
    const { result } = renderHook(() => useProcessingStatus(), { wrapper })
    act(() => core.fire('diarization-progress', { meetingId: 'm1', stage: 'decoding' }))
    vi.setSystemTime(5000)
    act(() => core.fire('diarization-progress', { meetingId: 'm1', stage: 'aligning' }))
    expect(result.current.getStatus('m1', 'diarization')).toEqual({ kind: 'diarization', stage: 'aligning', startedAt: 1000 })
  })

  test('a summary and a diarization run side by side; ending one leaves the other', () => {
    const { result } = renderHook(() => useProcessingStatus(), { wrapper })
    act(() => {
      result.current.setStatus('m1', 'summary', 'generating')
      core.fire('diarization-progress', { meetingId: 'm1', stage: 'aligning' })
    })
    act(() => core.fire('diarization-complete', { meetingId: 'm1', speakerTurns: 3 }))
    expect(result.current.isBusy('m1', 'diarization')).toBe(false)
    expect(result.current.isBusy('m1', 'summary')).toBe(true)
  })

  test('a failure without an entry and payloads without fields change nothing', () => {
    const { result } = renderHook(() => useProcessingStatus(), { wrapper })
    const before = result.current
    act(() => {
      core.fire('diarization-failed', { meetingId: 'm9', error: 'boom' })
      core.fire('diarization-progress', { meetingId: 'm9' })
      core.fire('diarization-progress', null)
    })
    expect(result.current).toBe(before)
    expect(result.current.isBusy(undefined, 'diarization')).toBe(false)
  })

  test('unmounting removes the listeners', () => {
    const { unmount } = renderHook(() => useProcessingStatus(), { wrapper })
    expect(core.listenerCount()).toBe(3)
    unmount()
    expect(core.listenerCount()).toBe(0)
  })
})

describe('OllamaDownloadProvider', () => {
  function mount() {
    const wrapper = ({ children }: { children: ReactNode }) => (
      <OllamaDownloadProvider>
        <Toaster />
        {children}
      </OllamaDownloadProvider>
    )
    return renderHook(() => useOllamaDownload(), { wrapper })
  }

  test('two pulls are tracked apart; the end of one leaves the other', async () => {
    const { result } = mount()
    act(() => {
      core.fire('ollama-model-download-progress', { modelName: 'a', progress: 10 })
      core.fire('ollama-model-download-progress', { modelName: 'b', progress: 40 })
      core.fire('ollama-model-download-progress', { modelName: 'a', progress: 55 })
    })
    expect(result.current.getProgress('a')).toBe(55)
    act(() => core.fire('ollama-model-download-error', { modelName: 'a', error: 'disk full' }))
    expect(result.current.isDownloading('a')).toBe(false)
    expect(result.current.getProgress('b')).toBe(40)
    expect(await screen.findByText('Download failed: a')).toBeInTheDocument()
    expect(screen.getByText('disk full')).toBeInTheDocument()
  })

  test('a completed pull that never reported progress still shows the toast', async () => {
    const { result } = mount()
    const before = result.current.downloadingModels
    act(() => core.fire('ollama-model-download-complete', { modelName: 'gemma4:e4b' }))
    expect(await screen.findByText('Model gemma4:e4b downloaded!')).toBeInTheDocument()
    expect(screen.getByText('Model is now ready to use')).toBeInTheDocument()
    expect([...result.current.downloadingModels]).toEqual([...before])
    expect(result.current.downloadProgress.size).toBe(0)
  })

  test('outside its provider the hook names both', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(() => render(<Probe />)).toThrow('useOllamaDownload must be used within an OllamaDownloadProvider')
  })
})

function Probe() {
  useOllamaDownload()
  return null
}

'use client'

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'

import { useSignInAddress } from '@/hooks/useSignInAddress'
import { parvolenService, type ConnectionStatus, type SyncOutcome, type UpcomingMeeting } from '@/services/parvolenService'

export type SyncStatus = 'idle' | 'syncing' | 'success' | 'error'

export interface SyncTimes {
  startedAt?: string | null
  endedAt?: string | null
}

export interface ParvolenValue {
  isConnected: boolean
  isLoading: boolean
  isRefreshingMeetings: boolean
  userEmail: string | null
  userName: string | null
  error: string | null
  upcomingMeetings: UpcomingMeeting[]
  autoStartEnabled: boolean
  currentRecordingAppointmentId: string | null
  syncStatus: SyncStatus
  syncError: string | null
  // A sign-in waits for the user; the address of its page once the core has asked a browser to open it.
  signingIn: boolean
  signInAddress: string | null
  connect: (apiKey: string) => Promise<void>
  signIn: () => Promise<void>
  // Ends the waiting sign-in, which then fails with "Sign-in was cancelled".
  cancelSignIn: () => Promise<void>
  disconnect: () => Promise<void>
  refreshMeetings: () => Promise<void>
  setAutoStartEnabled: (enabled: boolean) => Promise<void>
  setCurrentRecordingAppointmentId: (id: string | null) => void
  appointmentForMeeting: (meetingId: string) => string | null
  bindMeetingToAppointment: (meetingId: string, appointmentId: string) => void
  releaseMeetingAppointment: (meetingId: string) => void
  // Null while signed out (nothing was sent); a refusal resolves with `refused` true.
  syncTranscription: (
    appointmentId: string,
    transcription: string | null,
    summary: string | null,
    times?: SyncTimes,
  ) => Promise<SyncOutcome | null>
}

const ParvolenContext = createContext<ParvolenValue | null>(null)
const TAG = '[ParvolenContext]'
export const STATUS_CHECK_MS = 60_000
export const APPOINTMENTS_POLL_MS = 300_000

const asText = (reason: unknown) => (typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason))

export function ParvolenProvider({ children }: { children: ReactNode }) {
  const [isConnected, setIsConnected] = useState(false)
  const [isLoading, setIsLoading] = useState(true)
  const [isRefreshingMeetings, setIsRefreshingMeetings] = useState(false)
  const [userEmail, setUserEmail] = useState<string | null>(null)
  const [userName, setUserName] = useState<string | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [upcomingMeetings, setUpcomingMeetings] = useState<UpcomingMeeting[]>([])
  const [autoStartEnabled, setAutoStartEnabledState] = useState(true)
  const [currentRecordingAppointmentId, setCurrentRecordingAppointmentId] = useState<string | null>(null)
  const [syncStatus, setSyncStatus] = useState<SyncStatus>('idle')
  const [syncError, setSyncError] = useState<string | null>(null)
  const [signingIn, setSigningIn] = useState(false)
  const signInAddress = useSignInAddress(signingIn)

  // Answers started before or during an account operation never overwrite what the operation set.
  const generation = useRef(0)
  const busy = useRef(false)
  const mounted = useRef(false)
  const bindings = useRef(new Map<string, string>())
  // Bindings live in a ref; a change still has to reach pages that show whether a meeting is bound.
  const [bindingsVersion, setBindingsVersion] = useState(0)
  const connectedRef = useRef(false)
  connectedRef.current = isConnected

  const adoptStatus = useCallback((status: ConnectionStatus) => {
    setIsConnected(!!status.connected)
    setUserEmail(status.userEmail ?? null)
    setUserName(status.userName ?? null)
  }, [])

  const checkStatus = useCallback(async () => {
    if (busy.current) return
    const started = generation.current
    const current = () => mounted.current && generation.current === started && !busy.current
    try {
      const status = await parvolenService.getStatus()
      if (!current()) return
      adoptStatus(status)
      if (status.connected) {
        try {
          const enabled = await parvolenService.getAutoStart()
          if (mounted.current && generation.current === started) setAutoStartEnabledState(enabled)
        } catch {
          if (mounted.current && generation.current === started) setAutoStartEnabledState(true)
        }
      }
    } catch (failure) {
      console.error(`${TAG} Failed to check status:`, failure)
    } finally {
      if (current()) setIsLoading(false)
    }
  }, [adoptStatus])

  useEffect(() => {
    mounted.current = true
    void checkStatus()
    const timer = setInterval(() => void checkStatus(), STATUS_CHECK_MS)
    const onFocus = () => void checkStatus()
    window.addEventListener('focus', onFocus)
    return () => {
      mounted.current = false
      clearInterval(timer)
      window.removeEventListener('focus', onFocus)
    }
  }, [checkStatus])

  useEffect(() => {
    if (!isConnected) return
    parvolenService.modulesPrewarm().catch((failure) => console.error(`${TAG} Failed to start parvolen modules:`, failure))
  }, [isConnected])

  useEffect(() => {
    if (!isConnected) {
      setUpcomingMeetings([])
      return
    }
    let active = true
    const refresh = () =>
      parvolenService
        .refreshAppointments()
        .then((meetings) => {
          if (active) setUpcomingMeetings(meetings)
        })
        .catch((failure) => console.error(`${TAG} Failed to refresh meetings:`, failure))
    void refresh()
    const timer = setInterval(() => void refresh(), APPOINTMENTS_POLL_MS)
    return () => {
      active = false
      clearInterval(timer)
    }
  }, [isConnected, userEmail])

  const runOperation = useCallback(async (operation: () => Promise<void>, touchLoading: boolean) => {
    generation.current += 1
    busy.current = true
    if (touchLoading) {
      setIsLoading(true)
      setError(null)
    }
    try {
      await operation()
    } finally {
      busy.current = false
      generation.current += 1
      if (touchLoading) setIsLoading(false)
    }
  }, [])

  const connect = useCallback(
    (apiKey: string) =>
      runOperation(async () => {
        try {
          const status = await parvolenService.connect(apiKey)
          adoptStatus(status)
          if (status.error) setError(status.error)
        } catch (failure) {
          setError(asText(failure))
          throw failure
        }
      }, true),
    [adoptStatus, runOperation],
  )

  const signIn = useCallback(
    () =>
      runOperation(async () => {
        setSigningIn(true)
        try {
          adoptStatus(await parvolenService.signIn())
        } catch (failure) {
          setError(asText(failure))
          throw failure
        } finally {
          setSigningIn(false)
        }
      }, true),
    [adoptStatus, runOperation],
  )

  const cancelSignIn = useCallback(async () => {
    try {
      await parvolenService.cancelSignIn()
    } catch (failure) {
      console.error(`${TAG} Failed to cancel the sign-in:`, failure)
    }
  }, [])

  const disconnect = useCallback(
    () =>
      runOperation(async () => {
        try {
          await parvolenService.disconnect()
          setIsConnected(false)
          setUserEmail(null)
          setUserName(null)
          setError(null)
          setUpcomingMeetings([])
        } catch (failure) {
          // Still connected: the state stays, and the caller shows the core's text.
          console.error(`${TAG} Failed to disconnect:`, failure)
          throw failure
        }
      }, false),
    [runOperation],
  )

  const refreshMeetings = useCallback(async () => {
    if (!connectedRef.current) return
    const started = generation.current
    setIsRefreshingMeetings(true)
    try {
      const meetings = await parvolenService.refreshAppointments()
      if (generation.current === started && mounted.current) setUpcomingMeetings(meetings)
    } catch (failure) {
      console.error(`${TAG} Failed to refresh meetings:`, failure)
    } finally {
      if (mounted.current) setIsRefreshingMeetings(false)
    }
  }, [])

  const setAutoStartEnabled = useCallback(async (enabled: boolean) => {
    try {
      await parvolenService.setAutoStart(enabled)
      setAutoStartEnabledState(enabled)
    } catch (failure) {
      console.error(`${TAG} Failed to set auto-start:`, failure)
      throw failure
    }
  }, [])

  const syncTranscription = useCallback(
    async (appointmentId: string, transcription: string | null, summary: string | null, times?: SyncTimes) => {
      if (!connectedRef.current) return null
      setSyncStatus('syncing')
      setSyncError(null)
      try {
        const outcome = await parvolenService.syncTranscription({
          appointmentId,
          transcription,
          summary,
          actualStartAt: times?.startedAt ?? null,
          actualEndAt: times?.endedAt ?? null,
        })
        if (outcome?.refused) {
          setSyncStatus('error')
          setSyncError(outcome.message ?? null)
          console.warn(`${TAG} parvolen refused the upload:`, outcome.message)
          return outcome
        }
        setSyncStatus('success')
        console.log(`${TAG} Synced transcription to parvolen appointment:`, appointmentId)
        return outcome ?? { ok: true, refused: false, message: null }
      } catch (failure) {
        setSyncStatus('error')
        setSyncError(asText(failure))
        console.error(`${TAG} Failed to sync transcription:`, failure)
        throw failure
      }
    },
    [],
  )

  const appointmentForMeeting = useCallback((meetingId: string) => bindings.current.get(meetingId) ?? null, [])
  const bindMeetingToAppointment = useCallback((meetingId: string, appointmentId: string) => {
    bindings.current.set(meetingId, appointmentId)
    setBindingsVersion((version) => version + 1)
  }, [])
  const releaseMeetingAppointment = useCallback((meetingId: string) => {
    if (bindings.current.delete(meetingId)) setBindingsVersion((version) => version + 1)
  }, [])

  const value = useMemo<ParvolenValue>(
    () => ({
      isConnected,
      isLoading,
      isRefreshingMeetings,
      userEmail,
      userName,
      error,
      upcomingMeetings,
      autoStartEnabled,
      currentRecordingAppointmentId,
      syncStatus,
      syncError,
      signingIn,
      signInAddress,
      connect,
      signIn,
      cancelSignIn,
      disconnect,
      refreshMeetings,
      setAutoStartEnabled,
      setCurrentRecordingAppointmentId,
      appointmentForMeeting,
      bindMeetingToAppointment,
      releaseMeetingAppointment,
      syncTranscription,
    }),
    [
      isConnected, isLoading, isRefreshingMeetings, userEmail, userName, error, upcomingMeetings, autoStartEnabled,
      currentRecordingAppointmentId, syncStatus, syncError, signingIn, signInAddress, connect, signIn, cancelSignIn,
      disconnect, refreshMeetings,
      setAutoStartEnabled, appointmentForMeeting, bindMeetingToAppointment, releaseMeetingAppointment,
      syncTranscription, bindingsVersion,
    ],
  )
  return <ParvolenContext.Provider value={value}>{children}</ParvolenContext.Provider>
}

// Whether the account's state is still being found out: the first status check. A sign-in that waits for the
// user is no such uncertainty, so pages keep showing what they showed signed out, with the wait on its button.
export function accountPending(account: Pick<ParvolenValue, 'isLoading' | 'signingIn'>): boolean {
  return account.isLoading && !account.signingIn
}

export function useParvolen(): ParvolenValue {
  const value = useContext(ParvolenContext)
  if (!value) throw new Error('useParvolen must be used within a ParvolenProvider')
  return value
}

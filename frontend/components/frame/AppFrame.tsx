'use client'

import { usePathname } from 'next/navigation'
import { Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from 'react'
import { toast } from 'sonner'

import { DictationToasts } from '@/components/listeners/DictationToasts'
import { ModelDownloadToasts } from '@/components/listeners/ModelDownloadToasts'
import { RecordingPostProcessing } from '@/components/listeners/RecordingPostProcessing'
import { DropOverlay, useFileDropImport } from '@/components/import/DropOverlay'
import { ImportAudioDialog } from '@/components/import/ImportAudioDialog'
import { AutoStart } from '@/components/listeners/AutoStart'
import { CommandPalette } from '@/components/palette/CommandPalette'
import { OnboardingFlow } from '@/components/onboarding/OnboardingFlow'
import { AboutDialog } from '@/components/updates/AboutDialog'
import { TooltipProvider } from '@/components/ui/tooltip'
import { ConfigProvider } from '@/contexts/ConfigContext'
import { ImportDialogProvider, useImportDialog } from '@/contexts/ImportDialogContext'
import { OllamaDownloadProvider } from '@/contexts/OllamaDownloadContext'
import { OnboardingProvider } from '@/contexts/OnboardingContext'
import { ParvolenProvider } from '@/contexts/ParvolenContext'
import { usePreferences } from '@/contexts/PreferencesContext'
import { ProcessingStatusProvider } from '@/contexts/ProcessingStatusContext'
import { RecordingStateProvider } from '@/contexts/RecordingStateContext'
import { SidebarProvider } from '@/contexts/SidebarContext'
import { TranscriptProvider } from '@/contexts/TranscriptContext'
import { UpdateProvider } from '@/contexts/UpdateContext'
import { scheduleLanguageChoice } from '@/i18n'
import { sendWindowEvent, WindowEvents } from '@/lib/events'
import { barePath } from '@/lib/navigation'
import { isKnownRoute } from '@/lib/routes'
import { cn } from '@/lib/utils'
import { onboardingService } from '@/services/onboardingService'
import { recordingService } from '@/services/recordingService'

import { CoreStoppedNotice } from './CoreStoppedNotice'
import { DatabaseFailurePage } from './DatabaseFailurePage'
import { StartupProgressPage } from './StartupProgressPage'
import { NotFoundPage } from './NotFoundPage'
import { PageTitle } from './PageTitle'
import { Sidebar } from './Sidebar'
import { Toaster } from './Toaster'

const DATABASE_FAILURE = 'Failed to initialize database'

export function MainContent({ children }: { children: ReactNode }) {
  // The page takes the whole width beside the sidebar, not the width of its content.
  return <main className="ml-56 h-full min-w-0 flex-1 overflow-hidden">{children}</main>
}

// The nesting order is binding: each context may use only those outside it.
export function AppProviders({ children }: { children: ReactNode }) {
  return (
    <RecordingStateProvider>
      <TranscriptProvider>
        <ConfigProvider>
          <ParvolenProvider>
            <ProcessingStatusProvider>
              <OllamaDownloadProvider>
                <OnboardingProvider>
                  <UpdateProvider>
                    <SidebarProvider>
                      <TooltipProvider>
                        <RecordingPostProcessing>
                          <ImportDialogProvider>{children}</ImportDialogProvider>
                        </RecordingPostProcessing>
                      </TooltipProvider>
                    </SidebarProvider>
                  </UpdateProvider>
                </OnboardingProvider>
              </OllamaDownloadProvider>
            </ProcessingStatusProvider>
          </ParvolenProvider>
        </ConfigProvider>
      </TranscriptProvider>
    </RecordingStateProvider>
  )
}

// The drop hint and the import dialog above the frame; drops anywhere on the window, the open dialog included, go to it.
export function FrameOverlays({ mainFrame }: { mainFrame: boolean }) {
  const { betaFeatures } = usePreferences()
  const { isOpen, preselectedFile, preselectedSerial, closeImportDialog } = useImportDialog()
  const hovering = useFileDropImport(mainFrame)
  return (
    <>
      <DropOverlay visible={hovering} />
      {betaFeatures.importAndRetranscribe && (
        <ImportAudioDialog
          open={isOpen}
          onOpenChange={(open) => !open && closeImportDialog()}
          preselectedFile={preselectedFile}
          preselectedSerial={preselectedSerial}
        />
      )}
    </>
  )
}

export function MainWindow({ children }: { children: ReactNode }) {
  const [onboardingShown, setOnboardingShown] = useState(false)
  const [completed, setCompleted] = useState(false)
  const shownRef = useRef(onboardingShown)
  shownRef.current = onboardingShown
  const pathname = usePathname()
  // The page server answers an unknown path with the start page; only the window's own location tells.
  const [unknownPath, setUnknownPath] = useState(false)
  useEffect(() => setUnknownPath(!isKnownRoute(window.location.pathname)), [pathname])
  // The core answers this with its failure when the database it found could not be opened.
  const [databaseFailure, setDatabaseFailure] = useState<string | null>(null)
  // The core answers no command before its database is open; until then it may say how far that is.
  const [coreAnswered, setCoreAnswered] = useState(false)
  useEffect(() => {
    let alive = true
    onboardingService
      .checkFirstLaunch()
      .catch((reason) => {
        const text = String(reason)
        if (alive && text.startsWith(DATABASE_FAILURE)) setDatabaseFailure(text)
      })
      .finally(() => alive && setCoreAnswered(true))
    return () => {
      alive = false
    }
  }, [])

  useEffect(() => {
    let alive = true
    onboardingService
      .getStatus()
      .then((status) => {
        if (!alive) return
        const done = status?.completed === true
        setCompleted(done)
        setOnboardingShown(!done)
      })
      .catch((error) => {
        console.error('[RootLayout] Failed to load onboarding status:', error)
        if (alive) setOnboardingShown(true)
      })
    return () => {
      alive = false
    }
  }, [])

  useEffect(() => {
    const suppress = (event: Event) => event.preventDefault()
    document.addEventListener('contextmenu', suppress)
    const unlisten = recordingService.onToggleRequest(() => {
      if (shownRef.current) {
        toast.error('Please complete setup first', {
          description: 'You need to finish onboarding before you can start recording.',
        })
        return
      }
      sendWindowEvent(WindowEvents.startRecordingFromSidebar)
    })
    return () => {
      document.removeEventListener('contextmenu', suppress)
      unlisten()
    }
  }, [])

  const finishOnboarding = useCallback(() => {
    setOnboardingShown(false)
    setCompleted(true)
    window.location.reload()
  }, [])

  if (databaseFailure) return <DatabaseFailurePage reason={databaseFailure} />

  return (
    <AppProviders>
      <StartupProgressPage answered={coreAnswered} />
      <ModelDownloadToasts />
      <Toaster />
      <Suspense fallback={null}>
        <PageTitle />
      </Suspense>
      <DictationToasts />
      {completed && <AutoStart />}
      {onboardingShown ? (
        <OnboardingFlow onComplete={finishOnboarding} />
      ) : (
        <div className="flex h-full">
          <Sidebar />
          <CommandPalette />
          <MainContent>{unknownPath ? <NotFoundPage /> : children}</MainContent>
        </div>
      )}
      <FrameOverlays mainFrame={!onboardingShown} />
      <AboutDialog />
    </AppProviders>
  )
}

export function RootBody({ fontClasses, children }: { fontClasses: string; children: ReactNode }) {
  const pill = barePath(usePathname()) === '/dictation-pill'
  // The body's effects run once the page has hydrated.
  useEffect(() => scheduleLanguageChoice(), [])
  return (
    <body className={`${fontClasses} ${cn('font-sans antialiased', pill && 'bg-transparent')}`}>
      {pill ? children : <MainWindow>{children}</MainWindow>}
      {!pill && <CoreStoppedNotice />}
    </body>
  )
}

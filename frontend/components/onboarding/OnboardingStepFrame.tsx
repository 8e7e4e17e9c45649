'use client'

import { Check, ChevronLeft, ChevronRight, Download, Mic, Settings2, Sparkles, UserRound } from 'lucide-react'
import type { ReactNode } from 'react'

import { useOnboarding } from '@/contexts/OnboardingContext'
import { cn } from '@/lib/utils'

const stepIcons = [UserRound, Sparkles, Settings2, Download, Mic]

export function StepIndicator({ step, totalSteps, stepOffset = 0 }: { step: number; totalSteps: number; stepOffset?: number }) {
  const { goToStep } = useOnboarding()
  return (
    <ol className="flex items-center justify-center gap-2" aria-label="Progress">
      {Array.from({ length: totalSteps }, (_, index) => {
        const number = index + 1
        const done = number < step
        const current = number === step
        const Icon = stepIcons[(number + stepOffset - 1) % stepIcons.length]
        return (
          <li key={number} className="flex items-center gap-2">
            {index > 0 && <span className={cn('h-0.5 w-6 rounded', number <= step ? 'bg-green-500' : 'bg-muted')} />}
            <button
              type="button"
              disabled={!done}
              aria-current={current ? 'step' : undefined}
              aria-label={`${number}`}
              onClick={() => done && goToStep(number + stepOffset)}
              className={cn(
                'flex items-center justify-center rounded-full',
                done && 'h-6 w-6 bg-green-500 text-white',
                current && 'h-8 w-8 bg-primary text-primary-foreground',
                !done && !current && 'h-4 w-4 bg-muted',
              )}
            >
              {done && <Check className="h-3.5 w-3.5" />}
              {current && <Icon className="h-4 w-4" />}
            </button>
          </li>
        )
      })}
    </ol>
  )
}

export interface OnboardingStepFrameProps {
  title: string
  description?: string
  step: number
  totalSteps?: number
  stepOffset?: number
  hideProgress?: boolean
  showNavigation?: boolean
  canGoNext?: boolean
  canGoPrevious?: boolean
  onNext?: () => void
  onPrevious?: () => void
  children: ReactNode
}

export function OnboardingStepFrame({
  title,
  description,
  step,
  totalSteps = 5,
  stepOffset = 0,
  hideProgress = false,
  showNavigation = false,
  canGoNext = true,
  canGoPrevious = true,
  onNext,
  onPrevious,
  children,
}: OnboardingStepFrameProps) {
  const { goNext, goPrevious } = useOnboarding()
  const backShown = showNavigation && step > 1 && canGoPrevious
  const forwardShown = showNavigation && step < totalSteps && canGoNext
  return (
    <div className="fixed inset-0 z-40 flex flex-col items-center overflow-y-auto bg-background px-6 py-10">
      <div className="relative flex w-full max-w-[42rem] flex-1 flex-col gap-6">
        {!hideProgress && <StepIndicator step={step} totalSteps={totalSteps} stepOffset={stepOffset} />}
        {showNavigation && (
          <>
            <button
              type="button"
              aria-label="Back"
              hidden={!backShown}
              disabled={!backShown}
              onClick={onPrevious ?? goPrevious}
              className="absolute -left-14 top-1/2 rounded-full border p-2"
            >
              <ChevronLeft className="h-4 w-4" />
            </button>
            <button
              type="button"
              aria-label="Next"
              hidden={!forwardShown}
              disabled={!forwardShown}
              onClick={onNext ?? goNext}
              className="absolute -right-14 top-1/2 rounded-full border p-2"
            >
              <ChevronRight className="h-4 w-4" />
            </button>
          </>
        )}
        <div className="text-center">
          <h1 className="text-2xl font-semibold">{title}</h1>
          {description && <p className="mt-2 text-sm text-muted-foreground">{description}</p>}
        </div>
        <div className="flex-1">{children}</div>
      </div>
    </div>
  )
}

import type { ReactNode } from 'react'

import { cn } from '@/lib/utils'

// The pieces every settings section is built from; presentational only.

export const settingsFieldClass =
  'h-9 rounded-md border border-input bg-background px-3 text-sm placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50'

export function SettingsPageHeader({ title, description, actions }: { title: string; description?: string; actions?: ReactNode }) {
  return (
    <header className="mb-8 flex items-start justify-between gap-4 border-b pb-6">
      <div>
        <h1 className="text-2xl font-semibold">{title}</h1>
        {description && <p className="mt-1 text-sm text-muted-foreground">{description}</p>}
      </div>
      {actions && <div className="shrink-0">{actions}</div>}
    </header>
  )
}

export function SettingsSection({
  title,
  description,
  children,
  footer,
  className,
}: {
  title?: string
  description?: string
  children: ReactNode
  footer?: ReactNode
  className?: string
}) {
  return (
    <section className={cn('mb-8 last:mb-0', className)}>
      {(title || description) && (
        <div className="mb-3">
          {title && <h2 className="text-sm font-semibold">{title}</h2>}
          {description && <p className="text-sm text-muted-foreground">{description}</p>}
        </div>
      )}
      <div className="overflow-hidden rounded-lg border bg-card">
        <div className="divide-y">{children}</div>
        {footer && <div className="flex justify-end border-t bg-muted/50 px-4 py-3">{footer}</div>}
      </div>
    </section>
  )
}

export function SettingRow({
  label,
  description,
  control,
  children,
  htmlFor,
  disabled,
  className,
}: {
  label: ReactNode
  description?: ReactNode
  control?: ReactNode
  children?: ReactNode
  htmlFor?: string
  disabled?: boolean
  className?: string
}) {
  return (
    <div className={cn('px-4 py-4', disabled && 'opacity-60', className)}>
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <label htmlFor={htmlFor} className="text-sm font-medium">
            {label}
          </label>
          {description && <div className="text-sm text-muted-foreground">{description}</div>}
        </div>
        {control && <div className="shrink-0">{control}</div>}
      </div>
      {children && <div className="mt-3">{children}</div>}
    </div>
  )
}

export function SettingPlainRow({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cn('px-4 py-4', className)}>{children}</div>
}

export function SegmentedControl<T extends string>({
  value,
  options,
  onChange,
  ariaLabel,
}: {
  value: T
  options: Array<{ value: T; label: string }>
  onChange: (value: T) => void
  ariaLabel: string
}) {
  return (
    <div role="radiogroup" aria-label={ariaLabel} className="inline-flex rounded-md bg-muted p-0.5">
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          role="radio"
          aria-checked={option.value === value}
          onClick={() => onChange(option.value)}
          className={cn(
            'rounded px-3 py-1 text-sm',
            option.value === value ? 'bg-card font-medium shadow-sm' : 'text-muted-foreground',
          )}
        >
          {option.label}
        </button>
      ))}
    </div>
  )
}

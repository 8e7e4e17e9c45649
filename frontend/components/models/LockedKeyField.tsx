'use client'

import { Eye, EyeOff, Lock, LockOpen } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'

import { settingsFieldClass } from '@/components/settings/layout'
import { Button } from '@/components/ui/button'
import { cn } from '@/lib/utils'

// An API key field that is locked against accidental edits; a click on the locked field shakes the lock.
export function LockedKeyField({
  id,
  value,
  onChange,
  placeholder,
  locked,
  onLockedChange,
  lockable,
  unlockTitle,
  lockTitle,
}: {
  id?: string
  value: string
  onChange: (value: string) => void
  placeholder: string
  locked: boolean
  onLockedChange: (locked: boolean) => void
  lockable: boolean
  unlockTitle: string
  lockTitle: string
}) {
  const { t } = useTranslation()
  const [visible, setVisible] = useState(false)
  const [shake, setShake] = useState(false)
  return (
    <div className="flex gap-2">
      <div className="relative flex-1">
        <input
          id={id}
          type={visible ? 'text' : 'password'}
          className={cn(settingsFieldClass, 'w-full', locked && 'bg-muted')}
          placeholder={placeholder}
          disabled={locked}
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
        {locked && lockable && (
          <button
            type="button"
            aria-label={t('modelSettings.keyLocked', 'Locked')}
            className="absolute inset-0"
            onClick={() => {
              setShake(true)
              setTimeout(() => setShake(false), 500)
            }}
          />
        )}
      </div>
      {lockable && (
        <Button
          size="icon"
          variant="ghost"
          className={cn(shake && 'animate-pulse text-red-600')}
          title={locked ? unlockTitle : lockTitle}
          onClick={() => onLockedChange(!locked)}
        >
          {locked ? <Lock /> : <LockOpen />}
        </Button>
      )}
      <Button size="icon" variant="ghost" aria-label={t('modelSettings.showKey', 'Show key')} onClick={() => setVisible(!visible)}>
        {visible ? <EyeOff /> : <Eye />}
      </Button>
    </div>
  )
}

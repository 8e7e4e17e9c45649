'use client'

import { DictationPillPage } from '@/components/dictation/pill/DictationPillPage'

export default DictationPillPage

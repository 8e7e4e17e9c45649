import { onCoreLink, type CoreLink, type UnlistenFn } from '@/lib/bridge'

export type { CoreLink }

// Whether the page, in a browser, still reaches its core: the application may be quit or killed while the page
// stays open.
export const coreLinkService = {
  onLink: (handler: (link: CoreLink) => void): UnlistenFn => onCoreLink(handler),
}

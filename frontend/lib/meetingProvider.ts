// Which video-call service hosts a meeting, from its link.

export interface MeetingProvider {
  id: 'google-meet' | 'zoom' | 'teams' | 'webex' | 'connect'
  name: string
  icon: string
}

const PROVIDERS: Record<MeetingProvider['id'], MeetingProvider> = {
  'google-meet': { id: 'google-meet', name: 'Google Meet', icon: '/providers/google-meet.svg' },
  zoom: { id: 'zoom', name: 'Zoom', icon: '/providers/zoom.svg' },
  teams: { id: 'teams', name: 'Microsoft Teams', icon: '/providers/teams.svg' },
  webex: { id: 'webex', name: 'Webex', icon: '/providers/webex.svg' },
  connect: { id: 'connect', name: 'parvolen Connect', icon: '/providers/connect.png' },
}

const HOST_RULES: Array<[string, MeetingProvider['id']]> = [
  ['meet.google.com', 'google-meet'],
  ['zoom.us', 'zoom'],
  ['zoom.com', 'zoom'],
  ['teams.microsoft.com', 'teams'],
  ['teams.live.com', 'teams'],
  ['webex.com', 'webex'],
]
const MAKER_DOMAIN = 'parvolen.com'

const matches = (host: string, domain: string) => host === domain || host.endsWith(`.${domain}`)

// Only secure links count; the first one found in the text is taken, so a calendar description works too.
export function providerForLink(text: string | null | undefined): MeetingProvider | null {
  if (!text) return null
  const found = /https:\/\/[^\s<>"')]+/i.exec(text)
  if (!found) return null
  let url: URL
  try {
    url = new URL(found[0])
  } catch {
    return null
  }
  const host = url.hostname.toLowerCase()
  if (matches(host, MAKER_DOMAIN) && url.pathname.startsWith('/connect/')) return PROVIDERS.connect
  const rule = HOST_RULES.find(([domain]) => matches(host, domain))
  return rule ? PROVIDERS[rule[1]] : null
}

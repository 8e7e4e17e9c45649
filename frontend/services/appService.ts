import { invokePlugin } from '@/lib/bridge'

// What the shell says about the application itself.
export const appService = {
  version: () => invokePlugin<string>('app', 'version'),
}

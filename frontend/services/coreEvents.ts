import { listen, type BridgeEvent, type UnlistenFn } from '@/lib/bridge'

export type { BridgeEvent, UnlistenFn }

// A listener of one core event that receives only its payload; the unlisten function comes back at once.
export function onPayload<T>(event: string, handler: (payload: T) => void): UnlistenFn {
  return listen<T>(event, (e) => handler(e.payload))
}

// The listeners one owner registers for its lifetime. A registration that completes after `dispose` is
// removed at once, so an unmount never leaves a listener behind.
export class ListenerSet {
  private readonly offs: UnlistenFn[] = []
  private disposed = false

  add(registration: UnlistenFn | Promise<UnlistenFn>): Promise<void> {
    return Promise.resolve(registration).then((off) => {
      if (this.disposed) off()
      else this.offs.push(off)
    })
  }

  dispose(): void {
    this.disposed = true
    for (const off of this.offs.splice(0)) off()
  }
}

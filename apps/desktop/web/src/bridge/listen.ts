import { host } from "./host";

export interface BridgeEvent<P> {
  event: string;
  payload: P;
}

export type Unlisten = () => void;

// Registers a handler for a "voxquill://" event in this window; resolves with the function that removes it.
export function listenRaw<P>(event: string, handler: (e: BridgeEvent<P>) => void): Promise<Unlisten> {
  const bridge = host();
  if (!bridge || typeof bridge.listen !== "function") return Promise.reject("The desktop bridge is missing");
  try {
    return Promise.resolve(bridge.listen(event, (payload) => handler({ event, payload: payload as P })));
  } catch (err) {
    return Promise.reject(err);
  }
}

// The listeners of one view. `dispose` removes every registration, also those still pending: a registration
// that completes after dispose is removed as soon as it does. A failed registration is ignored.
export class ListenerSet {
  private readonly unlistens: Unlisten[] = [];
  private disposed = false;

  add<P>(event: string, handler: (e: BridgeEvent<P>) => void): Promise<void> {
    return listenRaw<P>(event, (e) => {
      if (!this.disposed) handler(e);
    }).then(
      (unlisten) => {
        if (this.disposed) safeCall(unlisten);
        else this.unlistens.push(unlisten);
      },
      () => undefined,
    );
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const u of this.unlistens.splice(0)) safeCall(u);
  }

  get isDisposed(): boolean {
    return this.disposed;
  }
}

function safeCall(f: Unlisten): void {
  try {
    f();
  } catch {
    // A failed unlisten leaves nothing for the view to do.
  }
}

// The session clock: the whole seconds of a session, counted while it runs unpaused. It lives outside the
// view's state so that its tick each second redraws the header's clock alone: the rows it stamps and the
// summary card read it when they need it.
export class SessionClock {
  private seconds = 0;
  private readonly listeners = new Set<() => void>();

  // For `useSyncExternalStore`: both stay the same functions for the clock's whole life.
  readonly read = (): number => this.seconds;
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  tick(): void {
    this.set(this.seconds + 1);
  }

  reset(): void {
    this.set(0);
  }

  private set(seconds: number): void {
    if (seconds === this.seconds) return;
    this.seconds = seconds;
    for (const l of [...this.listeners]) l();
  }
}

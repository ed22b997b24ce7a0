// A translation start error is shown once per activation, whether the back end published it before the
// window's listeners existed or after. The window counts the "active" statuses and remembers the count at the
// last error event; once its listeners are in place it asks for the stored error, unless an error already
// arrived since the last "active", and applies the answer only when no "active" status and no error event
// came while it waited and the view is still there.
export class StartErrorGate {
  private generation = 0;
  private errorGeneration = -1;
  private errors = 0;
  private closed = false;

  // A "voxquill://translate-status" of "active": a new activation.
  active(): void {
    this.generation++;
  }

  // A "voxquill://translate-error".
  error(): void {
    this.errorGeneration = this.generation;
    this.errors++;
  }

  // Called once, when every listener is registered.
  query(ask: () => Promise<unknown>, apply: (code: string) => void): Promise<void> {
    if (this.closed || this.errorGeneration === this.generation) return Promise.resolve();
    const generation = this.generation;
    const errors = this.errors;
    return ask().then(
      (code) => {
        if (this.closed || this.generation !== generation || this.errors !== errors) return;
        if (typeof code === "string" && code !== "") apply(code);
      },
      () => undefined,
    );
  }

  // The view went away: an answer still under way is dropped.
  close(): void {
    this.closed = true;
  }
}

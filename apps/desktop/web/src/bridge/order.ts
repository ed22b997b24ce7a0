// Command answers arrive in any order. These helpers keep the three order rules of the views.

// The latest answer wins: of a repeated query only the answer of the last call issued is delivered.
export class LatestOnly {
  private seq = 0;

  run<T>(call: () => Promise<T>, apply: (value: T) => void, onError?: (err: unknown) => void): Promise<void> {
    const mine = ++this.seq;
    return call().then(
      (value) => {
        if (mine === this.seq) apply(value);
      },
      (err) => {
        if (mine === this.seq && onError) onError(err);
      },
    );
  }

  // Makes every answer still in flight stale (for example when the view goes away).
  cancel(): void {
    this.seq++;
  }
}

// A first load never overwrites event data: the answer replaces the list only while it is still empty.
export function firstLoad<T>(current: readonly T[], answer: readonly T[]): readonly T[] {
  return current.length === 0 ? answer : current;
}

// One call after another: each task starts when the previous one has settled, success or failure.
export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();

  push<T>(task: () => Promise<T>): Promise<T> {
    const run = this.tail.then(task, task);
    this.tail = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }
}

// Layout for jsdom, which lays nothing out: element boxes a test sets by class, and a ResizeObserver whose
// callbacks the test fires when it changes those boxes.
import { vi } from "vitest";

export interface Size {
  width: number;
  height: number;
}

type Measure = (el: HTMLElement) => Partial<DOMRect> | null;

export class FakeLayout {
  private readonly observers = new Set<FakeResizeObserver>();
  private readonly rules: Array<[string, Measure]> = [];

  install(): void {
    const self = this;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      for (const [cls, measure] of self.rules) {
        if (this.classList.contains(cls)) {
          const r = measure(this);
          if (r) return rect(r);
        }
      }
      return rect({});
    });
    class Observer extends FakeResizeObserver {
      constructor(cb: ResizeObserverCallback) {
        super(cb, self.observers);
      }
    }
    vi.stubGlobal("ResizeObserver", Observer);
  }

  on(cls: string, measure: Measure): this {
    this.rules.unshift([cls, measure]);
    return this;
  }

  // Every live observer reports a size change.
  resized(): void {
    for (const o of [...this.observers]) o.fire();
  }
}

function rect(r: Partial<DOMRect>): DOMRect {
  const x = r.x ?? 0;
  const y = r.y ?? 0;
  const width = r.width ?? 0;
  const height = r.height ?? 0;
  return { x, y, width, height, left: x, top: y, right: x + width, bottom: y + height, toJSON: () => ({}) } as DOMRect;
}

class FakeResizeObserver {
  private readonly targets = new Set<Element>();
  constructor(
    private readonly cb: ResizeObserverCallback,
    private readonly all: Set<FakeResizeObserver>,
  ) {}
  observe(el: Element): void {
    this.targets.add(el);
    this.all.add(this);
  }
  unobserve(el: Element): void {
    this.targets.delete(el);
  }
  disconnect(): void {
    this.targets.clear();
    this.all.delete(this);
  }
  fire(): void {
    if (this.targets.size > 0) this.cb([], this as unknown as ResizeObserver);
  }
}

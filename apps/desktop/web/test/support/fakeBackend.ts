// A fake back end for one window: installs `window.__voxquill` as the desktop frame would, records every call
// in order, answers from a script (values, errors, delayed answers, silence), delivers events to the
// registered listeners and refuses commands off the window's list with the back end's text.
import { COMMAND_TABLE } from "../../src/bridge/generated/command-table";
import type { HostBridge, PlatformRecord } from "../../src/bridge/host";
import type { WindowLabel } from "../../src/bridge/route";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Deferred {
  resolve(value?: unknown): void;
  reject(err: unknown): void;
}

type Script =
  | { kind: "value"; value: unknown }
  | { kind: "fn"; fn: (args: Record<string, unknown>) => unknown }
  | { kind: "error"; error: unknown }
  | { kind: "delay" }
  | { kind: "silence" };

const CALLER_CHECKED: Readonly<Record<string, string>> = {
  report_overlay_dock: "Only the overlay can report its hit region",
  notice_show: "Only the notice window may drive itself",
  notice_hide: "Only the notice window may drive itself",
  notice_cue: "Only the notice window may drive itself",
  notice_open: "Only the notice window may drive itself",
  undo_rewrite_copy_raw: "Only the notice window may drive itself",
};

// The back end's refusal of a command the calling window may not use.
export function refusalText(cmd: string, label: WindowLabel): string {
  return CALLER_CHECKED[cmd] ?? `command \`${cmd}\` is not available in window \`${label}\``;
}

export class FakeBackend {
  readonly calls: Call[] = [];
  private readonly scripts = new Map<string, Script[]>();
  private readonly spent = new Set<string>();
  private readonly pending = new Map<string, Deferred[]>();
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  private readonly listenGate: Array<() => void> = [];
  holdListens = false;
  unlistenCount = 0;

  constructor(
    readonly label: WindowLabel,
    platform?: PlatformRecord,
  ) {
    const bridge: HostBridge = {
      invoke: (cmd, args) => this.invoke(cmd, args),
      listen: (event, handler) => this.listen(event, handler),
      ...(platform ? { platform } : {}),
    };
    window.__voxquill = bridge;
  }

  uninstall(): void {
    delete window.__voxquill;
  }

  // Answers for a command, used in order; the last one stays for further calls.
  answer(cmd: string, value: unknown): this {
    return this.push(cmd, { kind: "value", value });
  }
  answerWith(cmd: string, fn: (args: Record<string, unknown>) => unknown): this {
    return this.push(cmd, { kind: "fn", fn });
  }
  fail(cmd: string, error: unknown): this {
    return this.push(cmd, { kind: "error", error });
  }
  // The call waits until the test settles it through `settle`.
  delay(cmd: string): this {
    return this.push(cmd, { kind: "delay" });
  }
  // The call never answers.
  silence(cmd: string): this {
    return this.push(cmd, { kind: "silence" });
  }

  // The oldest delayed call of a command still waiting.
  settle(cmd: string): Deferred {
    const q = this.pending.get(cmd);
    const d = q?.shift();
    if (!d) throw new Error(`no delayed ${cmd} call is waiting`);
    return d;
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h(payload);
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  // Completes the registrations held back while `holdListens` was set.
  releaseListens(): void {
    for (const go of this.listenGate.splice(0)) go();
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  // A script given after the previous last one has answered replaces it.
  private push(cmd: string, s: Script): this {
    const list = this.spent.has(cmd) ? [] : (this.scripts.get(cmd) ?? []);
    this.spent.delete(cmd);
    list.push(s);
    this.scripts.set(cmd, list);
    return this;
  }

  private invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const row = (COMMAND_TABLE as Record<string, { windows: readonly string[] }>)[cmd];
    if (!row) return Promise.reject(`Unknown command ${cmd}`);
    if (!row.windows.includes(this.label)) return Promise.reject(refusalText(cmd, this.label));
    const list = this.scripts.get(cmd);
    if (list && list.length === 1) this.spent.add(cmd);
    const s = list && list.length > 1 ? list.shift() : list?.[0];
    if (!s) return Promise.resolve(null);
    switch (s.kind) {
      case "value":
        return Promise.resolve(structuredClone(s.value));
      case "fn":
        try {
          return Promise.resolve(s.fn(args));
        } catch (err) {
          return Promise.reject(err);
        }
      case "error":
        return Promise.reject(s.error);
      case "silence":
        return new Promise(() => undefined);
      case "delay":
        return new Promise((resolve, reject) => {
          const q = this.pending.get(cmd) ?? [];
          q.push({ resolve, reject });
          this.pending.set(cmd, q);
        });
    }
  }

  private listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const register = () => {
      const set = this.handlers.get(event) ?? new Set();
      set.add(handler);
      this.handlers.set(event, set);
      return () => {
        this.unlistenCount++;
        set.delete(handler);
      };
    };
    if (!this.holdListens) return Promise.resolve(register());
    return new Promise((resolve) => this.listenGate.push(() => resolve(register())));
  }
}

// A back end of the main window with the frame's start-up queries answered: idle, no log, no activity, no
// stored session, no translation running.
export function mainFrameBackend(platform?: PlatformRecord): FakeBackend {
  const backend = new FakeBackend("main", platform);
  backend.answer("get_status", "idle");
  backend.answer("get_logs", []);
  backend.answer("get_activities", []);
  backend.answer("list_translate_sessions", []);
  backend.answer("get_translate_status", false);
  return backend;
}

// Lets every settled promise run its callbacks.
export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

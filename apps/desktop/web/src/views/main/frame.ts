// The application frame's own rules, apart from drawing: the lists the events keep, the day's log entries,
// the retries of a failed settings load and the chain that sends every save in order.
import type { ActivityEntry, LogEntry } from "../../bridge/records";
import { settingsSectionOrDefault } from "../../catalogue/catalogues";
import { SECTION_NAMES, wholeRecord, type SectionName, type Sections } from "./settings";

export const LOG_CAP = 500;
// The back end keeps this many activities; the list keeps as many, the overview shows the first ten.
export const ACTIVITY_CAP = 100;

export function addLogEntry(list: readonly LogEntry[], entry: LogEntry): LogEntry[] {
  const newest = list[0];
  if (newest && newest.at === entry.at && newest.message === entry.message) return list as LogEntry[];
  return [entry, ...list].slice(0, LOG_CAP);
}

// A record's `at` as ms since the epoch: the back end sends a number; a date text is read as one too.
export function epochMs(at: unknown): number | null {
  const v = typeof at === "number" ? at : Date.parse(String(at ?? ""));
  return Number.isFinite(v) ? v : null;
}

function atMs(e: ActivityEntry): number {
  return epochMs(e.at) ?? 0;
}

function sameActivity(a: ActivityEntry, b: ActivityEntry): boolean {
  return a.at === b.at && a.kind === b.kind && a.text === b.text;
}

export function addActivity(list: readonly ActivityEntry[], entry: ActivityEntry): ActivityEntry[] {
  const rest = list.filter((e) => !sameActivity(e, entry));
  return [entry, ...rest].sort((a, b) => atMs(b) - atMs(a)).slice(0, ACTIVITY_CAP);
}

// The entries from local midnight of `now`'s day up to one day later.
export function todaysEntries(list: readonly LogEntry[], now: number): LogEntry[] {
  const d = new Date(now);
  const start = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  return list.filter((e) => {
    const at = epochMs(e.at) ?? Number.NaN;
    return at >= start && at < start + 86_400_000;
  });
}

// The settings section a `navigate-settings` payload names.
export function navigateSection(payload: unknown): string {
  return settingsSectionOrDefault(payload);
}

// Waits before the next attempt at reading the settings: 1 s, doubling, at most 30 s.
export function loadRetryDelay(failures: number): number {
  return Math.min(30_000, 1000 * 2 ** Math.max(0, failures - 1));
}

// Every save sends the whole record, one after the other in the order of the calls. A save takes each section
// from the frame's copies when it starts (a save that waited in the queue sends what the frame holds then);
// only a shortcuts change, whose copy changes after its own save succeeded, sends the shortcuts it carries.
export class SaveChain {
  private tail: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly copies: () => Sections,
    private readonly send: (record: ReturnType<typeof wholeRecord>) => Promise<unknown>,
  ) {}

  save(carried?: Partial<Pick<Sections, "shortcuts">>): Promise<void> {
    const run = this.tail.then(
      () => this.start(carried),
      () => this.start(carried),
    );
    this.tail = run.catch(() => undefined);
    return run;
  }

  private start(carried?: Partial<Pick<Sections, "shortcuts">>): Promise<void> {
    const sections = { ...this.copies() };
    if (carried?.shortcuts) sections.shortcuts = carried.shortcuts;
    return this.send(wholeRecord(sections)).then(() => undefined);
  }
}

export function isSectionName(v: string): v is SectionName {
  return (SECTION_NAMES as readonly string[]).includes(v);
}

// The on-device speech engines a provider and translate section use: none in online mode, the offline engine,
// or the custom engine; the cloud's "openai" left out.
export function enginesInUse(mode: unknown, sttProvider: unknown, offlineSttEngine: unknown): string[] {
  if (mode === "online") return [];
  const id = mode === "offline" ? offlineSttEngine : sttProvider;
  return typeof id === "string" && id && id !== "openai" ? [id] : [];
}

// The overview's figures, derived from the frame's inputs: the speaking segments of today's log, their blots on
// the day's timeline, the readiness items and the day key of the daily statistics.
import type { LogEntry, PermissionsStatus, ProviderSettings, ShortcutSettings } from "../../../bridge/records";
import { localSttEngines, onDeviceSttIds } from "../../../catalogue/catalogues";
import { supportsLanguage } from "../../../catalogue/engine";
import { bindingKeys, conflictingActions } from "../../../shortcuts";
import { epochMs } from "../frame";

export const LONGEST_SEGMENT_S = 600;
export const TIMELINE = { width: 384, height: 128, axis: 64, startHour: 8, hours: 12 } as const;

export interface Segment {
  at: number;
  seconds: number;
}

export interface Speaking {
  segments: Segment[];
  openStart: number | null;
}

// Segments open at "Recording started…" (a later start replaces an unclosed one) and close at "Processing..."
// or "Ready"; a closing line without an open start is ignored.
export function speakingSegments(entries: readonly LogEntry[]): Speaking {
  const timed = entries
    .map((e) => ({ at: epochMs(e.at) ?? Number.NaN, message: e.message }))
    .filter((e) => !Number.isNaN(e.at))
    .sort((a, b) => a.at - b.at);
  const segments: Segment[] = [];
  let open: number | null = null;
  for (const e of timed) {
    if (e.message.startsWith("Recording started")) open = e.at;
    else if ((e.message === "Processing..." || e.message === "Ready") && open !== null) {
      const seconds = Math.min(LONGEST_SEGMENT_S, Math.max(0, (e.at - open) / 1000));
      if (seconds > 0) segments.push({ at: open, seconds });
      open = null;
    }
  }
  return { segments, openStart: open };
}

export interface Figures {
  total: number;
  longest: Segment | null;
  morning: number;
  afternoon: number;
}

export function figures(segments: readonly Segment[]): Figures {
  let longest: Segment | null = null;
  let morning = 0;
  for (const s of segments) {
    if (!longest || s.seconds > longest.seconds) longest = s;
    if (new Date(s.at).getHours() < 12) morning++;
  }
  return { total: segments.reduce((n, s) => n + s.seconds, 0), longest, morning, afternoon: segments.length - morning };
}

// minutes:seconds of a whole number of seconds.
export function minutesSeconds(seconds: number): string {
  const s = Math.round(Math.max(0, seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function timeToX(ms: number): number {
  const d = new Date(ms);
  const hours = d.getHours() + d.getMinutes() / 60 + d.getSeconds() / 3600;
  return Math.min(1, Math.max(0, (hours - TIMELINE.startHour) / TIMELINE.hours)) * TIMELINE.width;
}

export function radiusFor(seconds: number): number {
  return Math.max(1.5, 1.5 * Math.sqrt(Math.max(0, seconds)));
}

export interface Blot extends Segment {
  x: number;
  y: number;
  r: number;
  alpha: number;
}

const OFFSETS: readonly number[] = [0, ...Array.from({ length: 8 }, (_, i) => [-(i + 1) * 4, (i + 1) * 4]).flat()];

// Blots in time order: on the axis unless three or more sit within 6 units, then the first offset that keeps
// them 0.6 × the sum of the radii from every blot placed before.
export function placeBlots(segments: readonly Segment[]): Blot[] {
  const sorted = [...segments].sort((a, b) => a.at - b.at);
  const n = sorted.length;
  const xs = sorted.map((s) => timeToX(s.at));
  const placed: Blot[] = [];
  sorted.forEach((s, i) => {
    const x = xs[i] as number;
    const r = radiusFor(s.seconds);
    const crowd = xs.filter((other) => Math.abs(other - x) <= 6).length;
    let y = 0;
    if (crowd >= 3) {
      const fit = OFFSETS.find((off) => placed.every((b) => Math.hypot(b.x - x, b.y - off) >= 0.6 * (b.r + r)));
      y = fit ?? 32;
    }
    placed.push({ ...s, x, y, r, alpha: n === 1 ? 0.95 : 0.48 + (0.47 * i) / (n - 1) });
  });
  return placed;
}

// The key of a day in the daily statistics: the local date as YYYY-MM-DD.
export function dayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export type Kind = "solid" | "pool" | "frame";
export type ItemName = "microphone" | "accessibility" | "engine" | "shortcut";

export interface Item {
  name: ItemName;
  label: string;
  kind: Kind;
  detail: string;
  action: string;
}

export interface Where {
  cloud: boolean;
  engine: string;
  textModel: string | null;
}

export function whereDictationRuns(p: ProviderSettings): Where {
  const cloud = p.mode === "online" || (p.mode === "custom" && (p.sttProvider === "openai" || p.sttProvider === "groq"));
  const engine = p.mode === "custom" && onDeviceSttIds.includes(p.sttProvider ?? "") ? (p.sttProvider as string) : (p.offlineSttEngine ?? "");
  return { cloud, engine, textModel: p.mode === "offline" ? (p.offlineLlm ?? null) : null };
}

export interface ReadinessInput {
  provider: ProviderSettings;
  shortcuts: ShortcutSettings;
  permissions: PermissionsStatus | null;
  cloudKey: boolean | null;
  engineState: string;
  speechReady: boolean;
  textReady: boolean;
}

export function readinessItems(r: ReadinessInput): Item[] {
  const where = whereDictationRuns(r.provider);
  let engine: Kind;
  if (!where.cloud && (r.engineState === "downloading" || r.engineState === "loading")) engine = "pool";
  else if (where.cloud ? r.cloudKey !== false : r.speechReady && (r.provider.mode !== "offline" || r.textReady)) engine = "solid";
  else engine = "frame";
  const shortcutOk = bindingKeys(r.shortcuts.hold).length > 0 && conflictingActions(r.shortcuts).size === 0;
  return [
    { name: "microphone", label: "Microphone", kind: r.permissions?.microphone === false ? "frame" : "solid", detail: "Not granted", action: "System Settings › Microphone" },
    { name: "accessibility", label: "Accessibility", kind: r.permissions?.accessibility === false ? "frame" : "solid", detail: "Not granted", action: "System Settings › Accessibility" },
    { name: "engine", label: "Engine", kind: engine, detail: "Not installed", action: "Settings › Engine" },
    { name: "shortcut", label: "Shortcuts", kind: shortcutOk ? "solid" : "frame", detail: "Conflicts with another feature", action: "Settings › Shortcuts" },
  ];
}

// The note that the on-device engine does not support the home language, shown only without a problem.
export function languageNote(items: readonly Item[], p: ProviderSettings, home: string): boolean {
  if (items.some((i) => i.kind === "frame")) return false;
  const where = whereDictationRuns(p);
  if (where.cloud) return false;
  const engine = localSttEngines.find((e) => e.id === where.engine);
  return engine !== undefined && !supportsLanguage(engine, home);
}

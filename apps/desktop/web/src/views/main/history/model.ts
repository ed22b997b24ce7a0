// The history's figures: word counts, the last 14 days with their bars, grouping by day, day labels and the
// session detail's figures and exports.
import type { DayStats } from "../../../bridge/records";
import { languageNames } from "../../../catalogue/catalogues";
import { dateLocale, t } from "../../../i18n";
import { dayKey } from "../overview/model";

export function wordCount(text: string): number {
  const s = text.trim();
  if (!s) return 0;
  let words = 0;
  let running = false;
  for (const ch of s) {
    const cp = ch.codePointAt(0) as number;
    if ((cp >= 0x3000 && cp <= 0x9fff) || (cp >= 0xac00 && cp <= 0xd7af)) {
      if (running) words++;
      running = false;
      words++;
    } else if (/\s/u.test(ch)) {
      if (running) words++;
      running = false;
    } else running = true;
  }
  return running ? words + 1 : words;
}

export interface Day {
  key: string;
  midnight: number;
}

export function midnightOf(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// The last 14 days, oldest first, today last.
export function lastDays(now: number): Day[] {
  const d = new Date(now);
  return Array.from({ length: 14 }, (_, i) => {
    const midnight = new Date(d.getFullYear(), d.getMonth(), d.getDate() - (13 - i)).getTime();
    return { key: dayKey(midnight), midnight };
  });
}

export function dictationValues(days: readonly Day[], stats: Record<string, DayStats> | null): number[] {
  return days.map((d) => {
    const v = stats?.[d.key]?.dictationChars;
    return typeof v === "number" && Number.isFinite(v) ? v : 0;
  });
}

export function interpretMinutes(days: readonly Day[], sessions: ReadonlyArray<Record<string, unknown>>): number[] {
  const perDay = new Map<string, number>();
  for (const s of sessions) {
    const at = Number(s.startedAt);
    const ms = Number(s.durationMs);
    if (!Number.isFinite(at) || !Number.isFinite(ms)) continue;
    const key = dayKey(at);
    perDay.set(key, (perDay.get(key) ?? 0) + ms);
  }
  return days.map((d) => (perDay.get(d.key) ?? 0) / 60_000);
}

// Whole hours and the remaining minutes of a total rounded to whole minutes.
export function hoursMinutes(minutes: readonly number[]): { hours: number; minutes: number } {
  const total = Math.round(minutes.reduce((a, b) => a + b, 0));
  return { hours: Math.floor(total / 60), minutes: total % 60 };
}

// Bar heights: 88 × value / largest, at least 4 px (12 px for today, the last).
export function barHeights(values: readonly number[]): number[] {
  const max = Math.max(0, ...values);
  return values.map((v, i) => {
    const floor = i === values.length - 1 ? 12 : 4;
    return max > 0 ? Math.max(floor, (88 * v) / max) : floor;
  });
}

export function monthDay(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getMonth() + 1).padStart(2, "0")}·${String(d.getDate()).padStart(2, "0")}`;
}

export interface Group<T> {
  key: string;
  at: number;
  items: T[];
}

export function groupByDay<T>(items: readonly T[], timeOf: (item: T) => number): Group<T>[] {
  const groups: Group<T>[] = [];
  for (const item of items) {
    const at = timeOf(item);
    const key = dayKey(at);
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.items.push(item);
    else groups.push({ key, at, items: [item] });
  }
  return groups;
}

// One formatter per locale and form: building one is far dearer than using it, and a list labels many days.
const shortDateFormats = new Map<string, Intl.DateTimeFormat>();

function shortDate(ms: number, now: number): string {
  const sameYear = new Date(ms).getFullYear() === new Date(now).getFullYear();
  const locale = dateLocale();
  const key = `${locale}\u0000${sameYear ? "" : "y"}`;
  let format = shortDateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, sameYear ? { month: "short", day: "numeric" } : { month: "short", day: "numeric", year: "numeric" });
    shortDateFormats.set(key, format);
  }
  return format.format(new Date(ms));
}

export function dayLabel(ms: number, now: number): string {
  const days = Math.round((midnightOf(now) - midnightOf(ms)) / 86_400_000);
  if (days === 0) return t("Today");
  if (days === 1) return t("Yesterday");
  return shortDate(ms, now);
}

export function hhmm(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

// A session's start as the Markdown heading and an untitled detail show it.
export function sessionStart(ms: number, now: number): string {
  if (dayKey(ms) === dayKey(now)) return `${t("Today")} ${hhmm(ms)}`;
  return `${shortDate(ms, now)} ${hhmm(ms)}`;
}

// The pair's tooltip: "EN", a language's name or its code in capitals, joined by an arrow.
export function pairTitle(pair: unknown): string {
  if (typeof pair !== "string") return "";
  const parts = pair.split("-");
  if (parts.length !== 2 || !parts[0] || !parts[1]) return "";
  const name = (code: string) => (code === "en" ? "EN" : Object.prototype.hasOwnProperty.call(languageNames, code) ? (languageNames[code] as string) : code.toUpperCase());
  return `${name(parts[0])} → ${name(parts[1])}`;
}

export interface Segment {
  id?: unknown;
  source?: unknown;
  translated?: unknown;
  startedAt?: unknown;
  side?: unknown;
}

export interface Session {
  id: string;
  startedAt?: unknown;
  endedAt?: unknown;
  title?: unknown;
  summary?: unknown;
  tags?: unknown;
  segments?: unknown;
  [field: string]: unknown;
}

export function segmentsOf(s: Session): Segment[] {
  return Array.isArray(s.segments) ? (s.segments as Segment[]) : [];
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function durationMs(s: Session): number {
  const end = num(s.endedAt);
  if (end !== 0) return Math.max(0, end - num(s.startedAt));
  const segs = segmentsOf(s);
  if (segs.length > 0) return Math.max(0, num(segs[segs.length - 1]!.startedAt) - num(segs[0]!.startedAt));
  return 0;
}

export function durationText(ms: number): string {
  const total = Math.floor(ms / 1000);
  const m = Math.floor(total / 60);
  return m >= 1 ? `${m}m ${total % 60}s` : `${total}s`;
}

export function speakers(s: Session): number {
  return new Set(segmentsOf(s).map((g) => (g.side === undefined || g.side === null ? "a" : String(g.side)))).size;
}

export function segmentTime(seg: Segment, s: Session): string {
  const secs = Math.floor(Math.max(0, num(seg.startedAt) - num(s.startedAt)) / 1000);
  return `${String(Math.floor(secs / 60)).padStart(2, "0")}:${String(secs % 60).padStart(2, "0")}`;
}

// Whether a translation is shown (and copied) under its source.
export function showsTranslation(seg: Segment): boolean {
  const tr = str(seg.translated);
  return tr !== "" && tr.trim() !== str(seg.source).trim();
}

export function copyTextOf(s: Session): string {
  return segmentsOf(s)
    .map((g) => (showsTranslation(g) ? `${str(g.source)}\n${str(g.translated)}` : str(g.source)))
    .join("\n\n");
}

export interface ExportFile {
  name: string;
  type: string;
  content: string;
  notice: string;
}

export function exportBilingual(s: Session): ExportFile {
  const content = segmentsOf(s)
    .map((g) => `${str(g.source)}\n${str(g.translated)}`)
    .join("\n\n");
  return { name: `translate-${s.id}.txt`, type: "text/plain", content, notice: "Exported bilingual" };
}

export function exportTranslated(s: Session): ExportFile {
  return { name: `translate-${s.id}-translated.txt`, type: "text/plain", content: segmentsOf(s).map((g) => str(g.translated)).join("\n"), notice: "Exported translated" };
}

export function exportMarkdown(s: Session, now: number): ExportFile {
  const lines = [`# Translate Session — ${sessionStart(num(s.startedAt), now)}`, ""];
  segmentsOf(s).forEach((g, i) => lines.push(`### ${i + 1}.`, `- **${str(g.source)}**`, `  ${str(g.translated)}`, ""));
  return { name: `translate-${s.id}.md`, type: "text/markdown", content: lines.join("\n"), notice: "Exported .md" };
}

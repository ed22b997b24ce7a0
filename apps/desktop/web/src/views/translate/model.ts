// The translation window's rows and what is derived from them (pure): the merge of one update, the clocks,
// the text spans of a live row, the progressive reveal of a source, and the copies and exports.
//
// The view keeps every row of the session for its copies, exports and counts; only the newest
// `SHOWN_ROWS` are drawn.
import { errorText, t } from "../../i18n";
import { commonLetterCount, indexAfterLetters, letterCount, splitLiveText } from "../../livetext";
import type { ExportFile } from "../main/history/model";

export const SHOWN_ROWS = 200;

export interface Row {
  id: number;
  source: string;
  translated: string;
  isFinal: boolean;
  side: string;
  committedSource: string;
  committedTranslated: string;
  noTranslation: boolean;
  prevSource: string;
  prevTranslated: string;
}

// An update as the view accepts it; anything else is left aside whole.
export interface Update {
  id: number;
  source: string;
  translated: string;
  status: "partial-source" | "partial" | "final" | "discarded";
  committedSource: string;
  committedTranslated: string;
  side: string;
  engine: string;
  noTranslation: boolean;
}

const STATUSES: ReadonlySet<string> = new Set(["partial-source", "partial", "final", "discarded"]);

function optionalString(v: unknown): string | null {
  return v === undefined || v === null ? "" : typeof v === "string" ? v : null;
}

// The payload of `voxquill://translate-update` as an update, or null when its id, texts or status are
// missing or of another kind, or its status is not one of the four.
export function readUpdate(payload: unknown): Update | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== "number" || !Number.isSafeInteger(p.id) || p.id < 0) return null;
  if (typeof p.source !== "string" || typeof p.translated !== "string") return null;
  if (typeof p.status !== "string" || !STATUSES.has(p.status)) return null;
  const committedSource = optionalString(p.committedSource);
  const committedTranslated = optionalString(p.committedTranslated);
  const side = optionalString(p.side);
  const engine = optionalString(p.engine);
  if (committedSource === null || committedTranslated === null || side === null || engine === null) return null;
  if (p.noTranslation !== undefined && p.noTranslation !== null && typeof p.noTranslation !== "boolean") return null;
  return {
    id: p.id,
    source: p.source,
    translated: p.translated,
    status: p.status as Update["status"],
    committedSource,
    committedTranslated,
    side,
    engine,
    noTranslation: p.noTranslation === true,
  };
}

export interface Transcript {
  // Every row of the session, by id ascending.
  rows: readonly Row[];
  // Row id to the session second at which the row first appeared.
  segStarts: ReadonlyMap<number, number>;
  errorCode: string;
}

export const EMPTY: Transcript = { rows: [], segStarts: new Map(), errorCode: "" };

function hasTranslation(u: { translated: string; committedTranslated: string }): boolean {
  return u.translated !== "" || u.committedTranslated !== "";
}

// One update merged in arrival order; `elapsed` is the session second the header shows.
export function merge(state: Transcript, u: Update, elapsed: number): Transcript {
  const at = state.rows.findIndex((r) => r.id === u.id);
  const r = at >= 0 ? (state.rows[at] as Row) : null;
  if (u.status === "discarded") {
    if (!r) return state;
    const segStarts = new Map(state.segStarts);
    segStarts.delete(u.id);
    return { ...state, rows: state.rows.filter((x) => x.id !== u.id), segStarts };
  }
  let errorCode = state.errorCode;
  if (errorCode === "translationSpeechFailed" && u.source !== "") errorCode = "";
  else if (errorCode === "translationFailed" && hasTranslation(u) && u.engine !== "") errorCode = "";
  const withError = errorCode === state.errorCode ? state : { ...state, errorCode };
  const final = u.status === "final";
  if (r && r.isFinal && !final) return withError;
  if (!r && u.source === "" && !hasTranslation(u)) return withError;

  const source = u.source !== "" ? u.source : (r?.source ?? "");
  let translated = u.translated !== "" ? u.translated : (r?.translated ?? "");
  if (!final && r && r.translated !== "" && u.translated !== "" && u.translated.length < 0.7 * r.translated.length) {
    translated = r.translated;
  }
  const row: Row = {
    id: u.id,
    source,
    translated,
    isFinal: final,
    side: u.side !== "" ? u.side : (r?.side ?? "a"),
    committedSource: u.committedSource !== "" ? u.committedSource : (r?.committedSource ?? ""),
    committedTranslated: u.committedTranslated !== "" ? u.committedTranslated : (r?.committedTranslated ?? ""),
    noTranslation: u.source !== "" ? u.noTranslation : (r?.noTranslation ?? false),
    prevSource: r ? (source === r.source ? r.prevSource : r.source) : "",
    prevTranslated: r ? (translated === r.translated ? r.prevTranslated : r.translated) : "",
  };
  if (r) {
    const rows = state.rows.slice();
    rows[at] = row;
    return { ...withError, rows };
  }
  const rows = [...state.rows, row].sort((a, b) => a.id - b.id);
  const segStarts = new Map(state.segStarts);
  segStarts.set(u.id, elapsed);
  return { rows, segStarts, errorCode };
}

// The rows drawn: the newest `SHOWN_ROWS` of the session.
export function shownRows(rows: readonly Row[]): readonly Row[] {
  return rows.length > SHOWN_ROWS ? rows.slice(rows.length - SHOWN_ROWS) : rows;
}

export function editRow(state: Transcript, id: number, translated: string): Transcript {
  return { ...state, rows: state.rows.map((r) => (r.id === id ? { ...r, translated, prevTranslated: r.translated } : r)) };
}

export function deleteRow(state: Transcript, id: number): Transcript {
  const segStarts = new Map(state.segStarts);
  segStarts.delete(id);
  return { ...state, rows: state.rows.filter((r) => r.id !== id), segStarts };
}

// The shown error text: the view's own copy failure, else the shared message of the code.
export function errorMessage(code: string): string {
  return code === "copyFailed" ? t("Copy failed") : errorText(code, "translationFailed");
}

const two = (n: number) => String(n).padStart(2, "0");

// The header clock: m:ss, from one hour on h:mm:ss.
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

// A row's time: two-digit minutes (counting on past 59) and seconds.
export function rowTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export interface Spans {
  dry: string;
  set: string;
  wet: string;
}

// The spans of a source or a translation: a settled text whole and dry; a text whose letters do not (yet)
// begin with those of its committed prefix as the prefix alone; else the live split.
export function textSpans(text: string, previous: string, committed: string, settled: boolean): Spans {
  if (settled) return { dry: text, set: "", wet: "" };
  let count = 0;
  if (committed !== "") {
    const need = letterCount(committed);
    if (commonLetterCount(text, committed) < need) return { dry: committed, set: "", wet: "" };
    count = need;
  }
  return splitLiveText(previous, text, count);
}

// The texts a row's copies and exports carry: what it shows (a committed prefix while nothing else came).
function sourceOf(r: Row): string {
  return r.source !== "" ? r.source : r.committedSource;
}
function translationOf(r: Row): string {
  return r.translated !== "" ? r.translated : r.committedTranslated;
}

export function rowCopy(r: Row): string {
  return `${sourceOf(r)}\n${translationOf(r)}`;
}

export function bilingualText(rows: readonly Row[]): string {
  return rows.map(rowCopy).join("\n\n");
}

export function translatedText(rows: readonly Row[]): string {
  return rows.map(translationOf).join("\n");
}

// The current UTC time in ISO 8601 form, for the heading and the file names.
function iso(now: number): string {
  return new Date(now).toISOString();
}

export function markdown(rows: readonly Row[], now: number): string {
  const lines = [`# Translate Session — ${iso(now).slice(0, 16).replace("T", " ")}`, ""];
  rows.forEach((r, i) => {
    lines.push(`### ${i + 1}. ${r.side === "a" ? "A" : "B"}`, `- **${sourceOf(r)}**`, `  ${translationOf(r)}`, "");
  });
  return lines.join("\n");
}

function fileStamp(now: number): string {
  return iso(now).replace(/[:.]/g, "-").slice(0, 16);
}

export function markdownFile(rows: readonly Row[], now: number): ExportFile {
  return { name: `translate-${fileStamp(now)}.md`, type: "text/markdown", content: markdown(rows, now), notice: "" };
}

export function textFile(rows: readonly Row[], now: number): ExportFile {
  return { name: `translate-${fileStamp(now)}.txt`, type: "text/plain", content: bilingualText(rows), notice: "" };
}

// The count the summary card shows: the final rows, or every row when none is final.
export function lineCount(rows: readonly Row[]): number {
  const finals = rows.filter((r) => r.isFinal).length;
  return finals > 0 ? finals : rows.length;
}

// Progressive reveal of a live source: where the shown text starts, and one frame's step towards the
// target (`dt` the milliseconds since the last frame).
export function revealStart(target: string, committed: string): string {
  return committed !== "" && target.startsWith(committed) ? committed : "";
}

function cutAt(s: string, n: number): string {
  let end = Math.min(s.length, n);
  const c = s.charCodeAt(end - 1);
  if (end < s.length && c >= 0xd800 && c <= 0xdbff) end++;
  return s.slice(0, end);
}

export function revealStep(shown: string, target: string, committed: string, dt: number): string {
  let next = shown;
  const floor = revealStart(target, committed);
  if (next.length < floor.length && floor.startsWith(next)) next = floor;
  if (!target.startsWith(next)) {
    const letters = letterCount(next);
    next = commonLetterCount(target, next) >= letters ? target.slice(0, indexAfterLetters(target, letters)) : target;
  }
  if (next.length < target.length) {
    const hidden = target.length - next.length;
    const rate = Math.min(260, 45 + 14 * hidden);
    const grow = Math.max(1, Math.round((Math.min(dt, 100) / 1000) * rate));
    next = cutAt(target, next.length + grow);
  }
  return next;
}

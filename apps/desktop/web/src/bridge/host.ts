// The object the desktop frame puts on the page before any script runs (or the page's own preview stand-in when
// it runs in a plain browser). Only `invoke` and `listen` are used by the views; `platform` describes the
// machine's keys.
export type KeyNameTable = Readonly<Record<string, string>>;

export interface PlatformRecord {
  version: string;
  fnKey: { compact: string; long: string };
  // The names the machine's keyboards print for the key tokens, per interface language (Fn among them); a
  // token without a row reads as written. Present on Linux; without it the keys show as macOS symbols.
  keyNames?: { en: KeyNameTable; zh: KeyNameTable };
  // The build's support address for "Report an issue"; empty or absent when the build names none.
  supportAddress?: string;
}

export interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  platform?: PlatformRecord;
  preview?: boolean;
}

declare global {
  interface Window {
    __voxquill?: HostBridge;
  }
}

// What a page without a platform record (a plain browser, a test) shows for the Fn token.
export const DEFAULT_PLATFORM: PlatformRecord = { version: "", fnKey: { compact: "fn", long: "Fn" } };

export function host(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__voxquill;
}

export function platformRecord(): PlatformRecord {
  const p = host()?.platform;
  if (!p || typeof p !== "object" || !p.fnKey) return DEFAULT_PLATFORM;
  const compact = typeof p.fnKey.compact === "string" && p.fnKey.compact ? p.fnKey.compact : "fn";
  const long = typeof p.fnKey.long === "string" && p.fnKey.long ? p.fnKey.long : "Fn";
  const supportAddress = typeof p.supportAddress === "string" ? p.supportAddress.trim() : "";
  const record: PlatformRecord = { version: typeof p.version === "string" ? p.version : "", fnKey: { compact, long }, supportAddress };
  const en = nameTable(p.keyNames?.en);
  const zh = nameTable(p.keyNames?.zh);
  if (en && zh) record.keyNames = { en, zh };
  return record;
}

// A table of text values only; anything else counts as no table.
function nameTable(v: unknown): KeyNameTable | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const out: Record<string, string> = {};
  for (const [k, name] of Object.entries(v as Record<string, unknown>)) {
    if (typeof name !== "string" || !name) return null;
    out[k] = name;
  }
  return out;
}

// The onboarding's rules without the screen: which steps show, which model set, engine and text model the
// machine gets, how the preparation reports failures, sizes and progress, the practice's state and the
// read step's comparison of the raw and the polished text.
import type { PermissionsStatus } from "../../../bridge/records";
import { localSttEngines, localTextModels } from "../../../catalogue/catalogues";

export type StepKey = "welcome" | "models" | "permissions" | "shortcuts" | "try" | "read" | "done";

export const STEP_LABELS: Readonly<Record<StepKey, string>> = {
  welcome: "Welcome",
  models: "Choose models",
  permissions: "Two permissions",
  shortcuts: "Shortcuts",
  try: "Say something",
  read: "Read a paragraph",
  done: "Done",
};

export interface ModelSetInfo {
  id: string;
  stt: string;
  llm: string | null;
  locked: boolean;
}

export interface Specs {
  totalRamGb: number;
  systemLanguage: string;
  recommendedSttChain: string[];
  recommendedLlm: string | null;
  modelSets: ModelSetInfo[];
  recommendedSet: string | null;
}

export const SET_TEXTS: Readonly<Record<string, { name: string; description: string }>> = {
  compact: { name: "Compact", description: "Fastest and lightest. For tight memory or a quick start." },
  balanced: { name: "Balanced", description: "Accurate dictation, solid polish. The everyday pick." },
  best: { name: "Best quality", description: "The finest polish. Uses the most memory." },
};

function str(v: unknown): string | null {
  return typeof v === "string" && v ? v : null;
}

// The hardware answer as the view reads it; fields of the wrong type read as missing.
export function readSpecs(raw: unknown): Specs | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const sets = Array.isArray(r.modelSets) ? r.modelSets : [];
  return {
    totalRamGb: typeof r.totalRamGb === "number" && Number.isFinite(r.totalRamGb) ? r.totalRamGb : 0,
    systemLanguage: str(r.systemLanguage) ?? "en",
    recommendedSttChain: Array.isArray(r.recommendedSttChain) ? r.recommendedSttChain.filter((x): x is string => typeof x === "string") : [],
    recommendedLlm: str(r.recommendedLlm),
    modelSets: sets.flatMap((s: unknown) => {
      if (!s || typeof s !== "object") return [];
      const o = s as Record<string, unknown>;
      const id = str(o.id);
      const stt = str(o.stt);
      return id && stt ? [{ id, stt, llm: str(o.llm), locked: o.locked === true }] : [];
    }),
    recommendedSet: str(r.recommendedSet),
  };
}

// The set in effect: the pick if it is an unlocked set, else the recommended one if unlocked, else the first
// unlocked set.
export function chosenSet(specs: Specs | null, picked: string | null): ModelSetInfo | null {
  if (!specs) return null;
  const open = (id: string | null) => specs.modelSets.find((s) => s.id === id && !s.locked) ?? null;
  return open(picked) ?? open(specs.recommendedSet) ?? specs.modelSets.find((s) => !s.locked) ?? null;
}

const knownEngine = (id: string) => localSttEngines.some((e) => e.id === id);

export function engineChain(specs: Specs | null, set: ModelSetInfo | null, fallback: string | undefined): string[] {
  let chain = (specs?.recommendedSttChain ?? []).filter(knownEngine);
  if (set) chain = [set.stt, ...chain.filter((id) => id !== set.stt)];
  chain = chain.filter(knownEngine);
  return chain.length > 0 ? chain : fallback ? [fallback] : [];
}

export function textModelOf(specs: Specs | null, set: ModelSetInfo | null): string | null {
  return set?.llm ?? specs?.recommendedLlm ?? null;
}

export function visibleSteps(specs: Specs | null, rewriteLevel: unknown, textModel: string | null): StepKey[] {
  const steps: StepKey[] = ["welcome"];
  if (specs && specs.modelSets.length > 0) steps.push("models");
  steps.push("permissions", "shortcuts", "try");
  if (rewriteLevel !== "raw" && textModel) steps.push("read");
  steps.push("done");
  return steps;
}

// The set that an arrow key moves to from `from`: the next (or previous) unlocked set, wrapping around.
export function arrowTarget(sets: readonly ModelSetInfo[], from: string | null, forward: boolean): string | null {
  const n = sets.length;
  if (n === 0) return null;
  const start = Math.max(0, sets.findIndex((s) => s.id === from));
  for (let k = 1; k <= n; k++) {
    const s = sets[(start + (forward ? k : n - k)) % n] as ModelSetInfo;
    if (!s.locked) return s.id;
  }
  return null;
}

// Sizes: "940 MB" and "1.2 GB" read as megabytes (1000 MB to the GB); anything else reads 0.
export function sizeToMb(text: string | undefined): number {
  const m = /([0-9]+(?:\.[0-9]+)?)\s*(MB|GB)/i.exec(text ?? "");
  if (!m) return 0;
  const n = Number(m[1]);
  return (m[2] as string).toUpperCase() === "GB" ? n * 1000 : n;
}

export function formatMb(mb: number): string {
  if (mb < 1000) return `${Math.round(mb / 10) * 10} MB`;
  return `${(Math.round(mb / 100) / 10).toFixed(1)} GB`;
}

export const engineSize = (id: string | null | undefined) => localSttEngines.find((e) => e.id === id)?.size;
export const textModelSize = (id: string | null | undefined) => localTextModels.find((m) => m.id === id)?.size;

export function setDownloadSize(set: ModelSetInfo): string {
  return formatMb(sizeToMb(engineSize(set.stt)) + sizeToMb(textModelSize(set.llm)));
}

export type FailureKind = "network" | "server" | "interrupted" | "load" | "disk" | "other";
export interface Failure {
  kind: FailureKind;
  missingBytes?: number;
}

// The failure a rejected download or load carries.
export function failureOf(err: unknown): Failure {
  const kind = err && typeof err === "object" ? (err as Record<string, unknown>).kind : undefined;
  if (kind === "network" || kind === "server" || kind === "interrupted" || kind === "load") return { kind };
  if (kind === "disk") {
    const b = (err as Record<string, unknown>).missingBytes;
    return typeof b === "number" && Number.isFinite(b) && b > 0 ? { kind, missingBytes: b } : { kind };
  }
  return { kind: "other" };
}

const REASONS: Readonly<Record<string, string>> = {
  interrupted: "the transfer was interrupted",
  server: "the server could not provide the model",
  load: "the model could not be loaded",
  other: "the model could not be prepared",
};

// The English text and its values; `modelSize` is the failed model's catalogue size text.
export function failureText(f: Failure, modelSize: string | undefined): { text: string; values: Record<string, string> } {
  if (f.kind === "network") return { text: "Can't reach the download server. Check your connection and try again.", values: {} };
  if (f.kind === "disk") {
    const size = f.missingBytes === undefined ? (modelSize ?? "") : formatMb(Math.max(10, Math.ceil(f.missingBytes / 10_000_000) * 10));
    return { text: "Not enough free space. Free up about {size} and try again.", values: { size } };
  }
  return { text: "Download failed: {reason}", values: { reason: REASONS[f.kind] as string } };
}

export function progressFraction(p: { downloaded?: unknown; total?: unknown; done?: unknown; phase?: unknown }): number {
  if (p.done === true || p.phase === "extract") return 1;
  const total = Number(p.total);
  const got = Number(p.downloaded);
  if (!Number.isFinite(total) || total <= 0 || !Number.isFinite(got)) return 0;
  return Math.min(1, Math.max(0, got / total));
}

export function percentage(specsIn: boolean, speech: { ready: boolean; fraction: number }, text: { ready: boolean; fraction: number } | null): number {
  if (!specsIn) return 0;
  const parts = [speech, ...(text ? [text] : [])].map((p) => (p.ready ? 1 : p.fraction));
  const mean = parts.reduce((a, b) => a + b, 0) / parts.length;
  return Math.min(100, Math.max(0, Math.round(mean * 100)));
}

// The practice's state; the first rule that matches wins.
export type PracticeState =
  | "checking"
  | "permission"
  | "success"
  | "failed"
  | "processing"
  | "holding"
  | "blocked"
  | "ready"
  | "waiting"
  | "listener"
  | "loading"
  | "downloading";

export interface PracticeFacts {
  focusPermissions: PermissionsStatus | null;
  result: boolean;
  field: string;
  failed: boolean;
  status: string;
  modelReady: boolean;
  held: boolean;
  helpAsked: boolean;
  pressSeen: boolean;
  liveFor: number;
  downloadsComplete: boolean;
  percentage: number;
}

export function practiceState(f: PracticeFacts): PracticeState {
  const p = f.focusPermissions;
  if (!p) return "checking";
  if (!p.accessibility) return "permission";
  if (f.result && f.field.trim() !== "") return "success";
  if (f.failed || f.status === "failed") return "failed";
  if (f.status === "processing" || f.status === "stopping") return "processing";
  if (f.status === "listening") return "holding";
  if (f.modelReady && f.held) return "holding";
  if (f.modelReady && p.eventTapActive && (f.helpAsked || (!f.pressSeen && f.liveFor >= 8000))) return "blocked";
  if (f.modelReady && p.eventTapActive && f.pressSeen) return "ready";
  if (f.modelReady && p.eventTapActive) return "waiting";
  if (f.modelReady) return "listener";
  if (f.downloadsComplete || f.percentage >= 100) return "loading";
  return "downloading";
}

export const isPreparing = (s: PracticeState) => s === "downloading" || s === "loading";

// The read step's comparison: tokens, a longest common subsequence, and the shaded spans of each side.
const TOKEN = /[A-Za-z0-9]+(?:['’-][A-Za-z0-9]+)*|\s+|[\s\S]/gu;

export function tokenize(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

export interface Span {
  text: string;
  changed: boolean;
}

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

function spansOf(tokens: readonly string[], marks: readonly boolean[]): Span[] {
  const runs: Span[] = [];
  tokens.forEach((tok, i) => {
    const last = runs[runs.length - 1];
    if (last && last.changed === marks[i]) last.text += tok;
    else runs.push({ text: tok, changed: marks[i] as boolean });
  });
  const pieces: Span[] = [];
  for (const run of runs) {
    if (!run.changed) pieces.push(run);
    else if (!LETTER_OR_DIGIT.test(run.text)) pieces.push({ text: run.text, changed: false });
    else {
      const m = /^(\s*)([\s\S]*?)(\s*)$/u.exec(run.text) as RegExpExecArray;
      if (m[1]) pieces.push({ text: m[1], changed: false });
      pieces.push({ text: m[2] as string, changed: true });
      if (m[3]) pieces.push({ text: m[3], changed: false });
    }
  }
  const merged: Span[] = [];
  for (const p of pieces) {
    const last = merged[merged.length - 1];
    if (last && last.changed === p.changed) last.text += p.text;
    else merged.push({ ...p });
  }
  return merged;
}

export function diffSpans(raw: string, polished: string): { raw: Span[]; polished: Span[] } {
  const a = tokenize(raw);
  const b = tokenize(polished);
  const plain = (text: string): Span[] => (text ? [{ text, changed: false }] : []);
  if (a.length * b.length > 1_000_000) return { raw: plain(raw), polished: plain(polished) };
  const w = b.length + 1;
  const table = new Uint16Array((a.length + 1) * w);
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--)
      table[i * w + j] = a[i] === b[j] ? Math.min(65535, (table[(i + 1) * w + j + 1] as number) + 1) : Math.max(table[(i + 1) * w + j] as number, table[i * w + j + 1] as number);
  const ma: boolean[] = [];
  const mb: boolean[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      ma.push(false);
      mb.push(false);
      i++;
      j++;
    } else if (j >= b.length || (i < a.length && (table[(i + 1) * w + j] as number) >= (table[i * w + j + 1] as number))) {
      ma.push(true);
      i++;
    } else {
      mb.push(true);
      j++;
    }
  }
  return { raw: spansOf(a, ma), polished: spansOf(b, mb) };
}

// The sample paragraphs: a speaker who corrects a time mid-sentence, with four terms each (the first the
// sample name, not ticked at first).
export interface Sample {
  text: string;
  terms: readonly string[];
  sample: string;
}

const SAMPLE_EN: Sample = {
  text: "Tell Maren Okafor the Voxquill review moves to three, no wait, four this afternoon. I will post the notes in Slack and keep Terminal open for questions.",
  terms: ["Maren Okafor", "Voxquill", "Slack", "Terminal"],
  sample: "Maren Okafor",
};

const SAMPLE_ZH: Sample = {
  text: "告诉林晓舟，Voxquill 的评审改到下午三点，不对，是四点，纪要我会发到 Slack，Terminal 也会一直开着答疑。",
  terms: ["林晓舟", "Voxquill", "Slack", "Terminal"],
  sample: "林晓舟",
};

export function sampleFor(home: string): Sample {
  return home === "zh" ? SAMPLE_ZH : SAMPLE_EN;
}

export type GlossaryCheck = "Right in both" | "Fixed by polish" | "Missed in both";

export function glossaryCheck(term: string, raw: string, polished: string): GlossaryCheck {
  const has = (text: string) => text.toLowerCase().includes(term.toLowerCase());
  if (!has(polished)) return "Missed in both";
  return has(raw) ? "Right in both" : "Fixed by polish";
}

// The level meter's six bar heights for one amplitude.
const BAR_WEIGHTS = [0.4, 0.75, 1, 0.55, 0.85, 0.45];
export function levelBars(p: number): number[] {
  const u = Math.min(1, Math.max(0, 1.5 * (Number.isFinite(p) ? p : 0)));
  return BAR_WEIGHTS.map((w) => 3 + 13 * u * w);
}

// The dictation page's rules apart from drawing: the glossary text and its two lists, the lexicon packs, the
// rewrite levels and the audio fields with their ranges.

export interface Rule {
  heard: string;
  written: string;
}

export interface Glossary {
  terms: string[];
  rules: Rule[];
}

const SEPARATORS = /[,，;；\n]/;

// Pieces at commas, semicolons (both widths) and newlines, trimmed, empty ones dropped. A piece whose first
// "=" or "＝" stands after at least one character, with something on its right, is a rule; the rest are terms.
export function parseGlossary(text: string): Glossary {
  const terms: string[] = [];
  const rules: Rule[] = [];
  for (const raw of String(text ?? "").split(SEPARATORS)) {
    const piece = raw.trim();
    if (!piece) continue;
    const at = piece.search(/[=＝]/);
    const written = at > 0 ? piece.slice(at + 1).trim() : "";
    if (at > 0 && written) rules.push({ heard: piece.slice(0, at).trim(), written });
    else terms.push(piece);
  }
  return { terms, rules };
}

// The terms on one first line joined by ", ", then one "heard=written" line per rule with both sides filled.
export function serializeGlossary(terms: readonly string[], rules: readonly Rule[]): string {
  const lines: string[] = [];
  if (terms.length > 0) lines.push(terms.join(", "));
  for (const r of rules) {
    const heard = r.heard.trim();
    const written = r.written.trim();
    if (heard && written) lines.push(`${heard}=${written}`);
  }
  return lines.join("\n");
}

// The glossary after adding what the field holds: new terms not yet listed, every new rule; null when the
// field gives nothing.
export function addToGlossary(current: Glossary, field: string): Glossary | null {
  const parsed = parseGlossary(field);
  if (parsed.terms.length === 0 && parsed.rules.length === 0) return null;
  const terms = [...current.terms];
  for (const term of parsed.terms) if (!terms.includes(term)) terms.push(term);
  return { terms, rules: [...current.rules, ...parsed.rules] };
}

// Only A to Z folded, as the learning store compares.
function foldAscii(s: string): string {
  return s.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

export function isAutoTerm(term: string, learned: ReadonlyArray<{ term: string }>): boolean {
  const folded = foldAscii(term);
  return learned.some((l) => foldAscii(l.term) === folded);
}

export type PackId = "zh" | "en";

export interface LexiconPack {
  id: PackId;
  name: string;
  short: string;
  sources: string;
  description: string;
}

export const lexiconPacks: readonly LexiconPack[] = [
  {
    id: "zh",
    name: "Chinese mainstream lexicon",
    short: "Chinese",
    sources: "jieba · CC-CEDICT · THUOCL",
    description: "Everyday and domain vocabulary with pinyin — fixes homophone garble like 番译→翻译",
  },
  {
    id: "en",
    name: "English lexicon",
    short: "English",
    sources: "FrequencyWords · cspell",
    description: "Common words and developer terms — fixes casing and near-miss spellings like claud→Claude",
  },
];

export function packOn(mode: unknown, id: PackId): boolean {
  return mode === "all" || mode === id;
}

export function combineLexiconMode(mode: unknown, id: PackId, on: boolean): "all" | "zh" | "en" | "off" {
  const zh = id === "zh" ? on : packOn(mode, "zh");
  const en = id === "en" ? on : packOn(mode, "en");
  return zh && en ? "all" : zh ? "zh" : en ? "en" : "off";
}

export function commonness(rank: number): "High" | "Medium" | "Low" {
  return rank >= 150 ? "High" : rank >= 96 ? "Medium" : "Low";
}

export type RewriteLevel = "raw" | "polish" | "organize";

export const ORGANIZE_SAMPLE = "Let’s meet Thursday. Agenda:\n1. Budget\n2. Schedule";

export const rewriteLevels: ReadonlyArray<{ level: RewriteLevel; name: string; hint: string; sample: string; tag?: string }> = [
  { level: "raw", name: "Raw", hint: "Drops fillers, adds punctuation; no model.", sample: "Let’s meet Wednesday, no, I mean Thursday. One, budget. Two, schedule." },
  { level: "polish", name: "Polish", tag: "Default", hint: "Fixes misheard words; “no, I mean X” keeps X.", sample: "Let’s meet Thursday. One, budget. Two, schedule." },
  { level: "organize", name: "Organize", hint: "Speech to prose; lists when you enumerate.", sample: ORGANIZE_SAMPLE },
];

// The level an arrow key moves to from `level`, wrapping around.
export function stepLevel(level: string, delta: 1 | -1): RewriteLevel {
  const i = rewriteLevels.findIndex((l) => l.level === level);
  const n = rewriteLevels.length;
  return (rewriteLevels[(((i < 0 ? 0 : i) + delta) % n + n) % n] as (typeof rewriteLevels)[number]).level;
}

export type AudioField = "silenceMs" | "voiceThreshold" | "minVoiceMs" | "maxUtteranceSecs";

export interface AudioRow {
  field: AudioField;
  label: string;
  hint: string;
  min: number;
  max: number;
  step: number;
  // The back end keeps this field as a whole number.
  integer: boolean;
}

export const audioRows: readonly AudioRow[] = [
  { field: "silenceMs", label: "Silence threshold", hint: "Wait this long after you stop talking (ms)", min: 200, max: 3000, step: 50, integer: true },
  { field: "voiceThreshold", label: "Voice threshold", hint: "How loud counts as speech; lower is touchier", min: 0.001, max: 0.05, step: 0.0005, integer: false },
  { field: "minVoiceMs", label: "Min voice duration", hint: "Shorter sounds count as noise (ms)", min: 60, max: 1000, step: 20, integer: true },
  { field: "maxUtteranceSecs", label: "Max recording duration", hint: "Cuts off after this many seconds", min: 4, max: 300, step: 5, integer: true },
];

// What "Reset" stores (not the back end's own defaults of 700, 0.002, 180 and 60).
export const AUDIO_RESET: Readonly<Record<AudioField, number>> = { silenceMs: 900, voiceThreshold: 0.003, minVoiceMs: 220, maxUtteranceSecs: 60 };

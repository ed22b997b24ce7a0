// The front end's fixed catalogues of pickable engines and models, languages and settings pages. Ids match
// the back end's lists exactly; labels, sizes, scores and language lists exist only here.
export interface LocalSttEngine {
  id: string;
  title: string;
  languages: string;
  codes: readonly string[] | "all";
  size: string;
  speed: number;
  quality: number;
  memory: string;
  streaming: boolean; // a display label ("Live as you speak") only; never picks a path
}

export const localSttEngines: readonly LocalSttEngine[] = [
  { id: "sensevoice", title: "SenseVoice", languages: "zh/en/ja/ko/yue", codes: ["zh", "en", "ja", "ko", "yue"], size: "230 MB", speed: 5, quality: 3, memory: "4GB+", streaming: false },
  { id: "qwen3asr", title: "Qwen3-ASR", languages: "30+ languages", codes: "all", size: "940 MB", speed: 4, quality: 5, memory: "8GB+", streaming: true },
  { id: "whisper", title: "Whisper Turbo", languages: "99+ languages", codes: "all", size: "1.0 GB", speed: 3, quality: 4, memory: "8GB+", streaming: false },
  { id: "funasr", title: "Fun-ASR Nano", languages: "zh/en/ja", codes: ["zh", "en", "ja"], size: "950 MB", speed: 3, quality: 4, memory: "8GB+", streaming: false },
  { id: "paraformer", title: "Paraformer", languages: "zh/en", codes: ["zh", "en"], size: "230 MB", speed: 5, quality: 4, memory: "4GB+", streaming: false },
  { id: "nemotron", title: "Nemotron 3.5", languages: "40+ languages", codes: "all", size: "451 MB", speed: 4, quality: 3, memory: "8GB+", streaming: true },
  {
    id: "parakeet",
    title: "Parakeet v3",
    languages: "en + 24 European",
    codes: ["en", "es", "fr", "de", "bg", "hr", "cs", "da", "nl", "et", "fi", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "sv", "ru", "uk"],
    size: "640 MB",
    speed: 5,
    quality: 4,
    memory: "8GB+",
    streaming: false,
  },
];

// Every on-device engine the back end dictates with: the catalogue's, and zipformer, the live-preview engine
// that no page offers but a stored custom record can still name.
export const onDeviceSttIds: readonly string[] = [...localSttEngines.map((e) => e.id), "zipformer"];

// Engines whose live preview needs a second, streaming engine, and the engines that can provide it (in the
// order the back end tries them).
export const slowLocalEngines: readonly string[] = ["qwen3asr", "whisper", "funasr", "parakeet"];
export const livePreviewEngines: readonly string[] = ["zipformer", "nemotron", "sensevoice", "paraformer"];

export interface LocalTextModel {
  id: string;
  title: string;
  size: string;
  speed: number;
  quality: number;
  memory: string;
  languages: string;
}

export const localTextModels: readonly LocalTextModel[] = [
  { id: "qwen3_06b", title: "Qwen3-0.6B", size: "400 MB", speed: 5, quality: 2, memory: "8GB+", languages: "zh/en" },
  { id: "qwen3_17b", title: "Qwen3-1.7B", size: "1.1 GB", speed: 3, quality: 4, memory: "8GB+", languages: "zh/en" },
  { id: "qwen35_08b", title: "Qwen3.5-0.8B", size: "510 MB", speed: 5, quality: 3, memory: "8GB+", languages: "zh/en" },
  { id: "qwen35_2b", title: "Qwen3.5-2B", size: "1.2 GB", speed: 4, quality: 4, memory: "16GB+", languages: "zh/en" },
  { id: "qwen35_4b", title: "Qwen3.5-4B", size: "2.6 GB", speed: 2, quality: 5, memory: "24GB+", languages: "zh/en/+" },
];

export type Vendor = "openai" | "groq";

export interface CloudSpeechModel {
  value: string;
  label: string;
  vendor: Vendor;
  modelName: string;
  speed: number;
  quality: number;
}

export const cloudSpeechModels: readonly CloudSpeechModel[] = [
  { value: "gpt-4o-mini-transcribe", label: "OpenAI · GPT-4o mini Transcribe", vendor: "openai", modelName: "GPT-4o mini Transcribe", speed: 4, quality: 4 },
  { value: "gpt-4o-transcribe", label: "OpenAI · GPT-4o Transcribe", vendor: "openai", modelName: "GPT-4o Transcribe", speed: 3, quality: 5 },
  { value: "whisper-large-v3-turbo", label: "Groq · Whisper Large v3 Turbo", vendor: "groq", modelName: "Whisper Large v3 Turbo", speed: 5, quality: 3 },
  { value: "whisper-large-v3", label: "Groq · Whisper Large v3", vendor: "groq", modelName: "Whisper Large v3", speed: 4, quality: 4 },
];

export const defaultCloudSpeechModel = "gpt-4o-mini-transcribe";

export interface CloudTextModel {
  value: string;
  label: string;
  vendor: Vendor;
  modelName: string;
  speed: number;
  quality: number;
  note: string | null;
}

export const cloudTextModels: readonly CloudTextModel[] = [
  { value: "groq:openai/gpt-oss-20b", label: "Groq · GPT-OSS 20B", vendor: "groq", modelName: "GPT-OSS 20B", speed: 5, quality: 3, note: "recommended speed" },
  { value: "groq:openai/gpt-oss-120b", label: "Groq · GPT-OSS 120B", vendor: "groq", modelName: "GPT-OSS 120B", speed: 3, quality: 4, note: "quality" },
  { value: "openai:gpt-4o-mini", label: "OpenAI · GPT-4o mini", vendor: "openai", modelName: "GPT-4o mini", speed: 5, quality: 3, note: null },
  { value: "openai:gpt-4o", label: "OpenAI · GPT-4o", vendor: "openai", modelName: "GPT-4o", speed: 4, quality: 4, note: null },
  { value: "openai:gpt-4.1-mini", label: "OpenAI · GPT-4.1 mini", vendor: "openai", modelName: "GPT-4.1 mini", speed: 4, quality: 4, note: null },
  { value: "openai:gpt-4.1", label: "OpenAI · GPT-4.1", vendor: "openai", modelName: "GPT-4.1", speed: 2, quality: 5, note: null },
];

// The model part of a cloud text id: after its first colon, or the whole id.
export function cloudModelPart(id: string): string {
  const at = id.indexOf(":");
  return at < 0 ? id : id.slice(at + 1);
}

export const customTextModelOptions: ReadonlyArray<{ value: string; label: string }> = [
  { value: "groq:openai/gpt-oss-20b", label: "Groq · GPT-OSS 20B · cloud" },
  { value: "groq:openai/gpt-oss-120b", label: "Groq · GPT-OSS 120B · cloud" },
  { value: "openai:gpt-4o-mini", label: "GPT-4o mini · cloud" },
  { value: "openai:gpt-4o", label: "GPT-4o · cloud" },
  { value: "openai:gpt-4.1-mini", label: "GPT-4.1 mini · cloud" },
  { value: "openai:gpt-4.1", label: "GPT-4.1 · cloud" },
  { value: "qwen3_06b", label: "Qwen3-0.6B · local" },
  { value: "qwen3_17b", label: "Qwen3-1.7B · local" },
  { value: "qwen35_08b", label: "Qwen3.5-0.8B · local" },
  { value: "qwen35_2b", label: "Qwen3.5-2B · local" },
  { value: "qwen35_4b", label: "Qwen3.5-4B · local" },
  { value: "off", label: "Off — rules only" },
];

export interface CloudProvider {
  id: Vendor;
  name: string;
  description: string;
  models: readonly string[];
}

export const cloudProviders: readonly CloudProvider[] = [
  { id: "openai", name: "OpenAI", description: "Speech + translation & polish, widest coverage", models: ["gpt-4o-transcribe", "Whisper large-v3", "GPT-4o", "GPT-4o mini"] },
  { id: "groq", name: "Groq", description: "Fast cloud speech recognition, translation & polish", models: ["GPT-OSS 20B", "GPT-OSS 120B"] },
];

export const cloudProviderHint = "Paste an API key to connect — it stays on this Mac, never uploaded.";

export const homeLanguages: ReadonlyArray<{ code: string; name: string }> = [
  { code: "zh", name: "中文" },
  { code: "en", name: "English" },
  { code: "ja", name: "日本語" },
  { code: "ko", name: "한국어" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "de", name: "Deutsch" },
  { code: "ru", name: "Русский" },
  { code: "pt", name: "Português" },
];

export function systemHomeLanguage(browserLanguage: string = typeof navigator !== "undefined" ? navigator.language : "en"): string {
  const primary = String(browserLanguage ?? "").split("-")[0]?.toLowerCase() ?? "";
  return homeLanguages.some((l) => l.code === primary) ? primary : "en";
}

export const languageNames: Readonly<Record<string, string>> = {
  zh: "中文",
  en: "English",
  ja: "日本語",
  ko: "한국어",
  es: "Español",
  fr: "Français",
  de: "Deutsch",
  it: "Italiano",
  pt: "Português",
  ru: "Русский",
  yue: "粤语",
  auto: "Auto",
};

export function languageName(code: string): string {
  return Object.prototype.hasOwnProperty.call(languageNames, code) ? (languageNames[code] as string) : code.toUpperCase();
}

// The live-translation pair is stored as "<other>-<home>": the language heard from the other side, then the
// user's own.
export interface LanguagePair {
  other: string;
  home: string;
}

export function splitLanguagePair(pair: string | null | undefined): LanguagePair {
  const parts = String(pair ?? "").split("-");
  return { other: parts[0] || "zh", home: parts[1] || "en" };
}

export function joinLanguagePair(p: LanguagePair): string {
  return `${p.other}-${p.home}`;
}

export const settingsSections: ReadonlyArray<{ key: string; label: string }> = [
  { key: "dictation", label: "Dictation" },
  { key: "translate", label: "Live Translate" },
  { key: "engine", label: "Models" },
  { key: "command", label: "Shortcuts" },
  { key: "general", label: "General" },
];

export function settingsSectionOrDefault(key: unknown): string {
  return settingsSections.some((s) => s.key === key) ? (key as string) : "dictation";
}

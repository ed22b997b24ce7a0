// Interface texts and languages. Views write every text in English; in Chinese the text is looked up in the
// Chinese table (the English text is the key), and a text without a row stays English. The language is shared
// by the four windows through local storage; each window applies a change another window stored.
import { platformRecord } from "../bridge/host";
import { FN_LABEL, LINUX_WORDING } from "./linux";
import { ZH } from "./zh";

export type Language = "en" | "zh";
export const STORAGE_KEY = "voxquill.locale";

let current: Language = "en";
let linuxWording = true;
const subscribers = new Set<() => void>();
let storageListener: ((e: StorageEvent) => void) | null = null;

export function isLanguage(v: unknown): v is Language {
  return v === "en" || v === "zh";
}

// The web view's own language: Chinese for any tag beginning with zh, in any letter case; else English.
export function systemLanguage(): Language {
  const tag = typeof navigator !== "undefined" ? String(navigator.language ?? "") : "";
  return tag.toLowerCase().startsWith("zh") ? "zh" : "en";
}

function readStored(): string | null {
  try {
    return window.localStorage.getItem(STORAGE_KEY);
  } catch {
    return null;
  }
}

export function currentLanguage(): Language {
  return current;
}

// Sets the page's language attribute; a different language becomes current and every subscriber runs once.
export function applyLanguage(lang: Language): void {
  document.documentElement.lang = lang === "zh" ? "zh-CN" : "en";
  if (lang === current) return;
  current = lang;
  for (const s of [...subscribers]) s();
}

export function setLanguage(lang: Language): void {
  applyLanguage(lang);
  try {
    if (readStored() !== lang) window.localStorage.setItem(STORAGE_KEY, lang);
  } catch {
    // Without storage the language still applies to this window.
  }
}

// The language a `uiLanguage` setting stands for: "en" or "zh" as they are, anything else the system's.
export function languageForSetting(uiLanguage: unknown): Language {
  return isLanguage(uiLanguage) ? uiLanguage : systemLanguage();
}

export function subscribe(callback: () => void): () => void {
  subscribers.add(callback);
  return () => {
    subscribers.delete(callback);
  };
}

// At a window's start: the stored language when it is "en" or "zh", else the system's, applied before the
// first view is drawn; then changes stored by other windows are applied (not stored again).
export function startLanguage(): void {
  const stored = readStored();
  applyLanguage(isLanguage(stored) ? stored : systemLanguage());
  if (!storageListener) {
    storageListener = (e: StorageEvent) => {
      if (e.key === STORAGE_KEY && isLanguage(e.newValue)) applyLanguage(e.newValue);
    };
    window.addEventListener("storage", storageListener);
  }
}

// Reads the stored language again and applies it when it differs (the notice card, before each card).
export function refreshFromStorage(): void {
  const stored = readStored();
  if (isLanguage(stored) && stored !== current) applyLanguage(stored);
}

export function stopLanguage(): void {
  if (storageListener) window.removeEventListener("storage", storageListener);
  storageListener = null;
  subscribers.clear();
  current = "en";
}

export function setLinuxWording(on: boolean): void {
  linuxWording = on;
}

// The text to show for an English text, in the current language.
const own = Object.prototype.hasOwnProperty;

export function t(text: string): string {
  const wording = linuxWording && own.call(LINUX_WORDING, text) ? LINUX_WORDING[text] : undefined;
  let shown: string;
  if (current === "zh") shown = wording ? wording.zh : own.call(ZH, text) ? (ZH[text] as string) : text;
  else shown = wording ? wording.en : text;
  return shown.includes(FN_LABEL) ? shown.split(FN_LABEL).join(platformRecord().fnKey.long) : shown;
}

export type Values = Readonly<Record<string, string | number>>;

// Replaces the first occurrence of each given placeholder; placeholders without a value stay as they are.
export function fill(text: string, values: Values): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    out = out.replace(`{${name}}`, () => String(value));
  }
  return out;
}

// Looks the text up, then fills it.
export function tf(text: string, values: Values): string {
  return fill(t(text), values);
}

// A count's text: the singular key for 1, the plural key otherwise, looked up and filled with {n}.
export function plural(n: number, one: string, other: string): string {
  return tf(n === 1 ? one : other, { n });
}

// Splits a looked-up text at "{key}" so a view can draw the key combination between the parts; null when
// the text holds no "{key}".
export function splitAtKey(text: string): [string, string] | null {
  const at = text.indexOf("{key}");
  return at < 0 ? null : [text.slice(0, at), text.slice(at + "{key}".length)];
}

export const ERROR_TEXTS: Readonly<Record<string, string>> = {
  speechModelNotInstalled: "The speech model isn't installed. Download it in Engine settings.",
  speechModelNotLoaded: "The speech model isn't loaded. Load it in Engine settings.",
  speechModelNotReady: "The speech model is not ready. Check Engine settings.",
  invalidCloudSpeechModel: "Choose a supported cloud speech model in Engine settings.",
  missingCloudSpeechKey: "Add an API key for the cloud speech model in Engine settings.",
  translationModelDisabled: "Choose a text model for translation in Engine settings.",
  invalidCloudTranslationModel: "Choose a supported cloud text model in Engine settings.",
  missingCloudTranslationKey: "Add an API key for the cloud text model in Engine settings.",
  systemAudioFallback:
    "Using the microphone for this session. To listen to system audio, allow VoxQuill in System Settings › Privacy & Security › Screen & System Audio Recording, then restart translation.",
  noMicrophone: "No microphone found. Choose an input in System Settings › Sound.",
  microphonePermissionOff: "Microphone access is off. Turn it on in System Settings › Privacy.",
  pasteCopied: "Couldn't paste — text copied. Press ⌘V.",
  pasteInHistory: "Couldn't paste or copy. Find the text in History.",
  recordingFailed: "Recording failed. Try again.",
  translationSpeechFailed: "Could not recognize speech. Check your connection or Engine settings.",
  translationFailed: "Translation failed. Check your connection or Engine settings.",
  unsupportedCloudProvider: "This cloud provider is not supported.",
  emptyCloudKey: "Enter an API key.",
  saveCloudKeyFailed: "Could not save the API key. Try again.",
  deleteCloudKeyFailed: "Could not remove the API key. Try again.",
};

export type FallbackCode = "saveCloudKeyFailed" | "deleteCloudKeyFailed" | "recordingFailed" | "translationFailed";

// The text for an error value the back end sent: a known code's sentence, else the fallback code's.
export function errorText(value: unknown, fallback: FallbackCode): string {
  const code = typeof value === "string" && Object.prototype.hasOwnProperty.call(ERROR_TEXTS, value) ? value : fallback;
  return t(ERROR_TEXTS[code] as string);
}

export function dateLocale(): string {
  return current === "zh" ? "zh-CN" : "en-US";
}

export function joinWords(words: readonly string[]): string {
  return words.join(current === "zh" ? "、" : ", ");
}

// The main window's working copy of the settings record: the front end's defaults and the normalisation of a
// loaded record. General, provider and translate are replaced only when the answer holds them; audio,
// shortcuts and output always, from whatever the answer holds.
import type { ShortcutSettings, UserSettings } from "../../bridge/records";
import { localSttEngines, localTextModels } from "../../catalogue/catalogues";
import { defaultShortcuts } from "../../shortcuts";

export type SectionName = "general" | "audio" | "shortcuts" | "output" | "provider" | "translate";
export const SECTION_NAMES: readonly SectionName[] = ["general", "audio", "shortcuts", "output", "provider", "translate"];

export type Sections = {
  general: Record<string, unknown> & { onboarded: boolean; uiLanguage: string; appearance: string };
  audio: Record<string, unknown>;
  shortcuts: ShortcutSettings;
  output: Record<string, unknown>;
  provider: UserSettings["provider"];
  translate: Record<string, unknown>;
};

type Obj = Record<string, unknown>;

function emptyGeometry(): Obj {
  return { x: null, y: null, width: null, height: null };
}

export function defaultSections(): Sections {
  return {
    general: {
      launchAtLogin: false,
      hideDockIcon: false,
      soundFeedback: true,
      uiLanguage: "system",
      appearance: "system",
      onboarded: false,
      retainDictationRecordings: false,
    },
    audio: { silenceMs: 900, voiceThreshold: 0.003, minVoiceMs: 220, maxUtteranceSecs: 60 },
    shortcuts: defaultShortcuts(),
    output: {
      autoCopyTranscript: false,
      restoreFocus: false,
      customVocabulary: "",
      lexiconMode: "all",
      rewriteLevel: "polish",
      learnFromEdits: true,
    },
    provider: {
      mode: "online",
      offlineSttEngine: "qwen3asr",
      offlineLlm: "qwen35_2b",
      sttProvider: "openai",
      customLlm: "openai:gpt-4o-mini",
      onlineTextModel: "groq:openai/gpt-oss-20b",
      sttLanguage: "auto",
    },
    translate: {
      mode: "online",
      languagePair: "zh-en",
      model: "gpt-4o-mini",
      translationProvider: "openai",
      sttProvider: "openai",
      typeOutput: false,
      skipSameLanguage: false,
      interpret: false,
      viewMode: "chat",
      chatGeometry: emptyGeometry(),
      captionGeometry: emptyGeometry(),
      windowX: null,
      windowY: null,
      windowWidth: null,
      windowHeight: null,
    },
  };
}

function isObj(v: unknown): v is Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
function oneOf(v: unknown, allowed: readonly string[], otherwise: string): string {
  return typeof v === "string" && allowed.includes(v) ? v : otherwise;
}
function nonEmpty(v: unknown, otherwise: string): string {
  return typeof v === "string" && v !== "" ? v : otherwise;
}
function present<T>(v: unknown, otherwise: T): T | unknown {
  return v === undefined || v === null ? otherwise : v;
}

const MODES = ["online", "offline", "custom"];
const LOCAL_STT = localSttEngines.map((e) => e.id);

function normaliseGeneral(g: Obj): Sections["general"] {
  return {
    ...g,
    launchAtLogin: Boolean(g.launchAtLogin),
    hideDockIcon: Boolean(g.hideDockIcon),
    soundFeedback: g.soundFeedback !== false,
    onboarded: Boolean(g.onboarded),
    retainDictationRecordings: Boolean(g.retainDictationRecordings),
    uiLanguage: oneOf(g.uiLanguage, ["en", "zh"], "system"),
    appearance: oneOf(g.appearance, ["light", "dark"], "system"),
  };
}

function normaliseOutput(o: Obj): Obj {
  return {
    ...o,
    autoCopyTranscript: Boolean(o.autoCopyTranscript),
    restoreFocus: Boolean(o.restoreFocus),
    customVocabulary: typeof o.customVocabulary === "string" ? o.customVocabulary : "",
    lexiconMode: oneOf(o.lexiconMode, ["all", "zh", "en", "off"], "all"),
    rewriteLevel: oneOf(o.rewriteLevel, ["raw", "polish", "organize"], "polish"),
    learnFromEdits: o.learnFromEdits !== false,
  };
}

function normaliseProvider(p: Obj, output: Obj): Sections["provider"] {
  const legacy = output.polishProvider;
  const legacyOk = legacy === "off" || (typeof legacy === "string" && localTextModels.some((m) => m.id === legacy));
  return {
    ...p,
    mode: oneOf(p.mode, MODES, "custom"),
    offlineSttEngine: oneOf(p.offlineSttEngine, LOCAL_STT, "qwen3asr"),
    offlineLlm: typeof p.offlineLlm === "string" ? p.offlineLlm : "qwen35_2b",
    sttLanguage: typeof p.sttLanguage === "string" ? p.sttLanguage : "auto",
    sttProvider: nonEmpty(p.sttProvider, "openai"),
    customLlm: nonEmpty(p.customLlm, legacyOk ? (legacy as string) : "openai:gpt-4o-mini"),
    onlineTextModel: nonEmpty(p.onlineTextModel, "groq:openai/gpt-oss-20b"),
    onlineSttModel: nonEmpty(p.onlineSttModel, "gpt-4o-mini-transcribe"),
  };
}

function normaliseTranslate(t: Obj): Obj {
  const out: Obj = {
    ...t,
    mode: oneOf(t.mode, MODES, "custom"),
    languagePair: nonEmpty(t.languagePair, "zh-en"),
    model: nonEmpty(t.model, "gpt-4o-mini"),
    translationProvider: nonEmpty(t.translationProvider, "openai"),
    sttProvider: oneOf(t.sttProvider, LOCAL_STT, "openai"),
    typeOutput: Boolean(t.typeOutput),
    skipSameLanguage: Boolean(t.skipSameLanguage),
    interpret: Boolean(t.interpret),
    viewMode: present(t.viewMode, "chat"),
    chatGeometry: present(t.chatGeometry, emptyGeometry()),
    captionGeometry: present(t.captionGeometry, emptyGeometry()),
  };
  for (const k of ["windowX", "windowY", "windowWidth", "windowHeight"]) out[k] = present(t[k], null);
  return out;
}

// The sections a loaded record gives, over the current copies for general, provider and translate.
export function normaliseSettings(answer: unknown, current: Sections = defaultSections()): Sections {
  const a: Obj = isObj(answer) ? answer : {};
  const output = isObj(a.output) ? a.output : {};
  return {
    general: isObj(a.general) ? normaliseGeneral(a.general) : current.general,
    audio: isObj(a.audio) ? { ...a.audio } : defaultSections().audio,
    shortcuts: isObj(a.shortcuts) ? (a.shortcuts as unknown as ShortcutSettings) : defaultShortcuts(),
    output: normaliseOutput(output),
    provider: isObj(a.provider) ? normaliseProvider(a.provider, output) : current.provider,
    translate: isObj(a.translate) ? normaliseTranslate(a.translate) : current.translate,
  };
}

// The record a save sends: every section.
export function wholeRecord(s: Sections): UserSettings {
  return {
    general: s.general,
    audio: s.audio,
    shortcuts: s.shortcuts,
    output: s.output,
    provider: s.provider,
    translate: s.translate,
  };
}

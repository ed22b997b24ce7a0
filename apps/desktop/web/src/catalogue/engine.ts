// Between the stored `provider` section and what the pages show: which speech engine and text model are in
// effect, where each runs, and how a pick is written back. Pure; every pick gives a new record.
import type { ProviderSettings, SystemSpecs } from "../bridge/records";
import { t } from "../i18n";
import {
  cloudSpeechModels,
  cloudTextModels,
  defaultCloudSpeechModel,
  localSttEngines,
  localTextModels,
  type Vendor,
} from "./catalogues";

export type EngineChoice = { where: "local"; id: string } | { where: "cloud"; id: string } | { where: "off" };

export interface EngineContext {
  localSttIds: readonly string[];
  localTextIds: readonly string[];
  vendorOf: (cloudSpeechModel: string) => Vendor;
  defaultCloudSpeechModel: string;
}

export function speechVendor(model: string): Vendor {
  return cloudSpeechModels.find((m) => m.value === model)?.vendor ?? "openai";
}

export function vendorName(vendor: string): string {
  return vendor === "openai" ? "OpenAI" : "Groq";
}

export const engineContext: EngineContext = {
  localSttIds: localSttEngines.map((e) => e.id),
  localTextIds: localTextModels.map((m) => m.id),
  vendorOf: speechVendor,
  defaultCloudSpeechModel,
};

function cloudSpeech(p: ProviderSettings, ctx: EngineContext): EngineChoice {
  return { where: "cloud", id: p.onlineSttModel || ctx.defaultCloudSpeechModel };
}

export function speechChoice(p: ProviderSettings, ctx: EngineContext = engineContext): EngineChoice {
  switch (p.mode) {
    case "custom":
      return p.sttProvider && ctx.localSttIds.includes(p.sttProvider) ? { where: "local", id: p.sttProvider } : cloudSpeech(p, ctx);
    case "offline":
      return { where: "local", id: p.offlineSttEngine ?? "" };
    default:
      return cloudSpeech(p, ctx);
  }
}

export function textChoice(p: ProviderSettings, ctx: EngineContext = engineContext): EngineChoice {
  switch (p.mode) {
    case "custom": {
      const id = p.customLlm ?? "";
      if (id === "off") return { where: "off" };
      return ctx.localTextIds.includes(id) ? { where: "local", id } : { where: "cloud", id };
    }
    case "offline":
      return { where: "local", id: p.offlineLlm ?? "" };
    default:
      return { where: "cloud", id: p.onlineTextModel ?? "" };
  }
}

function sttProviderFor(choice: EngineChoice, ctx: EngineContext): string {
  if (choice.where === "local") return choice.id;
  if (choice.where === "cloud") return ctx.vendorOf(choice.id);
  return "off";
}

export function applyEngineChoice(
  p: ProviderSettings,
  ctx: EngineContext = engineContext,
  speech?: EngineChoice,
  text?: EngineChoice,
): ProviderSettings {
  const s = speech ?? speechChoice(p, ctx);
  const x = text ?? textChoice(p, ctx);
  const out: ProviderSettings = { ...p };
  if (s.where === "local") out.offlineSttEngine = s.id;
  else if (s.where === "cloud") out.onlineSttModel = s.id;
  if (x.where === "local") out.offlineLlm = x.id;
  else if (x.where === "cloud") out.onlineTextModel = x.id;
  if (x.where !== "off" && s.where === x.where) {
    out.mode = s.where === "local" ? "offline" : "online";
  } else {
    out.mode = "custom";
    out.sttProvider = sttProviderFor(s, ctx);
    out.customLlm = x.where === "off" ? "off" : x.id;
  }
  return out;
}

export function freezeCustomCombo(p: ProviderSettings, ctx: EngineContext = engineContext): ProviderSettings {
  const s = speechChoice(p, ctx);
  const x = textChoice(p, ctx);
  return { ...p, mode: "custom", sttProvider: sttProviderFor(s, ctx), customLlm: x.where === "off" ? "off" : x.id };
}

export function sttEngineLabel(id: string): string {
  if (id === "openai") return "OpenAI";
  if (id === "groq") return "Groq";
  return localSttEngines.find((e) => e.id === id)?.title ?? id;
}

export function sttEngineOptionLabel(id: string): string {
  if (id === "openai") return "OpenAI · cloud";
  if (id === "groq") return "Groq · cloud";
  const e = localSttEngines.find((x) => x.id === id);
  return e ? `${e.title} · ${e.languages}` : id;
}

export function textModelTitle(id: string): string {
  return localTextModels.find((m) => m.id === id)?.title ?? id;
}

export function engineSummary(p: ProviderSettings): { stt: string; llm: string } {
  if (p.mode === "online") {
    const row = cloudTextModels.find((m) => m.value === p.onlineTextModel);
    const llm = row ? (row.note ? `${row.label} · ${t(row.note)}` : row.label) : (p.onlineTextModel ?? "");
    return { stt: p.onlineSttModel ?? defaultCloudSpeechModel, llm };
  }
  if (p.mode === "offline") {
    return { stt: sttEngineLabel(p.offlineSttEngine ?? ""), llm: textModelTitle(p.offlineLlm ?? "") };
  }
  // Custom (the only other mode a record reaches the pages with).
  const id = p.customLlm ?? "";
  const llm = id === "off" ? t("Off — rules only") : id.startsWith("openai:") ? id.slice("openai:".length) : textModelTitle(id);
  return { stt: sttEngineLabel(p.sttProvider ?? ""), llm };
}

export function engineModeLabel(mode: string): string {
  return mode === "online" ? "Cloud" : mode === "custom" ? "Custom" : "On this Mac";
}

export function accuracyLabel(speed: number, quality: number): "Most accurate" | "Accurate" | "Fast" | "Fastest" {
  const d = quality - speed;
  if (quality >= 5 && d >= 0) return "Most accurate";
  if (d >= 0) return "Accurate";
  if (d === -1) return "Fast";
  return "Fastest";
}

export function speedRank(speed: number, quality: number): number {
  return quality - speed;
}

export type LanguageSupport = { ok: true; kind: "all" } | { ok: true; kind: "codes"; codes: string[] } | { ok: false };

export function languageSupport(codes: readonly string[] | "all", home: string): LanguageSupport {
  if (codes === "all") return { ok: true, kind: "all" };
  if (!codes.includes(home)) return { ok: false };
  return { ok: true, kind: "codes", codes: home === "en" || !codes.includes("en") ? [home] : [home, "en"] };
}

export function supportsLanguage(engine: { codes: readonly string[] | "all" }, code: string): boolean {
  return engine.codes === "all" || engine.codes.includes(code);
}

export function sizeInGb(size: string): number {
  const m = /(\d+(?:\.\d+)?)\s*(MB|GB)/i.exec(size);
  if (!m) return 0;
  const n = Number(m[1]);
  return (m[2] as string).toUpperCase() === "GB" ? n : n / 1024;
}

export type FitTier = { tier: "fit"; rank: 0 } | { tier: "slow"; rank: 1 } | { tier: "toobig"; rank: 2 };

export function fitTier(specs: SystemSpecs | null | undefined, sizeGb: number): FitTier | null {
  if (!specs || !(specs.totalRamGb > 0) || !(sizeGb > 0)) return null;
  const r = (sizeGb * 1.5) / specs.totalRamGb;
  if (r > 0.7) return { tier: "toobig", rank: 2 };
  if (r > 0.4) return { tier: "slow", rank: 1 };
  return { tier: "fit", rank: 0 };
}

// The models page's rows: every candidate of a role (speech or text) with its texts, marks and state, the
// head rows of a card and the candidate list below them. Pure, over the page's state.
import type { ModelState, ProviderSettings, SystemSpecs } from "../../../../bridge/records";
import {
  cloudModelPart,
  cloudSpeechModels,
  cloudTextModels,
  defaultCloudSpeechModel,
  languageName,
  livePreviewEngines,
  localSttEngines,
  localTextModels,
  slowLocalEngines,
  type Vendor,
} from "../../../../catalogue/catalogues";
import { accuracyLabel, fitTier, languageSupport, sizeInGb, speechChoice, speedRank, textChoice, vendorName } from "../../../../catalogue/engine";
import { t, tf } from "../../../../i18n";
import type { MarkKind } from "../../../../widgets";

export type Role = "speech" | "text";

// A speech engine's state as the page keeps it: the back end's state, with the fraction while downloading.
export interface EngineState {
  state: string;
  progress?: number;
}

export interface PageModels {
  provider: ProviderSettings;
  home: string;
  specs: SystemSpecs | null;
  keys: Record<Vendor, boolean>;
  stt: Readonly<Record<string, EngineState>>;
  installedText: readonly string[];
  textProgress: Readonly<Record<string, number>>;
}

export interface ModelRowData {
  role: Role;
  where: "local" | "cloud";
  id: string;
  name: string;
  size: string | null;
  sizeGb: number;
  tag: string;
  rank: number;
  note: string;
  mainNote: string;
  idNote: string | null;
  vendor: Vendor | null;
  active: boolean;
  usable: boolean;
  installed: boolean;
  failed: boolean;
  progress: number | null;
}

const INSTALLED = new Set(["downloaded", "ready", "loading"]);

export function speechInstalled(state: EngineState | undefined): boolean {
  return !!state && INSTALLED.has(state.state);
}

// The state a `stt_engine_check` answer or a state event gives.
export function engineState(model: ModelState | null | undefined): EngineState | null {
  return model && typeof model.state === "string" ? { state: model.state } : null;
}

export const LIVE_PREVIEW_HINT = "Live preview needs a streaming engine · install Zipformer (200MB)";

function fitText(specs: SystemSpecs | null, size: string, memory: string): { text: string | null; tooBig: boolean } {
  const fit = fitTier(specs, sizeInGb(size));
  if (!fit || fit.tier === "fit") return { text: null, tooBig: false };
  if (fit.tier === "toobig") return { text: `${t("Won't fit")} · ${tf("needs {n}", { n: memory })}`, tooBig: true };
  const ram = specs && Number.isFinite(specs.totalRamGb) ? specs.totalRamGb : 0;
  return { text: tf("{n} will be slow", { n: `${ram} GB` }), tooBig: false };
}

function joinNotes(parts: ReadonlyArray<string | null | undefined>): string {
  return parts.filter((p): p is string => !!p).join(" · ");
}

function speechRows(m: PageModels): ModelRowData[] {
  const choice = speechChoice(m.provider);
  const previewInstalled = livePreviewEngines.some((id) => speechInstalled(m.stt[id]));
  const local = localSttEngines.map((e): ModelRowData => {
    const support = languageSupport(e.codes, m.home);
    const language = !support.ok
      ? tf("No {n} support", { n: languageName(m.home) })
      : tf("Works with {n}", { n: support.kind === "all" ? t(e.languages) : support.codes.map(languageName).join(" · ") });
    const fit = fitText(m.specs, e.size, e.memory);
    const note = joinNotes([language, e.streaming ? t("Live as you speak") : null, fit.text]);
    const state = m.stt[e.id];
    const hint = slowLocalEngines.includes(e.id) && !previewInstalled ? t(LIVE_PREVIEW_HINT) : null;
    return {
      role: "speech",
      where: "local",
      id: e.id,
      name: e.title,
      size: e.size,
      sizeGb: sizeInGb(e.size),
      tag: accuracyLabel(e.speed, e.quality),
      rank: speedRank(e.speed, e.quality),
      note,
      mainNote: joinNotes([note, hint]),
      idNote: null,
      vendor: null,
      active: choice.where === "local" && choice.id === e.id,
      usable: support.ok && !fit.tooBig,
      installed: speechInstalled(state),
      failed: state?.state === "error",
      progress: state?.state === "downloading" ? (state.progress ?? 0) : null,
    };
  });
  const cloud = cloudSpeechModels.map((c) => cloudRow("speech", c.value, c.modelName, c.vendor, c.speed, c.quality, choice.where === "cloud" && choice.id === c.value, m));
  return [...local, ...cloud];
}

function textLanguages(codes: string): string {
  return codes
    .split("/")
    .map((c) => (c === "+" ? t("and more") : languageName(c)))
    .join(" · ");
}

function textRows(m: PageModels): ModelRowData[] {
  const choice = textChoice(m.provider);
  const local = localTextModels.map((x): ModelRowData => {
    const fit = fitText(m.specs, x.size, x.memory);
    const progress = Object.prototype.hasOwnProperty.call(m.textProgress, x.id) ? (m.textProgress[x.id] as number) : null;
    return {
      role: "text",
      where: "local",
      id: x.id,
      name: x.title,
      size: x.size,
      sizeGb: sizeInGb(x.size),
      tag: accuracyLabel(x.speed, x.quality),
      rank: speedRank(x.speed, x.quality),
      note: joinNotes([textLanguages(x.languages), fit.text]),
      mainNote: joinNotes([t("Loaded only when rewriting"), fit.text]),
      idNote: null,
      vendor: null,
      active: choice.where === "local" && choice.id === x.id,
      usable: !fit.tooBig,
      installed: m.installedText.includes(x.id),
      failed: false,
      progress,
    };
  });
  const cloud = cloudTextModels.map((c) => cloudRow("text", c.value, c.modelName, c.vendor, c.speed, c.quality, choice.where === "cloud" && choice.id === c.value, m));
  return [...local, ...cloud];
}

function cloudRow(role: Role, id: string, name: string, vendor: Vendor, speed: number, quality: number, active: boolean, m: PageModels): ModelRowData {
  const note = `${vendorName(vendor)} · ${t("Metered per use")}`;
  return {
    role,
    where: "cloud",
    id,
    name,
    size: null,
    sizeGb: 0,
    tag: accuracyLabel(speed, quality),
    rank: speedRank(speed, quality),
    note,
    mainNote: note,
    idNote: cloudModelPart(id),
    vendor,
    active,
    usable: m.keys[vendor],
    installed: m.keys[vendor],
    failed: false,
    progress: null,
  };
}

export function modelRows(role: Role, m: PageModels): ModelRowData[] {
  return role === "speech" ? speechRows(m) : textRows(m);
}

export function rowMark(r: ModelRowData): { kind: Exclude<MarkKind, "blank">; title: string } {
  if (r.progress !== null) return { kind: "pool", title: t("Downloading") };
  if (r.failed) return { kind: "crack", title: t("Install failed") };
  if (r.active) return { kind: "solid", title: t("In use") };
  return { kind: "frame", title: r.name };
}

export interface CardRows {
  head: ModelRowData[];
  rest: ModelRowData[];
}

function byRankThenSize(a: ModelRowData, b: ModelRowData): number {
  return a.rank - b.rank || a.sizeGb - b.sizeGb;
}

// The head rows of a role's card (local head, other local rows downloading or failed, cloud head) and the
// remaining rows in the candidate list's order.
export function cardRows(role: Role, rows: readonly ModelRowData[], provider: ProviderSettings): CardRows {
  const local = rows.filter((r) => r.where === "local");
  const cloud = rows.filter((r) => r.where === "cloud");
  const rememberedLocal = role === "speech" ? provider.offlineSttEngine : provider.offlineLlm;
  const rememberedCloud = role === "speech" ? provider.onlineSttModel || defaultCloudSpeechModel : provider.onlineTextModel;
  const localHead = local.find((r) => r.active) ?? local.find((r) => r.id === rememberedLocal) ?? local[0];
  const cloudHead = cloud.find((r) => r.active) ?? cloud.find((r) => r.id === rememberedCloud) ?? cloud[0];
  const head: ModelRowData[] = [];
  if (localHead) head.push(localHead);
  for (const r of local) if (r !== localHead && (r.progress !== null || r.failed)) head.push(r);
  if (cloudHead) head.push(cloudHead);
  const rest = [
    ...local.filter((r) => !head.includes(r)).sort(byRankThenSize),
    ...cloud.filter((r) => !head.includes(r)).sort((a, b) => a.rank - b.rank),
  ];
  return { head, rest };
}

// The note a head row shows.
export function headNote(r: ModelRowData): string {
  if (r.where === "cloud") return r.mainNote;
  if (r.failed) return t("Install failed");
  if (r.progress !== null) return t("switches over when it lands");
  return r.mainNote;
}

// The footnote's size of the installed local models.
export function totalSizeText(gb: number): string {
  return gb >= 1 ? `${gb.toFixed(2)} GB` : `${Math.round(gb * 1024)} MB`;
}

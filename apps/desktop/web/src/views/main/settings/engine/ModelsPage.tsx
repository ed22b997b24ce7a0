// The models page: the speech engine and the text model in effect, on-device downloads and removals with
// their progress, and the cloud providers' API keys. It paints from the shared model cache, checks again,
// and follows the download and state events while it is shown.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { bridgeFor } from "../../../../bridge/contracts";
import type { ProviderSettings, SystemSpecs } from "../../../../bridge/records";
import { cloudProviders, defaultCloudSpeechModel, onDeviceSttIds, splitLanguagePair, type Vendor } from "../../../../catalogue/catalogues";
import { applyEngineChoice, freezeCustomCombo, speechChoice, textChoice, engineContext, type EngineChoice } from "../../../../catalogue/engine";
import { loadSystemSpecs, modelStateCache } from "../../../../catalogue/modelState";
import { t, tf } from "../../../../i18n";
import { useLanguage } from "../../../../i18n/useLanguage";
import { Card, Expander, Footnote, LinkButton, Menu, ModelRow, ProgressBar, progressPercent } from "../../../../widgets";
import { useTheme } from "../../../../theme/hooks";
import { injectSheet } from "../../../../theme/sheets";
import { useFrame } from "../../MainFrame";
import { KeyDialog } from "./KeyDialog";
import modelsCss from "./models.css?raw";
import { RemoveDialog } from "./RemoveDialog";
import { cardRows, engineState, headNote, modelRows, rowMark, speechInstalled, totalSizeText, type EngineState, type ModelRowData, type PageModels, type Role } from "./rows";

const main = bridgeFor("main");


type Pick = { role: Role; id: string };

function cachedStates(): Record<string, EngineState> {
  const out: Record<string, EngineState> = {};
  for (const [id, state] of modelStateCache.stt) out[id] = { state };
  return out;
}

function sameEngineState(a: EngineState | undefined, b: EngineState): boolean {
  return a !== undefined && a.state === b.state && a.progress === b.progress;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

function setKeyCache(vendor: Vendor, present: boolean): void {
  if (vendor === "openai") modelStateCache.openaiKey = present;
  else modelStateCache.groqKey = present;
}

export function ModelsPage() {
  useLanguage();
  const frame = useFrame();
  const provider = frame.sections.provider;
  const home = splitLanguagePair(frame.sections.translate.languagePair as string | undefined).home;
  const [keys, setKeys] = useState<Record<Vendor, boolean>>(() => ({ openai: modelStateCache.openaiKey ?? true, groq: modelStateCache.groqKey ?? false }));
  const [stt, setStt] = useState<Record<string, EngineState>>(cachedStates);
  const [specs, setSpecs] = useState<SystemSpecs | null>(() => modelStateCache.specs ?? null);
  const [installedText, setInstalledText] = useState<string[]>(() => modelStateCache.llmVariants ?? []);
  const [textProgress, setTextProgress] = useState<Record<string, number>>({});
  const [openList, setOpenList] = useState<Role | null>(null);
  const [keyDialog, setKeyDialog] = useState<Vendor | null>(null);
  const [pending, setPending] = useState<Pick | null>(null);
  const [removing, setRemoving] = useState<Pick | null>(null);
  // The dialogs are drawn at the document root, outside the window's root and its palette.
  const variables = useTheme(frame.sections.general.appearance).variables;
  const providerRef = useRef(provider);
  providerRef.current = provider;
  useEffect(() => injectSheet("models", modelsCss), []);

  const readKeys = useCallback(() => {
    for (const vendor of ["openai", "groq"] as const)
      main.invoke("cloud_key_status", { provider: vendor }).then(
        (present) => {
          if (typeof present !== "boolean") return;
          setKeyCache(vendor, present);
          setKeys((k) => (k[vendor] === present ? k : { ...k, [vendor]: present }));
        },
        () => undefined,
      );
  }, []);

  // Both statuses again; resolves with the vendor's own (undefined when its query failed).
  const rereadKeys = useCallback(async (vendor: Vendor): Promise<boolean | undefined> => {
    let own: boolean | undefined;
    await Promise.all(
      (["openai", "groq"] as const).map((v) =>
        main.invoke("cloud_key_status", { provider: v }).then(
          (present) => {
            if (typeof present !== "boolean") return;
            setKeyCache(v, present);
            setKeys((k) => (k[v] === present ? k : { ...k, [v]: present }));
            if (v === vendor) own = present;
          },
          () => undefined,
        ),
      ),
    );
    return own;
  }, []);

  useEffect(() => {
    let live = true;
    const touched = new Set<string>();
    const listeners = main.listeners();
    const readInstalled = () =>
      main.invoke("local_llm_installed_variants").then(
        (ids) => {
          if (!Array.isArray(ids)) return;
          modelStateCache.llmVariants = ids;
          if (live) setInstalledText((shown) => (sameList(shown, ids) ? shown : ids));
        },
        () => undefined,
      );
    const setEngine = (engine: string, state: EngineState) => {
      touched.add(engine);
      modelStateCache.stt.set(engine, state.state);
      setStt((s) => ({ ...s, [engine]: state }));
    };
    void listeners.on("voxquill://stt-engine-state", ({ payload }) => {
      const state = engineState(payload?.model);
      if (payload && typeof payload.engine === "string" && state) setEngine(payload.engine, state);
    });
    void listeners.on("voxquill://stt-engine-download-progress", ({ payload }) => {
      if (!payload || payload.done === true || typeof payload.engine !== "string") return;
      const total = Number(payload.total);
      const progress = payload.phase === "extract" ? 1 : total > 0 ? Number(payload.downloaded) / total : 0;
      setEngine(payload.engine, { state: "downloading", progress: Number.isFinite(progress) ? progress : 0 });
    });
    void listeners.on("voxquill://local-llm-state", ({ payload }) => {
      if (payload && (payload.state === "ready" || payload.state === "downloaded")) void readInstalled();
    });
    void listeners.on("voxquill://local-llm-download-progress", ({ payload }) => {
      const variant = payload?.variant;
      if (!payload || typeof variant !== "string") return;
      if (payload.done === true) {
        setTextProgress((p) => {
          const { [variant]: _gone, ...rest } = p;
          return rest;
        });
        void readInstalled();
        return;
      }
      const total = Number(payload.total);
      const fraction = total > 0 ? Number(payload.downloaded) / total : 0;
      setTextProgress((p) => ({ ...p, [variant]: Number.isFinite(fraction) ? fraction : 0 }));
    });
    readKeys();
    loadSystemSpecs().then((s) => {
      if (live && s) setSpecs(s);
    });
    for (const engine of onDeviceSttIds)
      main.invoke("stt_engine_check", { engine }).then(
        (answer) => {
          const state = engineState(answer);
          if (!state) return;
          // A state an event already gave is newer than this answer.
          if (touched.has(engine)) return;
          modelStateCache.stt.set(engine, state.state);
          // An answer that confirms what the page shows (from the cache) draws nothing again.
          if (live) setStt((s) => (sameEngineState(s[engine], state) ? s : { ...s, [engine]: state }));
        },
        () => undefined,
      );
    main.invoke("local_llm_check").catch(() => undefined);
    void readInstalled();
    return () => {
      live = false;
      listeners.dispose();
    };
  }, [readKeys]);

  // The page reset signal closes the dialogs and the candidate list.
  const firstReset = useRef(frame.resetCounter);
  useEffect(() => {
    if (frame.resetCounter === firstReset.current) return;
    setKeyDialog(null);
    setRemoving(null);
    setOpenList(null);
  }, [frame.resetCounter]);

  const changeProvider = useCallback((next: ProviderSettings) => frame.change("provider", next).catch(() => undefined), [frame]);

  const pick = useCallback(
    (role: Role, choice: EngineChoice) => {
      const p = providerRef.current;
      const next = role === "speech" ? applyEngineChoice(p, engineContext, choice, textChoice(p)) : applyEngineChoice(p, engineContext, speechChoice(p), choice);
      void changeProvider(next);
    },
    [changeProvider],
  );

  // A download started here becomes the pick once it is installed.
  useEffect(() => {
    if (!pending) return;
    const done = pending.role === "speech" ? speechInstalled(stt[pending.id]) : installedText.includes(pending.id);
    if (!done) return;
    setPending(null);
    pick(pending.role, { where: "local", id: pending.id });
  }, [pending, stt, installedText, pick]);

  // After a pick from a focused radio redraws the page, the focus stays in the radio group.
  const pickedGroup = useRef<string | null>(null);
  useLayoutEffect(() => {
    const group = pickedGroup.current;
    pickedGroup.current = null;
    if (!group) return;
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    document.querySelector<HTMLInputElement>(`input[name="${group}"]:checked`)?.focus();
  }, [provider]);

  const download = (row: ModelRowData) => {
    setPending({ role: row.role, id: row.id });
    const call = row.role === "speech" ? main.invoke("stt_engine_download", { engine: row.id }) : main.invoke("local_llm_download", { variant: row.id });
    call.catch(() => setPending((p) => (p && p.role === row.role && p.id === row.id ? null : p)));
  };

  const confirmRemove = () => {
    const r = removing;
    setRemoving(null);
    if (!r) return;
    const call = r.role === "speech" ? main.invoke("stt_engine_remove", { engine: r.id }) : main.invoke("local_llm_remove_variant", { variant: r.id });
    call.catch(() => undefined);
  };

  const models: PageModels = { provider, home, specs, keys, stt, installedText, textProgress };
  const speech = modelRows("speech", models);
  const text = modelRows("text", models);

  const onCombo = (mode: string) => {
    const p = providerRef.current;
    if (mode === "custom") void changeProvider(freezeCustomCombo(p));
    else if (mode === "offline")
      void changeProvider(applyEngineChoice(p, engineContext, { where: "local", id: p.offlineSttEngine ?? "" }, { where: "local", id: p.offlineLlm ?? "" }));
    else if (mode === "online")
      void changeProvider(
        applyEngineChoice(p, engineContext, { where: "cloud", id: p.onlineSttModel || defaultCloudSpeechModel }, { where: "cloud", id: p.onlineTextModel ?? "" }),
      );
  };

  const sChoice = speechChoice(provider);
  const xChoice = textChoice(provider);
  const chain = Array.isArray(specs?.recommendedSttChain) ? (specs.recommendedSttChain as unknown[]) : [];
  const speechMeta = `${t(sChoice.where === "local" && chain.includes(sChoice.id) ? "Auto" : "Your pick")} · ${t(sChoice.where === "cloud" ? "Goes to the cloud" : "Stays on this Mac")}`;
  const textMeta = xChoice.where === "off" ? t("Off — rules only") : t(xChoice.where === "cloud" ? "Goes to the cloud" : "Stays on this Mac");

  const installedLocal = [...speech, ...text].filter((r) => r.where === "local" && r.installed);
  const totalGb = installedLocal.reduce((sum, r) => sum + r.sizeGb, 0);
  const freeGb = specs && Number.isFinite(Number(specs.freeDiskGb)) ? Math.round(Number(specs.freeDiskGb)) : null;
  const footParts = [tf("{n} models on this Mac", { n: installedLocal.length }), totalSizeText(totalGb)];
  if (freeGb !== null) footParts.push(tf("{n} GB free", { n: freeGb }));

  const removeRow = removing ? [...speech, ...text].find((r) => r.role === removing.role && r.id === removing.id) : undefined;
  const vendorRow = keyDialog ? cloudProviders.find((p) => p.id === keyDialog) : undefined;

  const card = (role: Role, rows: ModelRowData[], title: string, meta: string, first: boolean) => {
    const { head, rest } = cardRows(role, rows, provider);
    const open = openList === role;
    const toggle = () => setOpenList((o) => (o === role ? null : role));
    const group = role === "speech" ? "models-speech" : "models-text";
    const line = (r: ModelRowData, inHead: boolean) => (
      <Line key={`${r.where}:${r.id}`} row={r} inHead={inHead} group={group} listOpen={open}
        onPick={(fromRadio) => {
          if (fromRadio) pickedGroup.current = group;
          pick(role, { where: r.where, id: r.id });
        }}
        onToggleList={toggle} onConnect={() => setKeyDialog(r.vendor)} onDownload={() => download(r)}
        onRemove={() => setRemoving({ role, id: r.id })} />
    );
    return (
      <Card title={title} meta={meta} first={first}>
        {head.map((r) => line(r, true))}
        {rest.length > 0 ? (
          <div style={{ padding: "10px 0", borderBottom: open ? "1px solid var(--vq-hair)" : undefined }}>
            <Expander label={`${t("Pick another")} · ${tf("{n} more", { n: rest.length })}`} open={open} onToggle={toggle} />
          </div>
        ) : null}
        {open ? rest.map((r) => line(r, false)) : null}
      </Card>
    );
  };

  return (
    <div className="vq-models-page">
      <div style={{ display: "flex", justifyContent: "flex-end", alignItems: "center", gap: 8, marginBottom: 16 }}>
        <span style={{ fontSize: 13, fontWeight: 600, color: "var(--vq-t2)" }}>{t("Combo")}</span>
        <Menu label="Combo" value={String(provider.mode)} onChange={onCombo}
          options={[
            { value: "offline", label: t("All on this Mac") },
            { value: "online", label: t("All in the cloud") },
            { value: "custom", label: t("Custom combo") },
          ]} />
      </div>
      {card("speech", speech, "Speech", speechMeta, true)}
      {card("text", text, "Text · translation & polish", textMeta, false)}
      <Footnote>Punctuation and silence detection are built in, not listed here.</Footnote>
      <Footnote top={6}>{footParts.join(" · ")}</Footnote>
      {/* The key dialogs of connected providers too, so a saved key can be removed. */}
      <Footnote top={6}>
        <span style={{ display: "inline-flex", gap: 8, alignItems: "baseline" }}>
          {t("API keys")}
          {cloudProviders.map((p) => (
            <LinkButton key={p.id} text={p.name} label={`${t("API keys")} · ${p.name}`} onClick={() => setKeyDialog(p.id)} />
          ))}
        </span>
      </Footnote>
      {removeRow ? <RemoveDialog variables={variables} name={removeRow.name} size={removeRow.size} onCancel={() => setRemoving(null)} onConfirm={confirmRemove} /> : null}
      {vendorRow ? <KeyDialog variables={variables} provider={vendorRow} connected={keys[vendorRow.id]} rereadKeys={rereadKeys} onClose={() => setKeyDialog(null)} /> : null}
    </div>
  );
}

interface LineProps {
  row: ModelRowData;
  inHead: boolean;
  group: string;
  listOpen: boolean;
  onPick(fromRadio: boolean): void;
  onToggleList(): void;
  onConnect(): void;
  onDownload(): void;
  onRemove(): void;
}

function Line({ row: r, inHead, group, listOpen, onPick, onToggleList, onConnect, onDownload, onRemove }: LineProps) {
  const mark = rowMark(r);
  const downloadable = r.where === "local" && r.usable && !r.installed && !r.failed && r.progress === null;
  const note = inHead ? headNote(r) : r.note;
  const size = r.progress !== null ? `${progressPercent(r.progress)}%` : (r.size ?? "");
  return (
    <ModelRow mark={mark.kind} markTitle={mark.title} selected={r.active} group={group}
      onSelect={r.usable && r.installed ? () => onPick(true) : undefined}
      name={r.name} size={size} accuracy={r.tag} note={note} id={r.idNote ?? undefined}
      dim={!inHead && downloadable} actions={<Actions row={r} inHead={inHead} listOpen={listOpen} onPick={() => onPick(false)}
        onToggleList={onToggleList} onConnect={onConnect} onDownload={onDownload} onRemove={onRemove} />} />
  );
}

function Actions({ row: r, inHead, listOpen, onPick, onToggleList, onConnect, onDownload, onRemove }: Omit<LineProps, "group" | "onPick"> & { onPick(): void }) {
  if (r.progress !== null) return <ProgressBar value={r.progress} />;
  if (r.where === "cloud" && r.vendor && !r.usable) return <LinkButton text="Connect" label={`${t("Connect")} ${r.vendor === "openai" ? "OpenAI" : "Groq"}`} onClick={onConnect} />;
  if (r.failed) return <LinkButton text="Retry" label={`${t("Retry")} ${r.name}`} onClick={onDownload} />;
  if (r.usable && r.where === "local" && !r.installed) return <LinkButton text="Download" label={`${t("Download")} ${r.name}`} onClick={onDownload} />;
  if (r.usable && r.active)
    return (
      <button type="button" className="vq-link" aria-expanded={listOpen} onClick={(e) => { e.stopPropagation(); onToggleList(); }}
        style={{ border: 0, background: "transparent", padding: 0, fontSize: 12.5, fontWeight: 600, textDecoration: "underline", color: "var(--vq-ink)", boxShadow: "none", height: "auto" }}>
        {t("Pick another")}
      </button>
    );
  if (r.usable)
    return (
      <>
        <LinkButton text={inHead ? "Use this" : "Use"} label={`${t(inHead ? "Use this" : "Use")} ${r.name}`} onClick={onPick} />
        {r.where === "local" && r.installed ? (
          <>
            <span aria-hidden="true" style={{ color: "var(--vq-t3)" }}>·</span>
            <LinkButton text="Remove" label={`${t("Remove")} ${r.name}`} onClick={onRemove} />
          </>
        ) : null}
      </>
    );
  if (r.installed) return <LinkButton text="Remove" label={`${t("Remove")} ${r.name}`} onClick={onRemove} />;
  return <LinkButton text="Unavailable" />;
}


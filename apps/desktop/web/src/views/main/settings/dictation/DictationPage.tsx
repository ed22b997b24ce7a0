// The dictation settings: spoken language and output, the rewrite level, the user's vocabulary (glossary,
// replacement rules, built-in lexicon, learning, blocked words) and the audio-capture thresholds.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { bridgeFor } from "../../../../bridge/contracts";
import type { BlockedTerm, LearnedTerm } from "../../../../bridge/records";
import { homeLanguages, languageName, splitLanguagePair } from "../../../../catalogue/catalogues";
import { EngineNote } from "../../../../catalogue/EngineNote";
import { textChoice } from "../../../../catalogue/engine";
import { plural, t, tf } from "../../../../i18n";
import { ORGANIZE_SAMPLE } from "../../../../i18n/zh";
import { Card, Chevron, CollapsibleCard, Footnote, LinkButton, Menu, NumberField, Row, StatusSquare, Switch, ValueText } from "../../../../widgets";
import { useFrame } from "../../MainFrame";
import { injectSheet } from "../../../../theme/sheets";
import { EngineFootnote } from "../EngineFootnote";
import dictationSheet from "./dictation.css?raw";
import { BlockedDialog, GlossaryDialog, LexiconDialog, PackBrowser, RulesDialog, type LexiconStatus } from "./dialogs";
import { AUDIO_RESET, audioRows, lexiconPacks, packOn, parseGlossary, rewriteLevels, serializeGlossary, stepLevel, type PackId, type Rule } from "./model";

const main = bridgeFor("main");
const ignore = () => undefined;

export type DialogName = "terms" | "rules" | "packs" | "blocked" | { pack: PackId };

export function DictationPage() {
  const frame = useFrame();
  const { output, provider, audio, translate } = frame.sections;
  const vocabulary = typeof output.customVocabulary === "string" ? output.customVocabulary : "";
  const glossary = useMemo(() => parseGlossary(vocabulary), [vocabulary]);
  const [dialog, setDialog] = useState<DialogName | null>(null);
  const [learned, setLearned] = useState<LearnedTerm[]>([]);
  const [blocked, setBlocked] = useState<BlockedTerm[]>([]);
  const [status, setStatus] = useState<LexiconStatus | null>(null);
  const [audioOpen, setAudioOpen] = useState(false);
  const [reloads, setReloads] = useState(0);
  const live = useRef(true);
  useEffect(() => injectSheet("settings-dictation", dictationSheet), []);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // The learned terms and the blocked words: on opening, on every new glossary text and after the blocked
  // words' dialog closed.
  useEffect(() => {
    main.invoke("learned_terms_list").then((list) => live.current && Array.isArray(list) && setLearned(list), ignore);
    main.invoke("learn_blocklist_list").then((list) => live.current && Array.isArray(list) && setBlocked(list), ignore);
  }, [vocabulary, reloads]);
  useEffect(() => {
    main.invoke("lexicon_status").then((s) => live.current && s && typeof s === "object" && setStatus(s as LexiconStatus), ignore);
  }, []);
  useEffect(() => setDialog(null), [frame.resetCounter]);
  const { learnTarget, clearLearnTarget } = frame;
  useEffect(() => {
    if (!learnTarget) return;
    setDialog(learnTarget);
    clearLearnTarget();
  }, [learnTarget, clearLearnTarget]);

  const commit = useCallback((terms: readonly string[], rules: readonly Rule[]) => {
    main.invoke("glossary_set", { vocabulary: serializeGlossary(terms, rules) }).catch(ignore);
  }, []);
  const setOutput = (patch: Record<string, unknown>) => void frame.change("output", { ...output, ...patch }).catch(ignore);
  const openModels = () => frame.openSettings("engine");
  const close = () => setDialog(null);

  const home = splitLanguagePair(translate.languagePair as string | undefined).home;
  const languageOptions = [
    { value: "auto", label: `${t("Same as my language")} · ${languageName(home)}` },
    { value: "detect", label: t("Detect automatically") },
    ...homeLanguages.map((l) => ({ value: l.code, label: l.name })),
  ];
  const packsOn = lexiconPacks.filter((p) => packOn(output.lexiconMode, p.id)).map((p) => t(p.short));

  return (
    <>
      <Card title="Transcribe & output" first>
        <Row label="Spoken language" hint="What every speech engine listens for"
          control={<Menu label="Spoken language" value={String(provider.sttLanguage ?? "auto")} options={languageOptions}
            onChange={(v) => void frame.change("provider", { ...provider, sttLanguage: v }).catch(ignore)} />} />
        <Row label="Auto-copy to clipboard"
          control={<Switch label="Auto-copy to clipboard" checked={Boolean(output.autoCopyTranscript)} onChange={(on) => setOutput({ autoCopyTranscript: on })} />} />
        <Row label="Pin to original app" hint="Text goes back to where you started"
          control={<Switch label="Pin to original app" checked={Boolean(output.restoreFocus)} onChange={(on) => setOutput({ restoreFocus: on })} />} />
      </Card>
      <Card title="Rewrite level">
        <RewriteLevels level={String(output.rewriteLevel ?? "polish")} textOff={textChoice(provider).where === "off"}
          onChoose={(level) => setOutput({ rewriteLevel: level })} openModels={openModels} />
      </Card>
      <Card title="My vocabulary">
        <Row label="Glossary" hint="Names and jargon get matched first" onClick={() => setDialog("terms")}
          control={<Value text={tf("{n} entries", { n: glossary.terms.length })} />} />
        <Row label="Replacement rules" hint="Say the short form, write out the full one" onClick={() => setDialog("rules")}
          control={<Value text={tf("{n} rules", { n: glossary.rules.length })} />} />
        <Row label="Built-in lexicon" hint="Fixes garbled and misheard words" onClick={() => setDialog("packs")}
          control={<Value text={packsOn.length > 0 ? packsOn.join(" · ") : t("Off")} />} />
        <Row label="Learn from my edits" hint="Adds words you fix within 30 s of pasting"
          control={<Switch label="Learn from my edits" checked={Boolean(output.learnFromEdits)} onChange={(on) => setOutput({ learnFromEdits: on })} />} />
        {blocked.length > 0 ? (
          <Row label="Blocked words" hint="Never learned automatically again" onClick={() => setDialog("blocked")}
            control={<Value text={plural(blocked.length, "{n} word", "{n} words")} />} />
        ) : null}
      </Card>
      <CollapsibleCard title="Audio capture" open={audioOpen} onToggle={() => setAudioOpen((o) => !o)}>
        {audioRows.map((r) => (
          <Row key={r.field} label={r.label} hint={r.hint}
            control={
              <NumberField label={r.label} value={Number(audio[r.field] ?? AUDIO_RESET[r.field])} min={r.min} max={r.max} step={r.step} clamp integer={r.integer}
                onChange={(n) => void frame.change("audio", { ...audio, ...Object.fromEntries(audioRows.map((x) => [x.field, Number(audio[x.field] ?? AUDIO_RESET[x.field])])), [r.field]: n }).catch(ignore)} />
            } />
        ))}
        <div style={{ padding: "12px 0" }}>
          <LinkButton text="Reset" onClick={() => void frame.change("audio", { ...audio, ...AUDIO_RESET }).catch(ignore)} />
        </div>
      </CollapsibleCard>
      <div style={{ marginTop: 32 }}>
        <EngineNote provider={provider} openModels={openModels} />
      </div>
      <EngineFootnote provider={provider} openModels={openModels} />
      {dialog === "terms" ? (
        <GlossaryDialog glossary={glossary} learned={learned} onClose={close} commit={commit}
          undo={(term) => void main.invoke("learn_undo", { ids: [term] }).catch(ignore)} />
      ) : null}
      {dialog === "rules" ? <RulesDialog glossary={glossary} onClose={close} commit={commit} /> : null}
      {dialog === "packs" ? (
        <LexiconDialog mode={output.lexiconMode} status={status} onClose={close} onOpenPack={(pack) => setDialog({ pack })}
          onMode={(lexiconMode) => setOutput({ lexiconMode })} />
      ) : null}
      {typeof dialog === "object" && dialog !== null ? (
        <PackBrowser pack={dialog.pack} status={status} onClose={() => setDialog("packs")}
          addTerm={(term) => {
            if (!glossary.terms.includes(term)) commit([...glossary.terms, term], glossary.rules);
          }} />
      ) : null}
      {dialog === "blocked" ? (
        <BlockedDialog onClose={() => {
          close();
          setReloads((n) => n + 1);
        }} />
      ) : null}
    </>
  );
}

function Value({ text }: { text: string }) {
  return (
    <span style={{ display: "inline-flex", alignItems: "center", gap: 8, maxWidth: 220 }}>
      <ValueText text={text} />
      <Chevron />
    </span>
  );
}

function RewriteLevels({ level, textOff, onChoose, openModels }: { level: string; textOff: boolean; onChoose: (level: string) => void; openModels: () => void }) {
  const refs = useRef<Array<HTMLDivElement | null>>([]);
  const needsModel = textOff && level !== "raw";
  const selected = rewriteLevels.some((l) => l.level === level) ? level : "polish";
  const onKey = (e: KeyboardEvent<HTMLDivElement>, own: string) => {
    let next: string | null = null;
    if (e.key === "ArrowDown" || e.key === "ArrowRight") next = stepLevel(selected, 1);
    else if (e.key === "ArrowUp" || e.key === "ArrowLeft") next = stepLevel(selected, -1);
    else if (e.key === " " || e.key === "Enter") next = own;
    if (next === null) return;
    e.preventDefault();
    if (next !== selected) onChoose(next);
    refs.current[rewriteLevels.findIndex((l) => l.level === next)]?.focus();
  };
  return (
    <>
      <p style={{ margin: "14px 0 4px", fontSize: 13 }}>
        <b>{t("You say")}</b> <span style={{ color: "var(--vq-t3)" }}>{t("um let’s meet wednesday no I mean thursday one budget two schedule")}</span>
      </p>
      <div role="radiogroup" aria-label={t("Rewrite level")} className="vq-levels">
        {rewriteLevels.map((l, i) => {
          const on = l.level === selected;
          const sample = l.level === "organize" ? t(ORGANIZE_SAMPLE) : t(l.sample);
          return (
            <div key={l.level} ref={(el) => void (refs.current[i] = el)} role="radio" aria-checked={on} tabIndex={on ? 0 : -1}
              className="vq-row vq-level" title={on && needsModel ? t("Needs a text model") : undefined}
              onClick={() => !on && onChoose(l.level)} onKeyDown={(e) => onKey(e, l.level)} style={{ cursor: "pointer", gap: 12 }}>
              <span style={{ width: 32, flex: "none" }}><span className="vq-radio" data-checked={on ? "true" : "false"} /></span>
              <div style={{ flex: 1, minWidth: 0 }}>
                <div style={{ fontSize: 14.5, fontWeight: on ? 700 : undefined }}>
                  {t(l.name)}
                  {l.tag ? <span className="vq-tag" data-selected="true" style={{ marginLeft: 8 }}>{t(l.tag)}</span> : null}
                </div>
                <div style={{ fontSize: 12.5, color: "var(--vq-t3)", maxWidth: "46ch" }}>{t(l.hint)}</div>
              </div>
              <div className="vq-level-sample" data-emphasis={on && !needsModel ? "true" : "false"}>
                → {sample}
              </div>
            </div>
          );
        })}
      </div>
      {needsModel ? (
        <Footnote top={8}>
          <span style={{ display: "inline-flex", alignItems: "center", gap: 6 }}>
            <StatusSquare kind="crack" title={t("Needs a text model")} />
            {t("No text model is set, so Polish and Organize run as Raw.")} <LinkButton text="Choose a model" onClick={openModels} />
          </span>
        </Footnote>
      ) : null}
    </>
  );
}

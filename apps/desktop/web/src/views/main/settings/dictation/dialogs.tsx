// The dictation page's dialogs: the glossary, the replacement rules, the built-in lexicon with its pack
// browser, and the blocked words. Each is the settings dialog, 480 px wide with a 24 px margin; none takes
// Escape for itself (the main window's rules apply).
import { useEffect, useId, useRef, useState } from "react";
import { bridgeFor } from "../../../../bridge/contracts";
import type { BlockedTerm, LearnedTerm, LexiconHit } from "../../../../bridge/records";
import { t, tf } from "../../../../i18n";
import { GLOSSARY_HINT } from "../../../../i18n/zh";
import { Dialog, DialogTitle, Expander, LinkButton, Row, StatusSquare, Switch } from "../../../../widgets";
import { useDialogVariables } from "../dialogTheme";
import { addToGlossary, combineLexiconMode, commonness, isAutoTerm, lexiconPacks, packOn, type Glossary, type PackId, type Rule } from "./model";

const main = bridgeFor("main");
const ignore = () => undefined;

export interface LexiconStatus {
  loaded?: boolean;
  zhEntries?: number;
  enEntries?: number;
  biasCore?: string[];
}

function Note({ text }: { text: string }) {
  return <p style={{ margin: "10px 0 14px", fontSize: 12.5, color: "var(--vq-t3)" }}>{t(text)}</p>;
}

function Frame({ title, meta, onClose, children }: { title: string; meta?: string; onClose: () => void; children: React.ReactNode }) {
  const id = useId();
  const variables = useDialogVariables();
  return (
    <Dialog width={480} padding={24} onClose={onClose} labelledBy={id} variables={variables}>
      <DialogTitle id={id} title={title} meta={meta} onClose={onClose} />
      {children}
    </Dialog>
  );
}

const chipStyle = { display: "inline-flex", alignItems: "center", gap: 6, padding: "4px 10px", borderRadius: 999, border: "1.5px solid var(--vq-hair)", fontSize: 13 } as const;
const fieldStyle = { flex: 1, height: 32, padding: "0 10px", border: "1.5px solid var(--vq-edge)", borderRadius: 9, background: "var(--vq-card)", color: "var(--vq-ink)", minWidth: 0 } as const;
const crossStyle = { border: 0, background: "transparent", color: "var(--vq-t3)", padding: 0, fontSize: 14, lineHeight: 1 } as const;

export function GlossaryDialog({ glossary, learned, commit, undo, onClose }: {
  glossary: Glossary; learned: readonly LearnedTerm[]; commit: (terms: readonly string[], rules: readonly Rule[]) => void; undo: (term: string) => void; onClose: () => void;
}) {
  const [field, setField] = useState("");
  const add = () => {
    const next = addToGlossary(glossary, field);
    if (!next) return;
    commit(next.terms, next.rules);
    setField("");
  };
  const anyAuto = glossary.terms.some((term) => isAutoTerm(term, learned));
  return (
    <Frame title="Glossary" onClose={onClose}>
      <Note text="Words you add are fed to speech engines that support hotwords and guide polish — they never leave this Mac." />
      {/* The field takes the whole line, so its example words fit; "Add" follows at the line's end. */}
      <div style={{ display: "flex", flexWrap: "wrap", justifyContent: "flex-end", gap: 8 }}>
        <input autoFocus aria-label={t("Glossary")} placeholder={t(GLOSSARY_HINT)} value={field} style={{ ...fieldStyle, flex: "1 0 100%", fontSize: 13 }}
          onChange={(e) => setField(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }} />
        <button type="button" disabled={field.trim() === ""} onClick={add}
          style={{ height: 32, padding: "0 14px", borderRadius: 9, border: "1.5px solid var(--vq-edge)", fontWeight: 600,
            background: field.trim() === "" ? "var(--vq-hair)" : "var(--vq-lime)", color: field.trim() === "" ? "var(--vq-t3)" : "#121212" }}>{t("Add")}</button>
      </div>
      {glossary.terms.length === 0 ? (
        <Note text="No words yet. Add the names, brands and jargon you actually say — recognition will prefer them." />
      ) : (
        <ul aria-label={t("Glossary")} style={{ listStyle: "none", padding: 0, margin: "14px 0 0", display: "flex", flexWrap: "wrap", gap: 6 }}>
          {glossary.terms.map((term) => {
            const auto = isAutoTerm(term, learned);
            return (
              <li key={term} style={chipStyle}>
                <span>{term}</span>
                {auto ? <span className="vq-tag">auto</span> : null}
                <button type="button" style={crossStyle}
                  aria-label={auto ? tf("Remove {word} and don’t learn again", { word: term }) : t("Remove")}
                  title={auto ? t("Remove and don’t learn again") : undefined}
                  onClick={() => (auto ? undo(term) : commit(glossary.terms.filter((x) => x !== term), glossary.rules))}>×</button>
              </li>
            );
          })}
        </ul>
      )}
      {anyAuto ? <Note text="Words marked auto came from your edits after pasting; removing one also blocks it." /> : null}
    </Frame>
  );
}

export function RulesDialog({ glossary, commit, onClose }: { glossary: Glossary; commit: (terms: readonly string[], rules: readonly Rule[]) => void; onClose: () => void }) {
  // The dialog's own copy, taken when it opens; typing changes only the copy, leaving a field commits it.
  const [rules, setRules] = useState<Rule[]>(() => glossary.rules.map((r) => ({ ...r })));
  const latest = useRef(rules);
  latest.current = rules;
  const edit = (i: number, side: keyof Rule, text: string) => setRules((list) => list.map((r, j) => (j === i ? { ...r, [side]: text } : r)));
  return (
    <Frame title="Replacement rules" onClose={onClose}>
      <Note text="Always rewrite a misheard word into your spelling. Use only for words you never say literally — if you say both (e.g. cloud and Claude), just add the word above and polish will pick by context." />
      {rules.map((r, i) => (
        <div key={i} style={{ display: "flex", alignItems: "center", gap: 8, marginBottom: 8 }}>
          <input aria-label={t("Heard")} placeholder={t("Heard")} value={r.heard} style={fieldStyle}
            onChange={(e) => edit(i, "heard", e.target.value)} onBlur={() => commit(glossary.terms, latest.current)} />
          <span aria-hidden="true">→</span>
          <input aria-label={t("Write as")} placeholder={t("Write as")} value={r.written} style={fieldStyle}
            onChange={(e) => edit(i, "written", e.target.value)} onBlur={() => commit(glossary.terms, latest.current)} />
          <button type="button" aria-label={t("Remove")} style={crossStyle}
            onClick={() => {
              const next = rules.filter((_, j) => j !== i);
              setRules(next);
              commit(glossary.terms, next);
            }}>×</button>
        </div>
      ))}
      <LinkButton text="+ Add rule" onClick={() => setRules((list) => [...list, { heard: "", written: "" }])} />
    </Frame>
  );
}

function entriesText(status: LexiconStatus | null, pack: PackId): string {
  const n = status ? (pack === "zh" ? status.zhEntries : status.enEntries) : undefined;
  return typeof n === "number" ? tf("{n} entries", { n: n.toLocaleString("en-US") }) : t("Loading…");
}

export function LexiconDialog({ mode, status, onMode, onOpenPack, onClose }: {
  mode: unknown; status: LexiconStatus | null; onMode: (mode: string) => void; onOpenPack: (pack: PackId) => void; onClose: () => void;
}) {
  const [biasOpen, setBiasOpen] = useState(false);
  const bias = status && Array.isArray(status.biasCore) ? status.biasCore : null;
  return (
    <Frame title="Built-in lexicon" onClose={onClose}>
      <Note text="Packs run offline. Your own vocabulary always wins over them." />
      {lexiconPacks.map((p) => (
        <div key={p.id} className="vq-row" style={{ display: "block", padding: "12px 0" }}>
          <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
            <b style={{ flex: 1 }}>{t(p.name)} <span style={{ fontWeight: 400, color: "var(--vq-t3)", fontSize: 12.5 }}>{entriesText(status, p.id)}</span></b>
            <Switch label={p.name} checked={packOn(mode, p.id)} onChange={(on) => onMode(combineLexiconMode(mode, p.id, on))} />
          </div>
          <div style={{ fontSize: 12.5, color: "var(--vq-t3)", margin: "4px 0" }}>{t(p.description)}</div>
          <LinkButton text="View examples & search" onClick={() => onOpenPack(p.id)} />
          <div style={{ fontSize: 11, color: "var(--vq-t3)", marginTop: 4 }}>{p.sources}</div>
        </div>
      ))}
      <Row label="Engine bias terms" hint="Proper nouns pushed to engines that take hotwords"
        control={bias ? <Expander label={tf("{n} terms", { n: bias.length })} open={biasOpen} onToggle={() => setBiasOpen((o) => !o)} /> : <span>{t("Loading…")}</span>} />
      {biasOpen && bias ? (
        <div style={{ display: "flex", flexWrap: "wrap", gap: 6, marginTop: 8 }}>
          {bias.map((term) => <span key={term} style={chipStyle}>{term}</span>)}
        </div>
      ) : null}
    </Frame>
  );
}

export function PackBrowser({ pack, status, addTerm, onClose }: { pack: PackId; status: LexiconStatus | null; addTerm: (term: string) => void; onClose: () => void }) {
  const p = lexiconPacks.find((x) => x.id === pack) ?? (lexiconPacks[0] as (typeof lexiconPacks)[number]);
  const [search, setSearch] = useState("");
  const [hit, setHit] = useState<LexiconHit | null>(null);
  const [added, setAdded] = useState(false);
  const [sample, setSample] = useState<string[] | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    main.invoke("lexicon_sample", { pack, n: 24 }).then((list) => live.current && Array.isArray(list) && setSample(list), ignore);
    return () => {
      live.current = false;
    };
  }, [pack]);
  const onSearch = (text: string) => {
    setSearch(text);
    setAdded(false);
    if (text.trim() === "") {
      setHit(null);
      return;
    }
    // The last answer to arrive is shown.
    main.invoke("lexicon_lookup", { word: text }).then((h) => live.current && h && typeof h === "object" && setHit(h), ignore);
  };
  const found = hit && (hit as { found?: unknown }).found === true;
  return (
    <Frame title={p.name} meta={entriesText(status, pack)} onClose={onClose}>
      <p style={{ fontSize: 12.5, color: "var(--vq-t3)" }}>
        {t(p.description)} · {t("Sources")}: {p.sources}
      </p>
      <input aria-label={t("Type a word to check if it is included")} placeholder={t("Type a word to check if it is included")} value={search}
        style={{ ...fieldStyle, width: "100%", boxSizing: "border-box" }} onChange={(e) => onSearch(e.target.value)} />
      {search.trim() !== "" && hit ? (
        <p role="status" style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 13 }}>
          {found ? (
            <>
              <StatusSquare kind="solid" title={t("Included")} /> {t("Included")} · {t("Commonness")} {t(commonness(Number(hit.rank)))}
            </>
          ) : (
            <>
              <StatusSquare kind="frame" title={t("Not included")} /> {t("Not included")}{" "}
              {added ? (
                <>
                  <StatusSquare kind="solid" title={t("Added")} /> {t("Added")}
                </>
              ) : (
                <LinkButton text="Add to my vocabulary" onClick={() => {
                  addTerm(search.trim());
                  setAdded(true);
                }} />
              )}
            </>
          )}
        </p>
      ) : null}
      <p style={{ fontSize: 12.5, color: "var(--vq-t3)", marginTop: 16 }}>{t("Example entries")} · {t("Sample of the most common entries")}</p>
      {sample ? (
        <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>{sample.map((w, i) => <span key={`${w}-${i}`} style={chipStyle}>{w}</span>)}</div>
      ) : (
        <p>{t("Loading…")}</p>
      )}
    </Frame>
  );
}

function monthDay(at: string): string {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return "";
  return `${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export function BlockedDialog({ onClose }: { onClose: () => void }) {
  const [list, setList] = useState<BlockedTerm[] | null>(null);
  const [allowed, setAllowed] = useState<ReadonlySet<string>>(new Set());
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    main.invoke("learn_blocklist_list").then(
      (l) => live.current && setList(Array.isArray(l) ? l : []),
      () => live.current && setList([]),
    );
    return () => {
      live.current = false;
    };
  }, []);
  const mark = (term: string, on: boolean) =>
    setAllowed((s) => {
      const next = new Set(s);
      if (on) next.add(term);
      else next.delete(term);
      return next;
    });
  return (
    <Frame title="Blocked words" onClose={onClose}>
      <Note text="You undid these. They won’t be added automatically; adding one by hand still works." />
      {list && list.length === 0 ? <Note text="No blocked words. Words you undo from the notice appear here." /> : null}
      {(list ?? []).map((b) => {
        const isAllowed = allowed.has(b.term);
        const action = isAllowed ? "Block again" : "Allow again";
        return (
          <div key={b.term} className="vq-row">
            <div style={{ flex: 1, minWidth: 0 }}>
              <div style={{ fontWeight: isAllowed ? 400 : 700, color: isAllowed ? "var(--vq-t3)" : undefined }}>{b.term}</div>
              <div style={{ fontSize: 12.5, color: "var(--vq-t3)" }}>
                {isAllowed ? t("Can be learned again") : `${b.observed ? `${b.observed} → ${b.term} · ` : ""}${monthDay(b.blockedAt)}`}
              </div>
            </div>
            <LinkButton text={action} label={`${t(action)} ${b.term}`}
              onClick={() => {
                const call = isAllowed
                  ? main.invoke("learn_blocklist_block", { term: b.term, observed: b.observed })
                  : main.invoke("learn_blocklist_allow", { term: b.term });
                call.then(() => live.current && mark(b.term, !isAllowed), ignore);
              }} />
          </div>
        );
      })}
    </Frame>
  );
}

// The notice window's view: the learned-words card, the quiet strip and the undo-rewrite card, one at a
// time, each counting down. The window is shown by the first height the view sends and hidden on request.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { bridgeFor } from "../../bridge/contracts";
import { LatestOnly } from "../../bridge/order";
import type { UserSettings } from "../../bridge/records";
import { joinWords, refreshFromStorage, splitAtKey, t, tf } from "../../i18n";
import { useLanguage } from "../../i18n/useLanguage";
import { formatCombo } from "../../shortcuts";
import { useTheme } from "../../theme/hooks";
import { injectSheet } from "../../theme/sheets";
import { clearPageBackground, reducedMotion } from "../page";
import { cardRows, NoticeController, type MissCard, type Word } from "./controller";
import sheet from "./notice.css?raw";

export const MISS_TEXTS: Readonly<Record<MissCard["reason"], { title: string; text: string; copy: boolean }>> = {
  nothing: { title: "Nothing to undo yet", text: "Dictate and paste something first, then press {key}.", copy: false },
  notRewritten: { title: "This dictation wasn’t rewritten", text: "It matches the raw text, so there is nothing to swap in.", copy: false },
  edited: { title: "Couldn’t find the text you just pasted", text: "It was edited after pasting, so nothing was replaced.", copy: true },
  unreadable: {
    title: "Couldn’t find the text you just pasted",
    text: "This app doesn’t let Voxquill read its text field, so nothing was replaced.",
    copy: true,
  },
};

function Cross() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false">
      <path d="M2 2l8 8M10 2l-8 8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

function WordRows({ words, c }: { words: Rows["rows"]; c: NoticeController }) {
  return (
    <ul className="lt-list">
      {words.map((w) => (
        <li key={w.canonical} className={`lt-row${w.undone ? " undone" : ""}`}>
          <span className="lt-words">
            <span className="lt-old">{w.observed}</span>
            <span className="lt-arr" aria-hidden="true">
              →
            </span>
            <span className="lt-new">{w.canonical}</span>
          </span>
          {w.undone ? (
            <button type="button" className="lt-link" aria-label={tf("Restore {word}", { word: w.canonical })} onClick={() => c.restore(w.canonical)}>
              {t("Restore")}
            </button>
          ) : (
            <button type="button" className="lt-link" aria-label={tf("Undo adding {word}", { word: w.canonical })} onClick={() => c.undo(w.canonical)}>
              {t("Undo")}
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}
type Rows = ReturnType<typeof cardRows>;

function announceWords(words: readonly Word[]): string {
  return tf("Added to glossary: {words}", { words: joinWords(words.map((w) => w.canonical)) });
}

// The punctuation a line may not begin with, at the start of a text.
function leadingPunctuation(text: string): string {
  return /^[。，、；：！？.,;:!?）)」』”’]*/u.exec(text)?.[0] ?? "";
}

export function NoticeView() {
  const bridge = useMemo(() => bridgeFor("notice"), []);
  const lang = useLanguage();
  const [appearance, setAppearance] = useState<string>("system");
  const theme = useTheme(appearance);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const reduced = useRef(reducedMotion()).current;
  const rootRef = useRef<HTMLElement | null>(null);
  const cardRef = useRef<HTMLDivElement | null>(null);
  const [c, setController] = useState<NoticeController | null>(null);

  useEffect(() => {
    injectSheet("notice", sheet);
    clearPageBackground();
    const settings = new LatestOnly();
    const controller = new NoticeController({
      invoke: (cmd, args) => bridge.invoke(cmd as "notice_show", args as { height: number; animate: boolean }),
      onOpen: () => {
        refreshFromStorage();
        void settings.run(
          () => bridge.invoke("get_settings"),
          (s: UserSettings) => {
            const a = s?.general?.appearance;
            if (a === "system" || a === "light" || a === "dark") setAppearance(a);
          },
        );
      },
      onChange: rerender,
      reducedMotion: reduced,
      now: () => Date.now(),
    });
    setController(controller);
    const l = bridge.listeners();
    void l.on("voxquill://learned-words", (e) => controller.learnedWords(e.payload));
    void l.on("voxquill://word-learned", (e) => controller.wordLearned(e.payload));
    void l.on("voxquill://undo-rewrite-missed", (e) => controller.undoRewriteMissed(e.payload));
    void l.on("voxquill://status", (e) => controller.statusChanged(e.payload));
    void l.on("voxquill://notice-pointer", (e) => controller.pointer(e.payload, rootRef.current));
    bridge.invoke("get_status").then(
      (s) => controller.initialStatus(s),
      () => undefined,
    );
    return () => {
      l.dispose();
      settings.cancel();
      controller.dispose();
    };
  }, [bridge, reduced]);

  const kind = c?.kind ?? null;
  const cardKey = kind === "miss" ? `miss-${c?.missCard?.seq}` : kind;

  // The card's height plus its shadow, at once and on every size change.
  useLayoutEffect(() => {
    const el = cardRef.current;
    if (!c || !el) return;
    const send = () => c.measured(el.getBoundingClientRect().height);
    send();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(send);
    ro.observe(el);
    return () => ro.disconnect();
  }, [c, cardKey, c?.generation]);

  const shadow = theme.palette.isDark ? "#7E9A14" : "#C8F03C";
  let card: ReactNode = null;
  if (c && kind) {
    const fraction = c.total > 0 ? Math.max(0, c.remaining / c.total) : 0;
    const timer = (
      <div className="lt-timer" aria-hidden="true">
        <span style={{ width: reduced ? "100%" : `${fraction * 100}%` }} />
      </div>
    );
    const close = (
      <button type="button" className="lt-x" aria-label={t("Close")} onClick={() => c.close(true)}>
        <Cross />
      </button>
    );
    const classes = ["lt-card"];
    let announcement = "";
    let body: ReactNode;
    if (kind === "learned" || kind === "strip") {
      const words = (kind === "learned" ? c.learnedCard : c.stripCard) ?? [];
      const r = cardRows(words, c.undone);
      announcement = announceWords(kind === "learned" ? words : r.rows);
      const title = r.allUndone ? t("Not added to glossary") : t("Added to glossary");
      if (kind === "learned") {
        classes.push("lt-learned");
        const anyUndone = r.rows.some((w) => w.undone);
        body = (
          <>
            <div className="lt-head">
              <div className="lt-headtext">
                <h4 className="lt-title">{title}</h4>
                <div className="lt-sub">
                  {anyUndone ? (
                    <>
                      {t("Undone words won’t be learned again.")}
                      <button type="button" className="lt-link" onClick={() => c.openList("blocked")}>
                        {t("Manage")}
                      </button>
                    </>
                  ) : (
                    t("From your edits after pasting")
                  )}
                </div>
              </div>
              {close}
            </div>
            <WordRows words={r.rows} c={c} />
            {r.overflow > 0 && (
              <div className="lt-more">
                <span>{tf("{n} more also added", { n: r.overflow })}</span>
                <button type="button" className="lt-link" onClick={() => c.openList("terms")}>
                  {t("Review")}
                </button>
              </div>
            )}
          </>
        );
      } else {
        classes.push("lt-strip");
        body = (
          <>
            <div className="lt-cap">{title}</div>
            <WordRows words={r.rows} c={c} />
          </>
        );
      }
    } else if (c.missCard) {
      const miss = c.missCard;
      const texts = MISS_TEXTS[miss.reason];
      classes.push("lt-msg");
      if (texts.copy) classes.push("hasact");
      const keyLabel = formatCombo(miss.keys);
      const text = t(texts.text);
      const parts = splitAtKey(text);
      announcement = `${t(texts.title)}. ${parts ? parts[0] + keyLabel + parts[1] : text}`;
      body = (
        <>
          <div className="lt-head">
            <div className="lt-headtext">
              <h4 className="lt-title">{t(texts.title)}</h4>
              <div className="lt-sub">
                {parts ? (
                  <>
                    {parts[0]}
                    {/* The cap keeps the punctuation after it on its line, so neither runs into the edge. */}
                    <span className="lt-kgroup">
                      <span className="lt-k">{keyLabel}</span>
                      {leadingPunctuation(parts[1])}
                    </span>
                    {parts[1].slice(leadingPunctuation(parts[1]).length)}
                  </>
                ) : (
                  text
                )}
              </div>
            </div>
            {close}
          </div>
          {texts.copy && (
            <div className="lt-nact">
              {miss.copied ? (
                <span className="lt-done">{t("Copied")}</span>
              ) : (
                <button type="button" className="lt-link" onClick={() => c.copyRaw()}>
                  {t("Copy raw text")}
                </button>
              )}
            </div>
          )}
        </>
      );
    }
    if (c.hovered) classes.push("hov");
    card = (
      <>
        <div className="lt-sr" role="status" aria-live="polite">
          {announcement}
        </div>
        <div key={cardKey ?? ""} className={classes.join(" ")} ref={cardRef}>
          {body}
          {timer}
        </div>
      </>
    );
  }

  return (
    <main
      className="lt-root"
      data-window="notice"
      ref={rootRef}
      lang={lang === "zh" ? "zh-CN" : "en"}
      style={{ ...theme.variables, "--vq-notice-shadow": shadow } as React.CSSProperties}
    >
      {card}
    </main>
  );
}

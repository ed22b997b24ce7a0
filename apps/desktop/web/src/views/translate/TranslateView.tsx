// The translation window's view: the header with the session state and controls, the running transcript in
// the chat or the caption layout, the start or run error, and after a session the summary card that closes
// the window by itself. The native side places, sizes and hides the window; the header and the root drag it.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { bridgeFor } from "../../bridge/contracts";
import { invokeRaw } from "../../bridge/invoke";
import { LatestOnly } from "../../bridge/order";
import { viewMode as readViewMode } from "../../bridge/payloads";
import type { UserSettings } from "../../bridge/records";
import { StartErrorGate } from "../../bridge/startError";
import { t } from "../../i18n";
import { useLanguage } from "../../i18n/useLanguage";
import { commonLetterCount, letterCount } from "../../livetext";
import { CheckBadge } from "../../theme/graphics";
import { useTheme } from "../../theme/hooks";
import { LIGHT } from "../../theme/palette";
import { injectSheet } from "../../theme/sheets";
import { downloadFile } from "../main/history/HistoryPage";
import { copyText } from "../main/overview/OverviewPage";
import { clearPageBackground } from "../page";
import {
  CaptionIcon, ChatIcon, ClearIcon, CopyIcon, DeleteIcon, DotsIcon, EditIcon, ExportIcon, GearIcon, GlobeIcon, PauseIcon, PlayIcon,
  SpeakerOffIcon, SpeakerOnIcon, StopIcon,
} from "./icons";
import {
  bilingualText, clockText, errorMessage, lineCount, markdownFile, readUpdate, revealStart, revealStep, rowCopy, rowTime, shownRows, textFile,
  textSpans, translatedText, type Row,
} from "./model";
import { SessionClock } from "./clock";
import { cardShown, INITIAL, reduce, CARD_STEP_MS } from "./state";
import sheet from "./translate.css?raw";

const CLOSE_DELAY_MS = 240;
const FEEDBACK_MS = 1500;
const STUCK_PX = 48;

const translate = bridgeFor("translate");

function ignore(): undefined {
  return undefined;
}

// The drag region: a primary press anywhere on the root (the header included) that is not on a control.
function startDrag(e: ReactMouseEvent): void {
  if (e.button !== 0) return;
  if ((e.target as Element).closest("button, textarea, input, a, [role='menu']")) return;
  invokeRaw("frame:start_dragging", {}).catch(ignore);
}

function Spans({ text, previous, committed, settled }: { text: string; previous: string; committed: string; settled: boolean }) {
  const s = textSpans(text, previous, committed, settled);
  return (
    <>
      {s.dry !== "" && <span className="tx-d">{s.dry}</span>}
      {s.set !== "" && <span className="tx-s">{s.set}</span>}
      {s.wet !== "" && <span className="tx-w">{s.wet}</span>}
    </>
  );
}

// A live source revealed at a rate: one frame loop per unsettled row, stopped once the target shows.
function RevealedSource({ row }: { row: Row }) {
  const [shown, setShown] = useState(() => revealStart(row.source, row.committedSource));
  const shownRef = useRef(shown);
  const target = row.source;
  const committed = row.committedSource;
  useEffect(() => {
    if (shownRef.current === target) return;
    let last = performance.now();
    let handle = requestAnimationFrame(function frame(now: number) {
      const dt = Math.max(0, now - last);
      last = now;
      const next = revealStep(shownRef.current, target, committed, dt);
      shownRef.current = next;
      // Rendered here, so that this frame draws the step: left to React's scheduler, every step would be a
      // task of its own after the frame and would reach the screen one frame later.
      flushSync(() => setShown(next));
      if (next !== target) handle = requestAnimationFrame(frame);
    });
    return () => cancelAnimationFrame(handle);
  }, [target, committed]);
  return <Spans text={shown} previous={row.prevSource} committed={committed} settled={false} />;
}

function hasTranslation(r: Row): boolean {
  return r.translated !== "" || r.committedTranslated !== "";
}

function Translation({ row }: { row: Row }) {
  return <Spans text={row.translated} previous={row.prevTranslated} committed={row.committedTranslated} settled={row.isFinal} />;
}

function EmptyChat() {
  const [stamp, setStamp] = useState("");
  useEffect(() => {
    let live = true;
    translate.invoke("get_build_stamp").then((s) => live && typeof s === "string" && setStamp(s), ignore);
    return () => {
      live = false;
    };
  }, []);
  return (
    <div className="tx-empty">
      <div>{t("Listening for speech…")}</div>
      {stamp !== "" && <div className="tx-stamp">{stamp}</div>}
    </div>
  );
}

// The header's clock: the one part of the view that a tick of the session clock redraws.
function HeaderClock({ clock }: { clock: SessionClock }) {
  const seconds = useSyncExternalStore(clock.subscribe, clock.read);
  return <span className="tx-clock">{clockText(seconds)}</span>;
}

function Alert({ text }: { text: string }) {
  return (
    <div role="alert" className="tx-alert">
      <span className="tx-alert-sq" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

// Marks the live rows out of sight (`data-off`), whose caret and placeholder then hold still: a row the
// reader scrolled away from costs no step of theirs. One observer for the view's life; rows come and go.
class OffScreen {
  private observer: IntersectionObserver | null = null;

  readonly watch = (el: HTMLElement | null): (() => void) | undefined => {
    if (!el || typeof IntersectionObserver === "undefined") return undefined;
    this.observer ??= new IntersectionObserver((entries) => {
      for (const e of entries) e.target.toggleAttribute("data-off", !e.isIntersecting);
    });
    this.observer.observe(el);
    return () => {
      this.observer?.unobserve(el);
      el.removeAttribute("data-off");
    };
  };

  dispose(): void {
    this.observer?.disconnect();
    this.observer = null;
  }
}

interface MenuItem {
  key: string;
  label: string;
  icon: ReactNode;
  on?: boolean;
  disabled?: boolean;
  run(): void;
  separatorBefore?: boolean;
}

export function TranslateView() {
  const lang = useLanguage();
  const [s, dispatch] = useReducer(reduce, INITIAL);
  const [appearance, setAppearance] = useState<string>("system");
  const theme = useTheme(appearance);
  const [menuOpen, setMenuOpen] = useState(false);
  const [feedback, setFeedback] = useState("");
  const feedbackTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const settings = useRef(new LatestOnly()).current;
  const menuRef = useRef<HTMLDivElement | null>(null);
  const moreRef = useRef<HTMLButtonElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const stuck = useRef(true);
  const clock = useRef(new SessionClock()).current;
  const offScreen = useRef(new OffScreen()).current;
  useEffect(() => () => offScreen.dispose(), [offScreen]);

  const readAppearance = useCallback(() => {
    void settings.run(
      () => translate.invoke("get_settings"),
      (v: UserSettings) => {
        const a = v?.general?.appearance;
        if (a === "system" || a === "light" || a === "dark") setAppearance(a);
      },
    );
  }, [settings]);

  useEffect(() => {
    injectSheet("translate", sheet);
    clearPageBackground();
    const gate = new StartErrorGate();
    const l = translate.listeners();
    const registered = [
      l.on("voxquill://translate-status", (e) => {
        const status = e.payload === "active" ? "active" : "idle";
        if (status === "active") {
          gate.active();
          readAppearance();
          // A new session counts from 0 (set before the change is drawn, so no frame shows the old time).
          clock.reset();
        }
        dispatch({ type: "status", status, fromEvent: true });
      }),
      l.on("voxquill://translate-update", (e) => {
        const update = readUpdate(e.payload);
        if (update) dispatch({ type: "update", update, elapsed: clock.read() });
      }),
      l.on("voxquill://translate-error", (e) => {
        gate.error();
        dispatch({ type: "error", code: typeof e.payload === "string" ? e.payload : "" });
      }),
      l.on("voxquill://translate-paused", (e) => {
        const p = e.payload;
        dispatch({ type: "paused", paused: p?.paused === true, reason: typeof p?.reason === "string" ? p.reason : "", fromEvent: true });
      }),
      l.on("voxquill://translate-interpret", (e) => dispatch({ type: "interpret", on: e.payload === true, fromEvent: true })),
      l.on("voxquill://translate-view-mode", (e) => dispatch({ type: "viewMode", mode: readViewMode(e.payload), fromEvent: true })),
      l.on("voxquill://translate-ended", (e) => {
        if (typeof e.payload === "string" && e.payload !== "") dispatch({ type: "ended", id: e.payload, elapsed: clock.read() });
      }),
      l.on("voxquill://translate-summary", (e) => {
        const p = e.payload;
        if (!p || typeof p !== "object") return;
        dispatch({ type: "summary", title: typeof p.title === "string" ? p.title : "", summary: typeof p.summary === "string" ? p.summary : "" });
      }),
    ];
    readAppearance();
    translate.invoke("get_translate_status").then((v) => dispatch({ type: "status", status: v === true ? "active" : "idle", fromEvent: false }), ignore);
    translate.invoke("get_translate_view_mode").then((v) => dispatch({ type: "viewMode", mode: readViewMode(v), fromEvent: false }), ignore);
    translate.invoke("get_translate_paused").then((v) => {
      if (!v || typeof v !== "object") return;
      dispatch({ type: "paused", paused: v.paused === true, reason: typeof v.reason === "string" ? v.reason : "", fromEvent: false });
    }, ignore);
    translate.invoke("get_translate_interpret").then((v) => dispatch({ type: "interpret", on: v === true, fromEvent: false }), ignore);
    void Promise.all(registered).then(() =>
      gate.query(
        () => translate.invoke("get_translate_start_error"),
        (code) => dispatch({ type: "error", code }),
      ),
    );
    return () => {
      gate.close();
      l.dispose();
      settings.cancel();
    };
  }, [readAppearance, settings, clock]);

  // The session clock: one second a second while a session runs unpaused; after the session's end, however
  // it came (a stop, an error, the sound server gone), it keeps the session's time until the next start.
  const ticking = s.status === "active" && !s.paused;
  useEffect(() => {
    if (!ticking) return;
    const h = setInterval(() => clock.tick(), 1000);
    return () => clearInterval(h);
  }, [ticking, clock]);

  // The summary card's countdown, and its close 240 ms after the closing animation starts.
  const card = cardShown(s);
  const counting = card && !s.closing;
  useEffect(() => {
    if (!counting) return;
    const h = setInterval(() => dispatch({ type: "cardTick" }), CARD_STEP_MS);
    return () => clearInterval(h);
  }, [counting]);
  useEffect(() => {
    if (!s.closing) return;
    const h = setTimeout(() => void translate.invoke("translate_close_window").catch(ignore), CLOSE_DELAY_MS);
    return () => clearTimeout(h);
  }, [s.closing]);

  useEffect(
    () => () => {
      if (feedbackTimer.current) clearTimeout(feedbackTimer.current);
    },
    [],
  );

  // A click outside the open menu closes it.
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (menuRef.current?.contains(target) || moreRef.current?.contains(target)) return;
      setMenuOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setMenuOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [menuOpen]);

  const rows = s.transcript.rows;
  const shown = useMemo(() => shownRows(rows), [rows]);
  const errorCode = s.transcript.errorCode;
  const errorShown = errorCode !== "" ? errorMessage(errorCode) : "";

  const copy = useCallback((text: string, done: string) => {
    copyText(text).then(
      () => {
        setFeedback(t(done));
        if (feedbackTimer.current) clearTimeout(feedbackTimer.current);
        feedbackTimer.current = setTimeout(() => setFeedback(""), FEEDBACK_MS);
      },
      () => dispatch({ type: "error", code: "copyFailed" }),
    );
  }, []);

  // The rows' actions, the same for the view's whole life, so that a change of the header (the menu, a copy's
  // feedback) redraws no row.
  const editingText = useRef("");
  editingText.current = s.editingText;
  const rowActions = useMemo<RowActions>(
    () => ({
      copy: (r) => copy(rowCopy(r), "Copied"),
      edit: (r) => dispatch({ type: "edit", id: r.id, text: r.translated }),
      editText: (text) => dispatch({ type: "editText", text }),
      cancel: () => dispatch({ type: "editCancel" }),
      save: (r) => {
        const text = editingText.current;
        dispatch({ type: "editSave" });
        void translate.invoke("edit_current_segment", { segId: r.id, translated: text }).catch(ignore);
      },
      remove: (r) => {
        dispatch({ type: "delete", id: r.id });
        void translate.invoke("delete_current_segment", { segId: r.id }).catch(ignore);
      },
      watch: offScreen.watch,
    }),
    [copy, offScreen],
  );

  // Automatic scrolling of the chat list while it is stuck to the bottom; the caption list always follows.
  // A list already at its bottom is left alone, so that a pass with nothing to move draws nothing.
  const scrollDown = useCallback(() => {
    const el = listRef.current;
    if (el && el.scrollTop < el.scrollHeight - el.clientHeight) el.scrollTop = el.scrollHeight;
  }, []);
  useLayoutEffect(() => {
    if (s.viewMode === "caption") {
      scrollDown();
      return;
    }
    if (!stuck.current) return;
    // At once, in the frame that draws the change, then on the next two frames for what settles later.
    scrollDown();
    let second = 0;
    const first = requestAnimationFrame(() => {
      scrollDown();
      second = requestAnimationFrame(scrollDown);
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [rows, errorShown, s.viewMode, scrollDown]);
  const drawn = !card && (s.status === "active" || errorShown !== "");
  useEffect(() => {
    const el = listRef.current;
    if (!drawn || !el || typeof ResizeObserver === "undefined") return;
    // The caption list always follows, also while its rows are still being laid out after a switch.
    const caption = s.viewMode === "caption";
    const ro = new ResizeObserver(() => {
      if (caption || stuck.current) scrollDown();
    });
    ro.observe(el);
    for (const child of Array.from(el.children)) ro.observe(child);
    return () => ro.disconnect();
  }, [s.viewMode, drawn, scrollDown]);
  const onScroll = () => {
    const el = listRef.current;
    if (el) stuck.current = el.scrollHeight - el.scrollTop - el.clientHeight < STUCK_PX;
  };

  const rootStyle = { ...theme.variables, "--vq-lime-ink": LIGHT.ink } as React.CSSProperties;
  const langAttr = lang === "zh" ? "zh-CN" : "en";

  if (card && s.ended) {
    const fraction = s.cardBudget > 0 ? s.cardLeft / s.cardBudget : 0;
    const ended = s.ended;
    return (
      <main className="tx-root tx-drawn" data-window="translate" lang={langAttr} style={rootStyle} onMouseDown={startDrag}>
        <section
          className={`wrapup-card${s.closing ? " wrapup-closing" : ""}`}
          aria-label={t("Saved to Transcripts")}
          onMouseEnter={() => dispatch({ type: "hover", on: true })}
          onMouseLeave={() => dispatch({ type: "hover", on: false })}
        >
          <div className="wrapup-head">
            <CheckBadge size={18} />
            <span>{t("Saved to Transcripts")}</span>
            <span className="wrapup-meta">
              {clockText(ended.duration)} · {lineCount(rows)} {t("lines")}
            </span>
          </div>
          {s.summary ? (
            <h1 className="wrapup-title">{s.summary.title}</h1>
          ) : (
            <h1 className="wrapup-title wrapup-wait">{t("Generating title…")}</h1>
          )}
          {s.summary ? <p className="wrapup-summary">{s.summary.summary}</p> : <p className="wrapup-summary wrapup-wait">{t("Summarizing…")}</p>}
          <div className="wrapup-actions">
            <button type="button" className="wrapup-btn wrapup-primary" onClick={() => void translate.invoke("open_session_detail", { id: ended.id }).catch(ignore)}>
              {t("View details")}
            </button>
            <button type="button" className="wrapup-btn wrapup-secondary wrapup-copy" onClick={() => copy(bilingualText(rows), "Copied bilingual")}>
              {feedback !== "" ? t("Copied") : t("Copy all")}
            </button>
            <button type="button" className="wrapup-btn wrapup-close" onClick={() => dispatch({ type: "closeCard" })}>
              {t("Close")}
            </button>
          </div>
          <div className="wrapup-bar" aria-hidden="true">
            <span style={{ width: `${fraction * 100}%` }} />
          </div>
        </section>
      </main>
    );
  }

  if (!drawn) return <main className="tx-root" data-window="translate" lang={langAttr} style={rootStyle} />;

  const chat = s.viewMode === "chat";
  const none = rows.length === 0;
  const items: MenuItem[] = [
    {
      key: "layout",
      label: chat ? t("Switch to caption mode") : t("Switch to chat mode"),
      icon: chat ? <CaptionIcon /> : <ChatIcon />,
      run: () => void translate.invoke("set_translate_view_mode", { mode: chat ? "caption" : "chat" }).catch(ignore),
    },
    {
      key: "speak",
      label: s.interpret ? t("Stop speaking translations") : t("Speak translations aloud"),
      icon: s.interpret ? <SpeakerOffIcon /> : <SpeakerOnIcon />,
      on: s.interpret,
      run: () => {
        const on = !s.interpret;
        dispatch({ type: "interpret", on, fromEvent: true });
        void translate.invoke("translate_set_interpret", { on }).catch(ignore);
      },
    },
    {
      key: "settings",
      label: t("Translate settings"),
      icon: <GearIcon />,
      run: () => void translate.invoke("open_settings_section", { section: "translate" }).catch(ignore),
    },
    { key: "copy", label: t("Copy bilingual"), icon: <CopyIcon size={13} />, disabled: none, separatorBefore: chat, run: () => copy(bilingualText(rows), "Copied bilingual") },
    { key: "copyT", label: t("Copy translated only"), icon: <CopyIcon size={13} />, disabled: none, run: () => copy(translatedText(rows), "Copied translated") },
    { key: "md", label: t("Export .md"), icon: <ExportIcon size={13} />, disabled: none, run: () => downloadFile(markdownFile(rows, Date.now())) },
    { key: "txt", label: t("Export .txt"), icon: <ExportIcon size={13} />, disabled: none, run: () => downloadFile(textFile(rows, Date.now())) },
    { key: "clear", label: t("Clear transcript"), icon: <ClearIcon />, separatorBefore: chat, run: () => dispatch({ type: "clear" }) },
  ];

  const menu = menuOpen && (
    <div className={`tx-menu ${chat ? "tx-menu-chat" : "tx-menu-caption"}`} role="menu" ref={menuRef}>
      {items.map((it) => (
        <div key={it.key} className="tx-menu-cell" role="none">
          {it.separatorBefore && <div className="tx-sep" role="separator" />}
          <button
            type="button"
            role="menuitem"
            className="tx-item"
            disabled={it.disabled}
            onClick={() => {
              setMenuOpen(false);
              it.run();
            }}
          >
            <span className="tx-item-icon">{it.icon}</span>
            <span className="tx-item-label">{it.label}</span>
            {it.on && <span className="tx-item-on" aria-hidden="true" />}
          </button>
        </div>
      ))}
    </div>
  );

  return (
    <main className={`tx-root tx-drawn tx-mode-${s.viewMode}`} data-window="translate" lang={langAttr} style={rootStyle} onMouseDown={startDrag}>
      <header className="tx-head">
        <div className="tx-head-left">
          {/* A session that ended by itself (its error stays shown) transcribes nothing. */}
          {s.status === "active" && <span className={`tx-chip${s.paused ? " tx-chip-paused" : ""}`}>{s.paused ? t("Paused") : t("Transcribing")}</span>}
          <HeaderClock clock={clock} />
          {feedback !== "" && (
            <span className="tx-feedback" role="status">
              {"✓ "}
              {feedback}
            </span>
          )}
        </div>
        <div className="tx-head-right">
          <button
            type="button"
            className="tx-icon"
            title={s.paused ? t("Resume translating") : t("Pause translating")}
            aria-label={s.paused ? t("Resume translating") : t("Pause translating")}
            onClick={() => void translate.invoke("translate_set_paused", { paused: !s.paused }).catch(ignore)}
          >
            {s.paused ? <PlayIcon /> : <PauseIcon />}
          </button>
          <button
            type="button"
            className="tx-icon"
            ref={moreRef}
            title={t("More")}
            aria-label={t("More")}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
          >
            <DotsIcon />
          </button>
          <button
            type="button"
            className="tx-icon tx-stop"
            title={t("Stop translating")}
            aria-label={t("Stop translating")}
            onClick={() => void translate.invoke("toggle_translate").catch(ignore)}
          >
            <StopIcon />
          </button>
        </div>
        {chat && menu}
      </header>
      {!chat && menu}
      {s.paused && (
        <div className="tx-banner" role="status">
          <span className="tx-banner-sq" aria-hidden="true" />
          {s.pausedReason === "dictation" ? t("Dictating — translate paused") : t("Translate paused")}
        </div>
      )}
      {chat ? (
        <div className="tx-chat" ref={listRef} onScroll={onScroll}>
          {errorShown !== "" && <Alert text={errorShown} />}
          {none && errorShown === "" && <EmptyChat />}
          <ChatRows rows={shown} segStarts={s.transcript.segStarts} editingId={s.editingId} editingText={s.editingText} actions={rowActions} lang={lang} />
        </div>
      ) : (
        <div className="tx-caption" ref={listRef}>
          {errorShown !== "" && <Alert text={errorShown} />}
          {none && <div className="tx-cap-empty">{t("Listening…")}</div>}
          <CaptionRows rows={shown} />
        </div>
      )}
    </main>
  );
}

// The rows of both layouts, memoised on what they draw: a change of the header or the menu redraws neither
// layout's list of up to 200 rows.
interface ChatRowsProps {
  rows: readonly Row[];
  segStarts: ReadonlyMap<number, number>;
  editingId: number | null;
  editingText: string;
  actions: RowActions;
  lang: string;
}

const ChatRows = memo(function ChatRows({ rows, segStarts, editingId, editingText, actions, lang }: ChatRowsProps) {
  return (
    <>
      {rows.map((r) => (
        <ChatRow
          key={r.id}
          row={r}
          time={rowTime(segStarts.get(r.id) ?? 0)}
          editing={editingId === r.id}
          editingText={editingId === r.id ? editingText : ""}
          actions={actions}
          lang={lang}
        />
      ))}
    </>
  );
});

const CaptionRows = memo(function CaptionRows({ rows }: { rows: readonly Row[] }) {
  const newestId = rows.length > 0 ? (rows[rows.length - 1] as Row).id : null;
  return (
    <>
      {rows.map((r) => {
        const newest = r.id === newestId;
        return (
          <div key={r.id} className={`tx-cap-row${newest ? " tx-cap-new" : ""}`}>
            <div className="tx-cap-src">
              <Spans text={r.source} previous={r.prevSource} committed={r.committedSource} settled={r.isFinal} />
              {newest && !r.isFinal && <span className="tx-caret" aria-hidden="true" />}
            </div>
            {!r.noTranslation && (
              <div className="tx-cap-tr">
                {hasTranslation(r) ? <Translation row={r} /> : newest && !r.isFinal ? <span className="tx-shimmer" aria-hidden="true" /> : null}
              </div>
            )}
          </div>
        );
      })}
    </>
  );
});

interface RowActions {
  copy(row: Row): void;
  edit(row: Row): void;
  editText(text: string): void;
  cancel(): void;
  save(row: Row): void;
  remove(row: Row): void;
  // Watches a live row's box while it is drawn; the returned function ends the watch.
  watch(el: HTMLElement | null): (() => void) | undefined;
}

interface ChatRowProps {
  row: Row;
  time: string;
  editing: boolean;
  editingText: string;
  actions: RowActions;
  // The interface language, so that a change redraws the rows' labels.
  lang: string;
}

const ChatRow = memo(function ChatRow({ row, time, editing, editingText, actions }: ChatRowProps) {
  const translation = !row.noTranslation && (hasTranslation(row) || !row.isFinal || editing);
  return (
    <div className={`seg-row${row.side === "b" ? " seg-b" : ""}${row.isFinal ? " seg-final" : ""}`} data-seg={row.id} ref={row.isFinal ? undefined : actions.watch}>
      <div className="seg-time">{time}</div>
      <div className="seg-body">
        <div className="seg-source">
          {row.isFinal ? (
            <Spans text={row.source} previous={row.prevSource} committed={row.committedSource} settled />
          ) : shownFromCommitted(row) ? (
            <RevealedSource row={row} />
          ) : (
            <Spans text={row.source} previous={row.prevSource} committed={row.committedSource} settled={false} />
          )}
          {!row.isFinal && <span className="tx-caret" aria-hidden="true" />}
        </div>
        {translation &&
          (editing ? (
            <div className="seg-edit">
              <textarea
                className="seg-area"
                rows={2}
                autoFocus
                aria-label={t("Edit translation")}
                value={editingText}
                onChange={(e) => actions.editText(e.target.value)}
              />
              <div className="seg-edit-acts">
                <button type="button" className="seg-tab seg-cancel" onClick={actions.cancel}>
                  {t("Cancel")}
                </button>
                <button type="button" className="seg-tab seg-save" onClick={() => actions.save(row)}>
                  {t("Save")}
                </button>
              </div>
            </div>
          ) : (
            <div className="seg-tr">
              <span className="seg-globe">
                <GlobeIcon />
              </span>
              {hasTranslation(row) ? <Translation row={row} /> : <span className="tx-shimmer" aria-hidden="true" />}
            </div>
          ))}
      </div>
      {row.isFinal && !editing && (
        <div className="seg-acts">
          <button type="button" className="seg-act" title={t("Copy")} aria-label={t("Copy")} onClick={() => actions.copy(row)}>
            <CopyIcon />
          </button>
          <button type="button" className="seg-act" title={t("Edit translation")} aria-label={t("Edit translation")} onClick={() => actions.edit(row)}>
            <EditIcon />
          </button>
          <button type="button" className="seg-act" title={t("Delete")} aria-label={t("Delete")} onClick={() => actions.remove(row)}>
            <DeleteIcon />
          </button>
        </div>
      )}
    </div>
  );
});

// A live source is revealed unless its letters do not (yet) begin with its committed prefix: then only the
// prefix shows.
function shownFromCommitted(row: Row): boolean {
  return row.committedSource === "" || commonLetterCount(row.source, row.committedSource) >= letterCount(row.committedSource);
}

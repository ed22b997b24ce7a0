// The history page: the Dictation and Live Translate tabs with their 14-day charts and lists by day, and the
// session detail with its summary, transcript, copy, exports and deletion.
import { memo, startTransition, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { bridgeFor } from "../../../bridge/contracts";
import { platformRecord } from "../../../bridge/host";
import { LatestOnly } from "../../../bridge/order";
import type { ActivityEntry, DayStats, SessionSummary } from "../../../bridge/records";
import { dateLocale, plural, t, tf } from "../../../i18n";
import { useLanguage } from "../../../i18n/useLanguage";
import { injectSheet } from "../../../theme/sheets";
import { StatusSquare } from "../../../widgets";
import { epochMs } from "../frame";
import { SessionNotDeleted, useFrame } from "../MainFrame";
import { copyText } from "../overview/OverviewPage";
import historySheet from "./history.css?raw";
import {
  barHeights, copyTextOf, dayLabel, dictationValues, durationMs, durationText, exportBilingual, exportMarkdown, exportTranslated, groupByDay, hhmm,
  hoursMinutes, interpretMinutes, lastDays, midnightOf, monthDay, pairTitle, segmentsOf, segmentTime, sessionStart, showsTranslation, speakers, wordCount,
  type ExportFile, type Session,
} from "./model";

const main = bridgeFor("main");

// Application icons for the page's lifetime: bundle id to a PNG object URL.
const icons = new Map<string, string>();
const fetching = new Set<string>();
const iconListeners = new Set<() => void>();
let iconVersion = 0;

function fetchIcons(ids: readonly string[]): void {
  for (const id of ids) {
    if (!id || icons.has(id) || fetching.has(id)) continue;
    fetching.add(id);
    main.invoke("get_app_icon", { bundleId: id }).then(
      (bytes) => {
        fetching.delete(id);
        if (!Array.isArray(bytes) || bytes.length === 0) return;
        icons.set(id, URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: "image/png" })));
        iconVersion++;
        for (const l of [...iconListeners]) l();
      },
      () => fetching.delete(id),
    );
  }
}

function useIconVersion(): number {
  return useSyncExternalStore(
    (cb) => {
      iconListeners.add(cb);
      return () => iconListeners.delete(cb);
    },
    () => iconVersion,
  );
}

// A file download through the web view: a blob under the given name.
export function downloadFile(file: ExportFile): void {
  const url = URL.createObjectURL(new Blob([file.content], { type: file.type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = file.name;
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

const atOf = (a: ActivityEntry) => epochMs(a.at) ?? 0;

export function HistoryPage() {
  const frame = useFrame();
  useLanguage();
  useEffect(() => injectSheet("history", historySheet), []);
  // A refused delete keeps the session and says why until the next delete goes through.
  const [deleteFailure, setDeleteFailure] = useState<string | null>(null);
  const remove = (id: string) =>
    frame.deleteSession(id).then(
      () => setDeleteFailure(null),
      (err: unknown) =>
        setDeleteFailure(err instanceof SessionNotDeleted ? "" : typeof err === "string" ? err : err instanceof Error ? err.message : String(err)),
    );
  // The focus follows a keyboard user between the list and the detail: a row that opens a session leaves
  // the screen, and so does the back button when the detail closes; where the focus went with them, the
  // back button takes it, and on the way back the row of that session (the selected tab when it is gone).
  const opened = useRef<string | null>(null);
  const page = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = opened.current;
    opened.current = frame.openSession;
    const active = document.activeElement;
    const lost = !active || active === document.body || !!active.closest("[hidden]") || !active.isConnected;
    if (!lost || !page.current) return;
    if (frame.openSession) page.current.querySelector<HTMLElement>(".vq-back")?.focus();
    else if (before) {
      const row = [...page.current.querySelectorAll<HTMLElement>(".vq-session-open")].find((e) => e.dataset.session === before);
      (row ?? page.current.querySelector<HTMLElement>(".vq-history [role=tab][aria-selected=true]"))?.focus();
    }
  }, [frame.openSession]);
  // The list stays alive under an open session, so closing it shows the list on the tab it had.
  return (
    <div ref={page} className="vq-history-page">
      {deleteFailure !== null ? (
        <p className="vq-frame-line" role="alert">
          {deleteFailure ? tf("The session could not be deleted: {reason}", { reason: deleteFailure }) : t("The session could not be deleted.")}
        </p>
      ) : null}
      {frame.openSession ? <SessionDetail key={frame.openSession} id={frame.openSession} remove={remove} /> : null}
      <div hidden={frame.openSession !== null}>
        <HistoryList remove={remove} />
      </div>
    </div>
  );
}


type Remove = (id: string) => Promise<void>;

function HistoryList({ remove }: { remove: Remove }) {
  const frame = useFrame();
  const [tab, setTab] = useState<"dictation" | "translate">("dictation");
  const [stats, setStats] = useState<Record<string, DayStats> | null>(null);
  const tabs = useRef<Array<HTMLButtonElement | null>>([]);
  useEffect(() => {
    let live = true;
    const q = new LatestOnly();
    const read = () => void q.run(() => main.invoke("get_daily_stats"), (s) => live && setStats(s ?? null));
    // The frame holds the sessions already; reading them again (every file, in the shell's own loop) waits
    // until the page's first frame is drawn, so that frame is not held up behind it.
    const cancelRefresh = afterNextFrame(() => void frame.refreshSessions().catch(() => undefined));
    read();
    const listeners = main.listeners();
    void listeners.on("voxquill://activity", read);
    return () => {
      live = false;
      cancelRefresh();
      q.cancel();
      listeners.dispose();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const now = Date.now();
  const days = lastDays(now);
  const dictation = tab === "dictation";
  const values = dictation ? dictationValues(days, stats) : interpretMinutes(days, frame.sessions);
  const note = dictation ? "Words dictated in the last 14 days" : "Time interpreted in the last 14 days";
  const hm = hoursMinutes(values);
  const pick = (next: "dictation" | "translate") => {
    setTab(next);
    tabs.current[next === "dictation" ? 0 : 1]?.focus();
  };
  const onTabKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") pick(dictation ? "translate" : "dictation");
    else if (e.key === "Home") pick("dictation");
    else if (e.key === "End") pick("translate");
    else return;
    e.preventDefault();
  };

  return (
    <div className="vq-history">
      <div role="tablist" className="vq-tabs" onKeyDown={onTabKey}>
        {(["dictation", "translate"] as const).map((k, i) => (
          <button key={k} ref={(el) => void (tabs.current[i] = el)} type="button" role="tab" className="vq-tab" aria-selected={tab === k} tabIndex={tab === k ? 0 : -1} onClick={() => setTab(k)}>
            {t(k === "dictation" ? "Dictation" : "Live Translate")}
          </button>
        ))}
      </div>
      <div className="vq-summary-card" role="tabpanel">
        <div className="vq-summary-top">
          <span className="vq-summary-note">{t(note)}</span>
          <span className="vq-summary-figure">
            {dictation ? (
              <>
                {values.reduce((a, b) => a + b, 0).toLocaleString(dateLocale())}
                <span className="vq-unit"> {t("words")}</span>
              </>
            ) : (
              <>
                {hm.hours}
                <span className="vq-unit"> h </span>
                {hm.minutes}
                <span className="vq-unit"> ′</span>
              </>
            )}
          </span>
        </div>
        <BarChart name={t(note)} values={values} days={days.map((d) => d.midnight)} />
      </div>
      {dictation ? <DictationList activities={frame.activities} today={midnightOf(now)} /> : <SessionList sessions={frame.sessions} now={now} remove={remove} />}
    </div>
  );
}

export function BarChart({ name, values, days }: { name: string; values: readonly number[]; days: readonly number[] }) {
  const heights = barHeights(values);
  const w = 14;
  const gap = 6;
  const width = 14 * w + 13 * gap;
  return (
    <div className="vq-bars">
      <svg role="img" aria-label={name} viewBox={`0 0 ${width} 91.5`} width="100%" height="91.5" preserveAspectRatio="none">
        {heights.map((h, i) => {
          const x = i * (w + gap);
          const today = i === heights.length - 1;
          const y = 90 - h;
          return (
            <path key={days[i]} className={today ? "vq-bar vq-bar-today" : "vq-bar"} data-height={h}
              d={`M${x + 0.75} 90 V${y + 4} Q${x + 0.75} ${y + 0.75} ${x + 4} ${y + 0.75} H${x + w - 4} Q${x + w - 0.75} ${y + 0.75} ${x + w - 0.75} ${y + 4} V90`}
              fill={today ? "var(--vq-lime)" : "var(--vq-card)"} stroke={today ? "var(--vq-edge)" : "var(--vq-hair)"} strokeWidth={1.5} />
          );
        })}
        <line x1={0} y1={90.75} x2={width} y2={90.75} stroke="var(--vq-edge)" strokeWidth={1.5} />
      </svg>
      <div className="vq-bar-labels">
        <span>{monthDay(days[0] as number)}</span>
        <span>{monthDay(days[6] as number)}</span>
        <span className="vq-bar-today-label">{t("Today")}</span>
      </div>
    </div>
  );
}

function Glyph({ activity }: { activity: ActivityEntry }) {
  useIconVersion();
  const [broken, setBroken] = useState(false);
  const id = typeof activity.bundleId === "string" ? activity.bundleId : "";
  const url = icons.get(id);
  const name = typeof activity.app === "string" ? activity.app : typeof activity.appName === "string" ? activity.appName : "";
  if (url && !broken) return <img className="vq-glyph vq-glyph-icon" src={url} alt="" onError={() => setBroken(true)} />;
  if (name) return <span className="vq-glyph" aria-hidden="true">{[...name][0]?.toUpperCase()}</span>;
  return (
    <span className="vq-glyph" aria-hidden="true">
      <svg width="14" height="14" viewBox="0 0 14 14"><rect x="1.5" y="2.5" width="11" height="9" rx="1.5" fill="none" stroke="currentColor" /><path d="M1.5 5h11" stroke="currentColor" /></svg>
    </span>
  );
}

// Rows a first frame may show: a window's height of 40 px rows (the charts above them take more).
export function firstRows(): number {
  const tall = typeof window !== "undefined" && Number.isFinite(window.innerHeight) ? window.innerHeight : 0;
  return Math.max(24, Math.ceil(tall / 40));
}

// Calls `then` once the frame being prepared has been drawn; answers the cancel.
function afterNextFrame(then: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  if (typeof requestAnimationFrame !== "function") {
    timer = setTimeout(then, 0);
    return () => clearTimeout(timer);
  }
  const id = requestAnimationFrame(() => void (timer = setTimeout(then, 0)));
  return () => {
    cancelAnimationFrame(id);
    clearTimeout(timer);
  };
}

// Keeps a first frame's rows within the part of the page's scroller that shows, so that frame does not make
// the page scrollable: a page that first overflows its scroller costs WebKit a good part of a frame (its
// scrolling layers) and it is paid in the next frame instead. The rows are cut at the scroller's lower edge,
// where the scroller cuts them once the rest arrives, and the page's bottom padding is taken back, so the
// frame shows what the settled page shows. Answers the undo.
function fitToScroller(box: HTMLElement): () => void {
  const scroller = box.closest("main");
  const page = box.parentElement;
  if (!scroller || !page) return () => undefined;
  const undo = () => {
    box.style.maxHeight = "";
    box.style.overflow = "";
    box.style.marginBottom = "";
  };
  // Clipped, the box holds its first day's top margin inside it (the margin no longer passes through its top
  // edge), so it is measured clipped.
  box.style.overflow = "hidden";
  const top = box.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  const room = scroller.scrollTop + scroller.clientHeight - top;
  const pad = parseFloat(getComputedStyle(page).paddingBottom) || 0;
  if (box.scrollHeight + pad <= room) {
    undo();
    return () => undefined;
  }
  box.style.maxHeight = `${Math.max(0, room)}px`;
  box.style.marginBottom = `${-pad}px`;
  return undo;
}

// Drawn again only when the entries, the day or the language change: the stats and the sessions that arrive
// after the page shows, and the frame's other updates, leave the rows as they are. A page that opens draws the
// rows a window can show at once and the rest below them right after its first frame, so a long history opens
// as fast as a short one.
const DictationList = memo(function DictationList({ activities, today }: { activities: readonly ActivityEntry[]; today: number }) {
  useLanguage();
  const [whole, setWhole] = useState(() => activities.length <= firstRows());
  useEffect(() => (whole ? undefined : afterNextFrame(() => startTransition(() => setWhole(true)))), [whole]);
  const list = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (whole || !list.current) return undefined;
    injectSheet("history", historySheet); // the rows are measured as they will look
    return fitToScroller(list.current);
  }, [whole]);
  const limit = whole ? activities.length : firstRows();
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const ids = [...new Set(activities.map((a) => (typeof a.bundleId === "string" ? a.bundleId : "")).filter(Boolean))].sort().join("\n");
  useEffect(() => fetchIcons(ids ? ids.split("\n") : []), [ids]);
  if (activities.length === 0)
    return (
      <p className="vq-empty">
        <span className="vq-fn-cap">{platformRecord().fnKey.compact}</span>
        {t("Nothing dictated yet. Hold your dictation key and speak.")}
      </p>
    );
  const keyOf = (a: ActivityEntry) => `${String(a.at)}\u0000${String(a.kind)}\u0000${String(a.text)}`;
  const copy = (a: ActivityEntry) => {
    const text = String(a.text ?? "");
    if (!text.trim()) return;
    const k = keyOf(a);
    copyText(text).then(
      () => {
        setCopied(k);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied((c) => (c === k ? null : c)), 1200);
      },
      () => undefined,
    );
  };
  let drawn = 0;
  return (
    <div ref={list}>
      {groupByDay(activities, atOf).map((g) => {
        const counts = g.items.map((a) => wordCount(String(a.text ?? "")));
        const first = drawn;
        drawn += g.items.length;
        if (first >= limit) return null;
        return (
          <section key={g.key} className="vq-group">
            <h3 className="vq-group-head">{`${dayLabel(g.at, today)} · ${plural(counts.reduce((n, c) => n + c, 0), "{n} word", "{n} words")}`}</h3>
            {g.items.slice(0, limit - first).map((a, i) => {
              const k = keyOf(a);
              const text = String(a.text ?? "");
              return (
                <div key={`${k}${i}`} className="vq-hrow">
                  <span className="vq-hrow-time">{hhmm(atOf(a))}</span>
                  <Glyph activity={a} />
                  <span className="vq-hrow-text" title={text}>{text}</span>
                  <span className="vq-hrow-count">{counts[i]}</span>
                  <button type="button" className="vq-icon-button" title={t("Copy")} aria-label={t("Copy")} onClick={() => copy(a)}>
                    {copied === k ? <StatusSquare kind="solid" title={t("Copied")} /> : <CopyIcon />}
                  </button>
                </div>
              );
            })}
          </section>
        );
      })}
    </div>
  );
});

function CopyIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true"><rect x="4.5" y="4.5" width="8" height="8" rx="1.5" fill="none" stroke="currentColor" /><path d="M9.5 2.5V2a.5.5 0 0 0-.5-.5H2a.5.5 0 0 0-.5.5v7a.5.5 0 0 0 .5.5h.5" fill="none" stroke="currentColor" /></svg>
  );
}

function SessionList({ sessions, now, remove }: { sessions: readonly SessionSummary[]; now: number; remove: Remove }) {
  const frame = useFrame();
  if (sessions.length === 0) return <p className="vq-empty">{t("No saved sessions yet. Tap your Translate hotkey to start one.")}</p>;
  const start = (s: SessionSummary) => Number(s.startedAt) || 0;
  const lines = (s: SessionSummary) => Number(s.segmentCount) || 0;
  return (
    <div>
      {groupByDay(sessions, start).map((g) => (
        <section key={g.key} className="vq-group">
          <h3 className="vq-group-head">{`${dayLabel(g.at, now)} · ${plural(g.items.reduce((n, s) => n + lines(s), 0), "{n} lines", "{n} lines")}`}</h3>
          {g.items.map((s) => (
            <div key={s.id} className="vq-hrow vq-session-row">
              <button type="button" className="vq-session-open" data-session={s.id} onClick={() => frame.setOpenSession(s.id)}>
                <span className="vq-hrow-time">{hhmm(start(s))}</span>
                <span className="vq-glyph" title={pairTitle(s.languagePair)}>↔</span>
                <span className="vq-hrow-text">{String(s.title || s.preview || "") || t("(empty)")}</span>
                <span className="vq-hrow-count">{plural(lines(s), "{n} lines", "{n} lines")}</span>
              </button>
              <span className="vq-row-end">
                <span className="vq-chevron" aria-hidden="true">›</span>
                <button type="button" className="vq-icon-button vq-delete" title={t("Delete")} aria-label={t("Delete")} onClick={() => void remove(s.id)}>×</button>
              </span>
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

function SessionDetail({ id, remove }: { id: string; remove: Remove }) {
  const frame = useFrame();
  const [session, setSession] = useState<Session | null>(null);
  const [loading, setLoading] = useState(true);
  const [notice, setNotice] = useState<string | null>(null);
  const [menu, setMenu] = useState(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const buttons = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    setLoading(true);
    main.invoke("get_translate_session", { id }).then(
      (s) => live && setSession((s as Session | null) ?? null),
      () => live && setSession(null),
    ).finally(() => live && setLoading(false));
    const listeners = main.listeners();
    void listeners.on("voxquill://translate-session-saved", () => {
      main.invoke("get_translate_session", { id }).then(
        (s) => live && s && setSession(s as Session),
        () => undefined,
      );
    });
    return () => {
      live = false;
      listeners.dispose();
      clearTimeout(noticeTimer.current);
    };
  }, [id]);

  useEffect(() => {
    if (!menu) return;
    const close = (e: MouseEvent) => {
      if (!buttons.current?.contains(e.target as Node)) setMenu(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [menu]);

  const show = (text: string) => {
    setNotice(text);
    clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(null), 1400);
  };
  const now = Date.now();
  const copy = () => {
    if (!session) return;
    const text = copyTextOf(session);
    if (!text.trim()) return;
    copyText(text).then(() => show("Copied"), () => undefined);
  };
  const exportAs = (file: ExportFile) => {
    setMenu(false);
    downloadFile(file);
    show(file.notice);
  };
  const segs = session ? segmentsOf(session) : [];
  const started = session ? Number(session.startedAt) || 0 : 0;
  const title = session ? (typeof session.title === "string" && session.title ? session.title : sessionStart(started, now)) : t("Loading…");
  const tags = session && Array.isArray(session.tags) ? (session.tags as unknown[]).filter((x): x is string => typeof x === "string") : [];

  return (
    <div className="vq-detail">
      <button type="button" className="vq-back" onClick={() => frame.setOpenSession(null)}>
        <span aria-hidden="true">‹</span> {t("Transcribe")}
      </button>
      <div className="vq-detail-head">
        <div className="vq-detail-heading">
          {session ? (
            <div className="vq-detail-kicker">
              <span className="vq-dot7" aria-hidden="true" />
              <span className="vq-caps">{t("Transcribe")}</span>
              <span className="vq-t3">{` · ${dayLabel(started, now)} · ${hhmm(started)}`}</span>
            </div>
          ) : null}
          <h2 className="vq-detail-title">{title}</h2>
        </div>
        <div className="vq-detail-buttons" ref={buttons}>
          {notice ? <span className="vq-notice" role="status">{`✓ ${t(notice)}`}</span> : null}
          <button type="button" className="vq-plain-button" disabled={!session} onClick={copy}>{t("Copy")}</button>
          <button type="button" className="vq-export-button" disabled={!session} aria-expanded={menu} onClick={() => setMenu((m) => !m)}>{t("Export")}</button>
          {menu && session ? (
            <div className="vq-menu" role="menu">
              <button type="button" role="menuitem" onClick={() => exportAs(exportBilingual(session))}>{t("Export bilingual")}</button>
              <button type="button" role="menuitem" onClick={() => exportAs(exportTranslated(session))}>{t("Export translated")}</button>
              <button type="button" role="menuitem" onClick={() => exportAs(exportMarkdown(session, now))}>{t("Export .md")}</button>
              <div role="separator" className="vq-menu-sep" />
              <button type="button" role="menuitem" className="vq-danger" onClick={() => { setMenu(false); void remove(id); }}>{t("Delete")}</button>
            </div>
          ) : null}
        </div>
      </div>
      {session && typeof session.summary === "string" && session.summary ? (
        <section className="vq-summary-block">
          <div className="vq-caps">✦ {t("Summary")}</div>
          <p>{session.summary}</p>
          {tags.length > 0 ? <div className="vq-tags">{tags.map((tag) => <span key={tag} className="vq-tag">{`# ${tag}`}</span>)}</div> : null}
        </section>
      ) : null}
      {session && segs.length > 0 ? (
        <div className="vq-transcript-head">
          <span className="vq-caps">{t("Transcript")}</span>
          <span className="vq-t3">{`${durationText(durationMs(session))} · ${segs.length} ${t("lines")} · ${speakers(session)} ${t("speakers")}`}</span>
        </div>
      ) : null}
      {loading ? <p className="vq-t3">{t("Loading…")}</p> : session && segs.length === 0 ? <p className="vq-t3">{t("(Empty session)")}</p> : null}
      {session && !loading
        ? segs.map((g, i) => (
            <div key={`${String(g.id)}${i}`} className="vq-seg">
              <span className={g.side === "b" ? "vq-seg-time vq-t2" : "vq-seg-time"}>{segmentTime(g, session)}</span>
              <div>
                <div className="vq-seg-source">{String(g.source ?? "")}</div>
                {showsTranslation(g) ? <div className="vq-seg-translated"><span aria-hidden="true" className="vq-globe">◍</span>{String(g.translated)}</div> : null}
              </div>
            </div>
          ))
        : null}
    </div>
  );
}

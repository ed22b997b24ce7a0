// The overlay window's view: one pill at the bottom centre showing the dictation's state, its live text and
// the correction review, a strip of short messages above it, and the pill's rectangle reported to the shell
// (which passes clicks through everywhere else).
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { bridgeFor } from "../../bridge/contracts";
import { LatestOnly } from "../../bridge/order";
import type { CorrectionReviewPayload, CorrectionReviewSuspect, DockRect, UserSettings } from "../../bridge/records";
import { platformRecord } from "../../bridge/host";
import { errorText, t, tf } from "../../i18n";
import { useLanguage } from "../../i18n/useLanguage";
import { reviewSpans } from "../../livetext";
import { formatCombo } from "../../shortcuts";
import { CheckBadge } from "../../theme/graphics";
import { useTheme } from "../../theme/hooks";
import { injectSheet } from "../../theme/sheets";
import { clearPageBackground, reducedMotion } from "../page";
import sheet from "./overlay.css?raw";
import { barHeights, deriveLook, INITIAL, reduce, rewriteText, stageModel, type Look, type Memory, type Message, type RewriteOutcome } from "./model";

export const WINDOW_SIZE = { width: 640, height: 200 } as const;
const SHRINK_DELAY_MS = 260;
const HINT_MS = 2000;
const STRIP_MS = 3000;
const FADE_MS = 40;
const REVEAL_MS = 150;
const EXIT_MS = 180;

const ESC_HELP_LATCHED =
  "Press the toggle shortcut to finish and paste. Return finishes, pastes, and replays the pressed modifiers except Fn. Esc cancels.";
const ESC_HELP_HELD =
  "Release the held key or mouse button to finish and paste. Return finishes, pastes, and replays the pressed modifiers except Fn. Esc cancels.";
const NOTHING_CAUGHT = "Couldn't catch that. Please try again.";
const STATUS_LABELS: Readonly<Record<string, string>> = {
  listening: "Listening",
  processing: "Processing...",
  stopping: "Stopping",
  failed: "Failed",
};
// The board's actions in two rows: beside the field what acts this once, under it what is remembered.
const ONE_TIME_ACTIONS: ReadonlyArray<[string, string]> = [
  ["once", "Use once"],
  ["not-error", "Not an error"],
];
const REMEMBERING_ACTIONS: ReadonlyArray<[string, string]> = [
  ["app", "Remember for this app"],
  ["global", "Remember for all apps"],
];

interface KeyLabels {
  hold: string;
  toggle: string;
}

function labelOf(keys: unknown): string {
  return Array.isArray(keys) && keys.length > 0 ? formatCombo(keys as string[]) : "";
}

function messageText(m: Message, labels: KeyLabels, outcome: RewriteOutcome | null): string {
  switch (m.key) {
    case "too-short":
      return labels.toggle !== ""
        ? tf("Hold {hold} to speak, or press {toggle} to lock", { hold: labels.hold || "fn", toggle: labels.toggle })
        : tf("Hold {hold} to speak", { hold: labels.hold || "fn" });
    case "busy":
      return t("Still finishing the last one — try again in a moment");
    case "focus":
      return t("Click a text field to insert");
    case "rewrite":
      return t(rewriteText(outcome?.outcome) ?? "");
  }
}

// The stage ring: three 90° arcs of radius 10 about the centre of a 29 px square, the first `lit` of them lit.
function arc(from: number, to: number): string {
  const c = 14.5;
  const p = (deg: number) => {
    const a = (deg * Math.PI) / 180;
    return `${(c + 10 * Math.sin(a)).toFixed(3)} ${(c - 10 * Math.cos(a)).toFixed(3)}`;
  };
  return `M ${p(from)} A 10 10 0 0 1 ${p(to)}`;
}
const ARCS = [arc(10, 100), arc(130, 220), arc(250, 340)];

function StageRing({ lit }: { lit: number }) {
  return (
    <svg className="mi-ring" width="29" height="29" viewBox="0 0 29 29" aria-hidden="true" focusable="false">
      {ARCS.map((d, i) => (
        <path key={i} d={d} fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" opacity={i < lit ? 1 : 0.18} />
      ))}
      {[10, 14.5, 19].map((x) => (
        <circle key={x} cx={x} cy="14.5" r="1.7" fill="currentColor" />
      ))}
    </svg>
  );
}

interface Box {
  w: number;
  h: number;
}

export function OverlayView() {
  const bridge = useMemo(() => bridgeFor("overlay"), []);
  const lang = useLanguage();
  const [d, dispatch] = useReducer(reduce, INITIAL);
  const dRef = useRef(d);
  dRef.current = d;
  const [appearance, setAppearance] = useState<string>("system");
  const [labels, setLabels] = useState<KeyLabels>(() => ({ hold: formatCombo(["Fn"]), toggle: formatCombo(["Fn", "Space"]) }));
  const [hint, setHint] = useState<string | null>(null);
  const theme = useTheme(appearance);
  const reduced = useRef(reducedMotion()).current;
  const memory = useRef<Memory>({ lastActiveStatus: "listening", lastActiveLatched: false, wide: false }).current;

  const [shown, setShown] = useState(false);
  const [exiting, setExiting] = useState(false);
  const [box, setBox] = useState<Box | null>(null);
  const [revealing, setRevealing] = useState(false);
  const [processingFaded, setProcessingFaded] = useState(false);
  const [stripVisible, setStripVisible] = useState(false);
  const [clipped, setClipped] = useState(false);
  const lastStripText = useRef("");

  const pillRef = useRef<HTMLDivElement | null>(null);
  const stripRef = useRef<HTMLDivElement | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const boxRef = useRef<HTMLDivElement | null>(null);
  const barsRef = useRef<Array<HTMLSpanElement | null>>([]);
  const amplitude = useRef(0);
  const lastRect = useRef<string | undefined>("nullnull");
  const measureRectRef = useRef<() => void>(() => undefined);
  const windowRequested = useRef(false);
  const requestCounter = useRef(0);
  const lastHeight = useRef(0);
  const revealedOnce = useRef(false);

  const look: Look = deriveLook({ d, hint, boxWidth: box?.w ?? null, boxHeight: box?.h ?? null, processingFaded, memory });
  const lookRef = useRef(look);
  lookRef.current = look;
  const hintRef = useRef(hint);
  hintRef.current = hint;

  // Mount: the sheet, a transparent page, the first state and the events.
  useEffect(() => {
    injectSheet("dock", sheet);
    document.querySelector('style[data-vq-sheet="dock"]')?.setAttribute("id", "voxquill-dock");
    clearPageBackground();
    const settings = new LatestOnly();
    const readSettings = () =>
      settings.run(
        () => bridge.invoke("get_settings"),
        (s: UserSettings) => {
          if (!s || typeof s !== "object") return;
          const a = s.general?.appearance;
          if (a === "system" || a === "light" || a === "dark") setAppearance(a);
          const sc = s.shortcuts;
          if (sc && typeof sc === "object") setLabels({ hold: labelOf(sc.hold?.keys), toggle: labelOf(sc.toggle?.keys) });
        },
      );
    let statusSeen = false;
    let hintTimer: ReturnType<typeof setTimeout> | undefined;
    const l = bridge.listeners();
    void l.on("voxquill://status", (e) => {
      if (typeof e.payload !== "string") return;
      statusSeen = true;
      dispatch({ kind: "status", status: e.payload });
      void readSettings();
    });
    void l.on("voxquill://overlay-warmup", (e) => {
      statusSeen = true;
      dispatch({ kind: "warmup", on: e.payload === true });
    });
    void l.on("voxquill://mic-ready", (e) => dispatch({ kind: "micReady", on: e.payload === true }));
    void l.on("voxquill://amplitude", (e) => {
      const v = Number(e.payload);
      amplitude.current = Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
    });
    void l.on("voxquill://input-latched", (e) => dispatch({ kind: "latched", on: e.payload === true }));
    void l.on("voxquill://stage", (e) => dispatch({ kind: "stage", stage: typeof e.payload === "string" ? e.payload : null }));
    void l.on("voxquill://progress", (e) => dispatch({ kind: "progress", value: Number(e.payload) }));
    void l.on("voxquill://transcript-partial", (e) => {
      if (typeof e.payload === "string") dispatch({ kind: "partial", text: e.payload });
    });
    void l.on("voxquill://preview-role", (e) => {
      if (typeof e.payload === "string") dispatch({ kind: "previewRole", role: e.payload });
    });
    void l.on("voxquill://input-focus-warning", (e) => dispatch({ kind: "focusWarning", on: e.payload === true }));
    void l.on("voxquill://rewrite-outcome", (e) => {
      const p = e.payload;
      dispatch({ kind: "rewriteOutcome", outcome: p && typeof p === "object" ? p : null });
    });
    void l.on("voxquill://correction-review", (e) => {
      const p = e.payload;
      if (p && typeof p === "object" && typeof p.text === "string")
        dispatch({ kind: "review", review: { nonce: p.nonce, text: p.text, suspects: Array.isArray(p.suspects) ? p.suspects : [] } });
    });
    void l.on("voxquill://overlay-error", (e) => dispatch({ kind: "error", code: typeof e.payload === "string" ? e.payload : null }));
    void l.on("voxquill://overlay-hint", (e) => {
      if (e.payload !== "too-short" && e.payload !== "busy") return;
      setHint(e.payload);
      clearTimeout(hintTimer);
      hintTimer = setTimeout(() => setHint(null), HINT_MS);
    });
    void l.on("voxquill://provider-mode", () => void readSettings());
    bridge.invoke("get_status").then(
      (s) => {
        if (!statusSeen && typeof s === "string") dispatch({ kind: "status", status: s });
      },
      () => undefined,
    );
    void readSettings();
    return () => {
      l.dispose();
      settings.cancel();
      clearTimeout(hintTimer);
    };
  }, [bridge]);

  // Appearing and leaving.
  const exitTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    if (look.visible) {
      clearTimeout(exitTimer.current);
      exitTimer.current = undefined;
      setShown(true);
      setExiting(false);
      return;
    }
    if (!shown || exitTimer.current !== undefined) return;
    setExiting(true);
    exitTimer.current = setTimeout(
      () => {
        exitTimer.current = undefined;
        setShown(false);
        setExiting(false);
        setBox(null);
        setRevealing(false);
        dispatch({ kind: "left" });
        windowRequested.current = false;
        lastHeight.current = 0;
        revealedOnce.current = false;
      },
      reduced ? 0 : EXIT_MS,
    );
  }, [look.visible, shown, reduced]);
  useEffect(() => () => clearTimeout(exitTimer.current), []);

  // Revealing: the measured pill fades in once per appearance.
  const sized = d.micReady && box !== null && box.w > 26;
  useEffect(() => {
    if (!sized || revealedOnce.current) return;
    revealedOnce.current = true;
    setRevealing(true);
    const id = setTimeout(() => setRevealing(false), reduced ? 0 : REVEAL_MS);
    return () => clearTimeout(id);
  }, [sized, reduced]);

  // The wide pill shows the listening look fading out before it becomes the processing pill.
  useEffect(() => {
    if (!look.processingLook) {
      setProcessingFaded(false);
      return;
    }
    if (!look.fadePhase) return;
    const id = setTimeout(() => setProcessingFaded(true), FADE_MS);
    return () => clearTimeout(id);
  }, [look.processingLook, look.fadePhase]);

  // The strip: its text, kept while it fades out, and its 3 s of visibility after each new text.
  const stripText = look.stripMessage
    ? messageText(look.stripMessage, labels, d.rewriteOutcome)
    : look.latchHint
      ? t("Press again to paste · ↵ to send")
      : "";
  if (stripText !== "") lastStripText.current = stripText;
  useEffect(() => {
    if (stripText === "") {
      setStripVisible(false);
      return;
    }
    setStripVisible(true);
    const id = setTimeout(() => setStripVisible(false), STRIP_MS);
    return () => clearTimeout(id);
  }, [stripText]);

  // Size negotiation: the window is asked for one size per appearance; the pill sizes itself inside it.
  useEffect(() => {
    if (!shown) return;
    let live = true;
    let shrink: ReturnType<typeof setTimeout> | undefined;
    const measure = (forced: boolean) => {
      const cur = dRef.current;
      if (cur.status === "idle" && hintRef.current === null) return;
      const content = contentRef.current;
      let height = 26;
      let width = 26;
      if (cur.micReady) {
        const r = content?.getBoundingClientRect();
        height = r?.height ?? 0;
        if (height < 30 || (r?.width ?? 0) < 40) return;
        width = lookRef.current.compact ? (r?.width ?? 0) : 400;
      }
      if (!forced && height < lastHeight.current) {
        if (shrink === undefined)
          shrink = setTimeout(() => {
            shrink = undefined;
            if (live) measure(true);
          }, SHRINK_DELAY_MS);
        return;
      }
      clearTimeout(shrink);
      shrink = undefined;
      lastHeight.current = height;
      if (windowRequested.current) {
        setBox({ w: width, h: height });
        return;
      }
      windowRequested.current = true;
      const mine = ++requestCounter.current;
      // A refused request leaves the window as it was created, which still holds the pill: the pill takes its
      // size all the same rather than staying invisible for the whole dictation.
      const apply = () => {
        if (live && mine === requestCounter.current) setBox({ w: width, h: height });
      };
      bridge.invoke("resize_overlay", { ...WINDOW_SIZE }).then(apply, apply);
    };
    const run = () => measure(lookRef.current.processingPill);
    run();
    const content = contentRef.current;
    let observer: ResizeObserver | undefined;
    if (content && typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(run);
      observer.observe(content);
    }
    return () => {
      live = false;
      clearTimeout(shrink);
      observer?.disconnect();
    };
  }, [bridge, shown, d.micReady, d.previewRole, d.review, d.activeSuspect, d.status]);

  // The pill's rectangle and the message strip's while it shows (a desktop without a compositor draws only
  // these), sent whenever their JSON changes; null once the pill is gone.
  const sendRect = useCallback(
    (rect: DockRect | null, strip: DockRect | null = null) => {
      const json = JSON.stringify(rect) + JSON.stringify(strip);
      if (json === lastRect.current) return;
      lastRect.current = json;
      bridge.invoke("report_overlay_dock", { rect, strip }).catch(() => undefined);
    },
    [bridge],
  );
  useLayoutEffect(() => {
    if (!shown) return;
    const pill = pillRef.current;
    if (!pill) return;
    let frame: number | undefined;
    let running = 0;
    const animating = () =>
      typeof pill.getAnimations === "function"
        ? pill.getAnimations().some((a) => a.playState === "running" || a.pending)
        : running > 0;
    const rectOf = (el: HTMLElement): DockRect | null => {
      const r = el.getBoundingClientRect();
      const radius = parseFloat(getComputedStyle(el).borderTopLeftRadius);
      return r.width === 0 || r.height === 0
        ? null
        : { x: r.x, y: r.y, width: r.width, height: r.height, radius: Number.isFinite(radius) ? radius : 0 };
    };
    const measure = () => {
      const rect = rectOf(pill);
      const strip = stripRef.current;
      sendRect(rect, rect && strip?.classList.contains("on") ? rectOf(strip) : null);
      if (frame === undefined && animating()) {
        const tick = () => {
          frame = undefined;
          measure();
        };
        frame = requestAnimationFrame(tick);
      }
    };
    measureRectRef.current = measure;
    const onStart = (e: Event) => {
      if (e.target !== pill) return;
      running++;
      measure();
    };
    const onEnd = (e: Event) => {
      if (e.target !== pill) return;
      running = Math.max(0, running - 1);
      measure();
    };
    const starts = ["animationstart", "transitionrun", "transitionstart"];
    const ends = ["animationend", "animationcancel", "transitionend", "transitioncancel"];
    for (const n of starts) pill.addEventListener(n, onStart);
    for (const n of ends) pill.addEventListener(n, onEnd);
    window.addEventListener("resize", measure);
    const mutations = typeof MutationObserver !== "undefined" ? new MutationObserver(measure) : undefined;
    mutations?.observe(pill, { attributes: true, attributeFilter: ["class", "style"] });
    const sizes = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : undefined;
    sizes?.observe(pill);
    const l = bridge.listeners();
    void l.on("voxquill://overlay-hit-refresh", () => {
      lastRect.current = undefined;
      measure();
    });
    measure();
    return () => {
      l.dispose();
      for (const n of starts) pill.removeEventListener(n, onStart);
      for (const n of ends) pill.removeEventListener(n, onEnd);
      window.removeEventListener("resize", measure);
      mutations?.disconnect();
      sizes?.disconnect();
      if (frame !== undefined) cancelAnimationFrame(frame);
      measureRectRef.current = () => undefined;
      sendRect(null);
    };
  }, [bridge, shown, sendRect]);

  // The level meter, every frame while listening.
  const metering = shown && d.status === "listening" && !reduced && look.dot === "bars";
  useEffect(() => {
    if (!metering) return;
    let smoothed = 0;
    let id = 0;
    const step = (now: number) => {
      smoothed += (amplitude.current - smoothed) * 0.22;
      const heights = barHeights(now / 1000, smoothed);
      heights.forEach((h, i) => {
        const bar = barsRef.current[i];
        if (bar) bar.style.height = `${h.toFixed(1)}px`;
      });
      id = requestAnimationFrame(step);
    };
    id = requestAnimationFrame(step);
    return () => {
      cancelAnimationFrame(id);
      for (const bar of barsRef.current) if (bar) bar.style.height = "";
    };
  }, [metering]);

  // The text box keeps its end in view (the sliding line its right end) and knows when its content is
  // taller than it; with the board open it shows the line of the claimed suspect.
  useLayoutEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    el.scrollLeft = el.scrollWidth;
    setClipped(el.scrollHeight > el.clientHeight + 1);
  }, [d.dry, d.set, d.wet, shown]);
  useLayoutEffect(() => {
    const el = boxRef.current;
    const fix = el?.querySelector<HTMLElement>(".mi-fix.on");
    if (!el || !fix) return;
    el.scrollTop = fix.offsetTop;
  }, [d.activeSuspect]);

  const claim = (review: CorrectionReviewPayload, suspect: CorrectionReviewSuspect) => {
    bridge.invoke("claim_correction_review", { nonce: review.nonce }).then(
      () => dispatch({ kind: "claimed", nonce: review.nonce, suspect }),
      () => undefined,
    );
  };
  const resolve = (action: string) => {
    const review = d.review;
    const s = d.activeSuspect;
    if (!review || !s) return;
    const replacement = d.replacementText !== "" ? d.replacementText : s.candidate;
    bridge
      .invoke("resolve_correction_review", { resolution: { nonce: review.nonce, action, start: s.start, end: s.end, replacement } })
      .catch(() => undefined);
    dispatch({ kind: "resolved" });
  };
  const forceReset = () => {
    bridge.invoke("force_reset").catch(() => undefined);
  };

  // What the status region announces.
  const failureText = look.failed && d.overlayError ? errorText(d.overlayError, "recordingFailed") : "";
  const message = look.message ? messageText(look.message, labels, d.rewriteOutcome) : "";
  const escHelp = t(d.latched ? ESC_HELP_LATCHED : ESC_HELP_HELD);
  let announcement = "";
  if (look.visible) {
    announcement = t(STATUS_LABELS[look.shownStatus] ?? "Listening");
    if (look.shownStatus === "listening") announcement += ". " + escHelp;
    const extra = failureText || (look.stripMessage ? message : "");
    if (extra) announcement += ". " + extra;
  }

  const stage = stageModel(d.stage);
  const pillClasses = ["mi-dk", "mi-paper"];
  if (!sized) pillClasses.push("mi-drop");
  if (look.multiLine) pillClasses.push("mi-multi");
  if (look.compact) pillClasses.push("mi-compact");
  if (look.slide) pillClasses.push("mi-slide");
  if (look.processingPill) pillClasses.push("mi-proc");
  if (d.activeSuspect && !look.processingPill) pillClasses.push("mi-open");
  if (look.fadePhase) pillClasses.push("mi-fade");
  if (exiting) pillClasses.push("mi-exit");
  else if (revealing) pillClasses.push("mi-enter", "mi-reveal");
  else if (!sized) pillClasses.push("mi-pre");
  const pillStyle = look.processingPill || !sized || !box ? undefined : { width: `${box.w}px`, height: `${box.h}px` };

  const stripOn =
    (look.stripMessage !== null || stripVisible) && stripText !== "" && (look.stripMessage !== null || !look.processingPill);
  const stripHard = look.stripMessage?.hard === true;
  // The strip's rectangle goes with the pill's: measured again once it shows, hides, changes its text or
  // moves with the pill's height.
  const stripShownText = lastStripText.current;
  const boxHeight = box?.h;
  useLayoutEffect(() => {
    measureRectRef.current();
  }, [stripOn, stripShownText, sized, boxHeight]);

  let content: ReactNode;
  if (look.processingPill) {
    const label = t(stage.label);
    content = (
      <>
        <span className="mi-dot proc" role="img" aria-label={label} title={label}>
          <StageRing lit={stage.lit} />
        </span>
        <span className="mi-sr" aria-live="polite">
          {label}
        </span>
        <button
          type="button"
          className="mi-esc"
          disabled={!stage.cancellable}
          aria-label={t("Cancel")}
          title={t("Cancel")}
          onClick={forceReset}
        >
          esc
        </button>
      </>
    );
  } else {
    const listening = look.shownStatus === "listening";
    let text: ReactNode;
    if (look.failed) text = failureText || t(NOTHING_CAUGHT);
    else if (d.review) {
      const review = d.review;
      text = reviewSpans(review).map((span, i) =>
        span.suspect ? (
          <button
            key={i}
            type="button"
            className={span.suspect === d.activeSuspect ? "mi-fix on" : "mi-fix"}
            onClick={() => claim(review, span.suspect as CorrectionReviewSuspect)}
          >
            {span.text}
          </button>
        ) : (
          <span key={i} className="mi-d">
            {span.text}
          </span>
        ),
      );
    } else if (look.hasText)
      text = (
        <>
          {d.dry !== "" && <span className="mi-d">{d.dry}</span>}
          {d.set !== "" && <span className="mi-s">{d.set}</span>}
          {d.wet !== "" && <span className="mi-w">{d.wet}</span>}
        </>
      );
    else if (listening)
      text = (
        <>
          <span className="mi-caret lead" aria-hidden="true" />
          <span className="mi-ph">{t("Just speak")}</span>
        </>
      );
    const trailingCaret = listening && !d.review && look.hasText;
    const boxClasses = ["mi-box"];
    if (clipped && !look.slide && !look.failed) boxClasses.push("clipped");
    if (look.slide && !look.hasText) boxClasses.push("empty");
    const actionButton = ([action, label]: [string, string]) => (
      <button key={action} type="button" className="mi-act" onClick={() => resolve(action)}>
        {t(label)}
      </button>
    );
    const failedLabel = t("Close");
    const cancelLabel = t("Cancel");
    content = (
      <>
        <span className={`mi-dot ${look.dot}${look.dot === "hint" && [...platformRecord().fnKey.compact].length > 2 ? " long" : ""}`} aria-hidden="true">
          {look.dot === "bars" &&
            [0, 1, 2, 3].map((i) => (
              <span
                key={i}
                className="mi-bar"
                ref={(el) => {
                  barsRef.current[i] = el;
                }}
              />
            ))}
          {look.dot === "dots" && [0, 1, 2].map((i) => <span key={i} className="mi-pulse" />)}
          {look.dot === "bang" && "!"}
          {look.dot === "hint" && platformRecord().fnKey.compact}
        </span>
        {look.drawBody && (
          <div className="mi-body">
            {look.drawBox && (
              <div className={boxClasses.join(" ")} ref={boxRef}>
                <p className="mi-tx">
                  {text}
                  {trailingCaret && <span className="mi-caret" aria-hidden="true" />}
                </p>
              </div>
            )}
            {look.hintPill && message !== "" && (
              <div className="mi-hint" role="status">
                {message}
              </div>
            )}
            {d.activeSuspect && (
              <div className="mi-board">
                <div className="mi-bt">
                  {t("Observed")}
                  {": "}
                  <span className="q">{d.activeSuspect.observed}</span>
                </div>
                <div className="mi-row">
                  <input
                    className="mi-in"
                    autoFocus
                    aria-label={t("Observed")}
                    value={d.replacementText}
                    onChange={(e) => dispatch({ kind: "typed", text: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") {
                        e.preventDefault();
                        resolve("once");
                      }
                    }}
                  />
                  {ONE_TIME_ACTIONS.map(actionButton)}
                </div>
                <div className="mi-acts">{REMEMBERING_ACTIONS.map(actionButton)}</div>
              </div>
            )}
          </div>
        )}
        {d.review && (
          <span className="mi-badge">
            <CheckBadge size={16} />
          </span>
        )}
        {look.esc === "hint" && (
          <span className="mi-esc" title={escHelp}>
            esc
          </span>
        )}
        {look.esc === "button" && (
          <button
            type="button"
            className="mi-esc"
            aria-label={look.failed ? failedLabel : cancelLabel}
            title={look.failed ? failedLabel : cancelLabel}
            onClick={forceReset}
          >
            esc
          </button>
        )}
      </>
    );
  }

  return (
    <main
      className="mi-root"
      data-window="overlay"
      data-drag-region=""
      lang={lang === "zh" ? "zh-CN" : "en"}
      style={theme.variables}
    >
      <div className="mi-sr" role="status">
        {announcement}
      </div>
      {shown && sized && lastStripText.current !== "" && (
        <div
          className={`mi-strip${stripHard ? " hard" : ""}${stripOn ? " on" : ""}`}
          ref={stripRef}
          style={{ bottom: `${16 + (box?.h ?? 48) + 8}px` }}
          aria-hidden="true"
        >
          {lastStripText.current}
        </div>
      )}
      {shown && (
        <div className={pillClasses.join(" ")} style={pillStyle} ref={pillRef} data-drag-region="">
          <div className="mi-content" ref={contentRef}>
            {content}
          </div>
          {d.status === "processing" && d.progress > 0 && (
            <div className="mi-prog" aria-hidden="true">
              <span style={{ width: `${Math.min(100, d.progress * 100)}%` }} />
            </div>
          )}
        </div>
      )}
    </main>
  );
}

// The two practice steps: a first real dictation into this page's own field ("Say something") and a sample
// paragraph read aloud with the raw and the polished text side by side ("Read a paragraph"). They watch the
// whole chain (model, Accessibility, the key listener, the key press, the recording, the result) and say
// what is missing.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { bridgeFor } from "../../../bridge/contracts";
import { LatestOnly } from "../../../bridge/order";
import type { PermissionsStatus } from "../../../bridge/records";
import { currentLanguage, t, tf } from "../../../i18n";
import { CheckBadge } from "../../../theme/graphics";
import { diffSpans, glossaryCheck, isPreparing, levelBars, practiceState, sampleFor, type PracticeState, type Span } from "./model";
import { openPane } from "./panes";
import { Button } from "./Button";
import type { Preparation } from "./preparation";

const main = bridgeFor("main");

export interface PracticeProps {
  step: "try" | "read";
  visible: boolean;
  prep: Preparation;
  progressLabel: string;
  keyLabel: string;
  holdKeys: readonly string[];
  home: string;
  onNext(): void;
  onOpenShortcuts(): void;
  tryText: string;
  setTryText(v: string): void;
  polished: string;
  setPolished(v: string): void;
  setFirstSentence(v: string): void;
  footer(button: ReactNode): ReactNode;
  wide: string;
}

interface OnScreenStart {
  started: boolean;
  released: boolean;
}

export function Practice(props: PracticeProps) {
  const { step, visible, prep, keyLabel, holdKeys, home, tryText, setTryText, polished, setPolished } = props;
  const [focusPerms, setFocusPerms] = useState<PermissionsStatus | null>(null);
  const [held, setHeld] = useState(false);
  const [pressSeen, setPressSeen] = useState(false);
  const [liveFor, setLiveFor] = useState(0);
  const [helpAsked, setHelpAsked] = useState(false);
  const [startedHere, setStartedHere] = useState(false);
  const [status, setStatus] = useState("idle");
  const [result, setResult] = useState(false);
  const [failed, setFailed] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [raw, setRaw] = useState<string | null>(null);
  const sample = sampleFor(home);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(() => new Set(sample.terms.filter((x) => x !== sample.sample)));
  const [bars, setBars] = useState(() => levelBars(0));
  const fieldRef = useRef<HTMLInputElement | HTMLTextAreaElement | null>(null);
  const onScreen = useRef<OnScreenStart | null>(null);
  const keyRef = useRef<HTMLButtonElement>(null);

  const field = step === "try" ? tryText : polished;
  const keyLive = prep.modelReady && focusPerms?.accessibility === true && focusPerms.eventTapActive === true;
  const holdCombo = holdKeys.join("+");

  // What the event handlers read at the moment an event arrives.
  const now = useRef({ startedHere, keyLive, step, field, status });
  now.current = { startedHere, keyLive, step, field, status };
  const focusField = () => fieldRef.current?.focus();

  const release = () => {
    const s = onScreen.current;
    if (!s) return;
    onScreen.current = null;
    s.released = true;
    setHeld(false);
    if (s.started) main.invoke("stop_listening_with_app").catch(() => undefined);
  };
  const releaseRef = useRef(release);
  releaseRef.current = release;

  // Permissions asked while the window has focus; none without focus.
  useEffect(() => {
    if (!visible) return;
    const latest = new LatestOnly();
    const query = () =>
      void latest.run(
        () => main.invoke("permissions_status"),
        (p) => setFocusPerms(p && typeof p === "object" ? p : null),
        () => setFocusPerms(null),
      );
    if (document.hasFocus()) query();
    else setFocusPerms(null);
    const id = setInterval(() => {
      if (document.hasFocus()) query();
    }, 1200);
    const onBlur = () => {
      latest.cancel();
      setFocusPerms(null);
      releaseRef.current();
    };
    window.addEventListener("blur", onBlur);
    window.addEventListener("focus", query);
    return () => {
      latest.cancel();
      clearInterval(id);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("focus", query);
    };
  }, [visible]);

  // The back end's events while the practice shows; an on-screen hold ends with it.
  useEffect(() => {
    if (!visible) return;
    focusField();
    const listeners = main.listeners();
    void listeners.on("voxquill://hold-key", ({ payload }) => {
      if (payload === false) setHeld(false);
    });
    void listeners.on("voxquill://hold-key-pressed", ({ payload }) => {
      if (!now.current.keyLive) return;
      if (payload === true) setHeld(true);
      setPressSeen(true);
      setHelpAsked(false);
    });
    void listeners.on("voxquill://status", ({ payload }) => {
      const s = String(payload);
      // Read at once by the empty result's timer, which may run before the view has drawn this status.
      now.current.status = s;
      if (s === "listening") {
        setStartedHere(true);
        now.current.startedHere = true;
        setResult(false);
        setFailed(false);
        setErrorText(null);
        if (now.current.step === "try") setTryText("");
        else {
          setPolished("");
          setRaw(null);
        }
        focusField();
      }
      setStatus(s);
    });
    void listeners.on("voxquill://activity", ({ payload }) => {
      const text = typeof payload?.text === "string" ? payload.text.trim() : "";
      if (!text || !now.current.startedHere) return;
      setResult(true);
      if (now.current.step === "try") props.setFirstSentence(text);
      else {
        const r = typeof payload.rawText === "string" ? payload.rawText.trim() : "";
        setRaw(r || text);
      }
    });
    void listeners.on("voxquill://log", ({ payload }) => {
      if (payload?.level === "error") setErrorText(String(payload.message ?? ""));
    });
    void listeners.on("voxquill://amplitude", ({ payload }) => setBars(levelBars(Number(payload))));
    return () => {
      listeners.dispose();
      releaseRef.current();
    };
  }, [visible]); // eslint-disable-line react-hooks/exhaustive-deps

  // A new step or hold key starts the practice afresh.
  const firstReset = useRef(true);
  useEffect(() => {
    if (firstReset.current) {
      firstReset.current = false;
      return;
    }
    setStartedHere(false);
    setHeld(false);
    setPressSeen(false);
    setHelpAsked(false);
    setResult(false);
    setFailed(false);
    setLiveFor(0);
    setStatus("idle");
    setErrorText(null);
    focusField();
  }, [step, holdCombo]);

  useEffect(() => {
    if (keyLive) return;
    setPressSeen(false);
    setHelpAsked(false);
    setHeld(false);
  }, [keyLive]);

  // Eight seconds of a live key without a press.
  useEffect(() => {
    if (!visible || !keyLive || pressSeen) return;
    setLiveFor(0);
    const id = setTimeout(() => setLiveFor(8000), 8000);
    return () => clearTimeout(id);
  }, [visible, keyLive, pressSeen, step, holdCombo]);

  // A recording that failed, or ended without text in the field.
  useEffect(() => {
    if (!visible || !startedHere) return;
    if (status === "failed") {
      setFailed(true);
      return;
    }
    if (status !== "idle") return;
    const id = setTimeout(() => {
      const c = now.current;
      if (c.status === "idle" && c.startedHere && c.field.trim() === "") setFailed(true);
    }, 1200);
    return () => clearTimeout(id);
  }, [status, visible, startedHere]);

  const state: PracticeState = practiceState({
    focusPermissions: focusPerms,
    result,
    field,
    failed,
    status,
    modelReady: prep.modelReady,
    held,
    helpAsked,
    pressSeen,
    liveFor,
    downloadsComplete: prep.downloadsComplete,
    percentage: prep.percentage,
  });
  const preparing = isPreparing(state);
  const fill = (text: string) => tf(text, { key: keyLabel });

  const onKeyDown = (e: PointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    if (!prep.modelReady || focusPerms?.accessibility !== true || held || ["processing", "stopping", "listening"].includes(status) || onScreen.current) return;
    e.preventDefault();
    focusField();
    try {
      e.currentTarget.setPointerCapture?.(e.pointerId);
    } catch {
      // Without capture the release still arrives on the key or through the window's blur.
    }
    setHeld(true);
    setHelpAsked(false);
    const start: OnScreenStart = { started: false, released: false };
    onScreen.current = start;
    main.invoke("start_listening").then(
      () => {
        start.started = true;
        if (start.released) main.invoke("stop_listening_with_app").catch(() => undefined);
      },
      () => {
        if (onScreen.current !== start) return;
        onScreen.current = null;
        setHeld(false);
        setFailed(true);
        setErrorText(t("Unable to start recording. Try again."));
      },
    );
  };

  const tryAgain = () => {
    setStartedHere(false);
    now.current.startedHere = false;
    setResult(false);
    setFailed(false);
    setStatus("idle");
    if (step === "try") setTryText("");
    else {
      setPolished("");
      setRaw(null);
    }
    setErrorText(null);
    focusField();
  };

  const openKeyboard = () => openPane("keyboard").catch(() => setErrorText(t("Unable to open Keyboard settings.")));
  const openAccessibility = () => openPane("accessibility").catch(() => setErrorText(t("Unable to open Accessibility settings.")));

  const readResult = step === "read" && result && polished.trim() !== "";
  const rawSide = raw ?? polished;
  const spans = useMemo(() => (readResult ? diffSpans(rawSide, polished) : null), [readResult, rawSide, polished]);

  const onContinue = () => {
    if (readResult) {
      const terms = sample.terms.filter((x) => ticked.has(x));
      if (terms.length > 0) main.invoke("glossary_add_terms", { terms }).catch(() => undefined);
    }
    props.onNext();
  };

  // Heading and its line.
  let heading: string;
  let line: string;
  if (preparing) {
    heading = "Hold {key} once the model is ready";
    line = state === "downloading" ? "Getting the on-device model ready — the key lights up when it is" : "Download done, loading the model";
  } else if (state === "success") {
    heading = "It worked";
    line = "This is how it works: hold {key}, speak, release";
  } else {
    heading = step === "read" ? "Hold {key} and read this out loud" : "Hold {key} and say: “the weather is nice today”";
    line = "Release when you finish; your words will appear below";
  }
  const compact = currentLanguage() === "zh" && [...keyLabel].length <= 2;
  const keyName = preparing ? "{key}, model not ready" : state === "holding" ? "{key}, listening" : state === "processing" ? "{key}, turning speech into text" : state === "success" ? "{key}, speech received" : "{key}, hold to speak";
  const blocked = state === "blocked";

  let statusLine: ReactNode;
  if (prep.failure) {
    statusLine = (
      <span className="vq-ob-failure">
        <span className="vq-ob-failure-text">{prep.failure.text}</span>{" "}
        <button type="button" className="vq-ob-link" onClick={prep.failure.retry}>{t("Retry")}</button>
      </span>
    );
  } else if (preparing) {
    statusLine = state === "loading" ? (
      <span className="vq-ob-status-row">
        <span>{t("Loading the model…")}</span>
        <span className="vq-try-progress" data-loading="true"><span style={{ width: "100%" }} /></span>
      </span>
    ) : (
      <span className="vq-ob-status-row">
        <span>{props.progressLabel}</span>
        <span className="vq-try-progress" data-loading="false"><span style={{ width: `${prep.percentage}%` }} /></span>
        <span>{tf("{n}%", { n: prep.percentage })}</span>
      </span>
    );
  } else if (state === "permission") {
    statusLine = (
      <span className="vq-ob-status-row">
        <span>{t("Accessibility permission needed")}</span>
        <Button small onClick={() => void openAccessibility()}>{t("Open Settings")}</Button>
      </span>
    );
  } else if (state === "listener") statusLine = t("Can't listen for keys yet. Restart VoxQuill if this persists.");
  else if (state === "checking") statusLine = t("Checking shortcut availability…");
  else if (state === "success") {
    statusLine = (
      <span className="vq-ob-status-row">
        <CheckBadge size={22} />
        <span className="vq-ob-thatis">{t("That is it.")}</span>
      </span>
    );
  } else {
    const chips: Partial<Record<PracticeState, [string, string]>> = {
      blocked: ["error", liveFor >= 8000 ? "No {key} press in 8 seconds" : "Check the {key} shortcut"],
      failed: ["error", "That one did not make it."],
      processing: ["busy", "Turning it into text…"],
      holding: ["live", "Listening · release to finish"],
      waiting: ["busy", "Press {key} to test the shortcut"],
      ready: ["live", "Key is live · hold to speak, release to finish"],
    };
    const chip = chips[state];
    statusLine = chip ? (
      <span className="vq-try-chip" data-kind={chip[0]}>
        {fill(chip[1])}
        {state === "holding" ? (
          <span className="vq-try-level" aria-hidden="true">
            {bars.map((h, i) => <span key={i} style={{ height: `${h}px` }} />)}
          </span>
        ) : null}
      </span>
    ) : null;
  }

  let extra: ReactNode = null;
  if (!prep.failure && !blocked) {
    if (preparing) extra = fill("No need to wait: skip ahead, then hold {key} whenever the model is ready.");
    else if (state === "permission") extra = errorText;
    else if (state === "listener") extra = t("Or hold the key above with your mouse to speak");
    else if (state === "success") extra = fill("Once setup is complete, hold {key} in any app to speak — no need to come back here.");
    else if (state === "failed") {
      extra = (
        <>
          {t("Hold the key and say it again.")}
          {errorText ? <span className="vq-ob-error-inline"> {errorText}</span> : null}{" "}
          <button type="button" className="vq-ob-link" onClick={tryAgain}>{t("Try again")}</button>
        </>
      );
    } else if (state === "waiting") extra = <button type="button" className="vq-ob-link" onClick={() => setHelpAsked(true)}>{t("No response? See why")}</button>;
  }

  const placeholder = preparing ? t("Speak once the key lights up; your words will appear here") : state === "holding" || state === "processing" ? "…" : fill("Release {key} and your words appear here");
  const hiddenWhileBlocked = blocked ? { visibility: "hidden" as const } : undefined;

  const toggleTerm = (term: string) =>
    setTicked((old) => {
      const n = new Set(old);
      if (n.has(term)) n.delete(term);
      else n.add(term);
      return n;
    });

  return (
    <>
      <div className="vq-ob-body" data-step={step} role="region" tabIndex={0} aria-label={t(step === "try" ? "Say something" : "Read a paragraph")}>
        <div className={props.wide} style={{ textAlign: step === "try" ? "center" : "left" }}>
          <div className="vq-try-heading" style={compact ? { height: 56 } : undefined}>
            <h1 className="vq-ob-h1">{fill(heading)}</h1>
            <p className="vq-ob-tryline">{fill(line)}</p>
          </div>
          <div className="vq-try-key-space">
            <button type="button" ref={keyRef} className="vq-try-key" data-state={prep.failure ? "loading" : state} aria-label={fill(keyName)}
              onPointerDown={onKeyDown} onPointerUp={release} onPointerCancel={release} onLostPointerCapture={release}>
              {state === "success" ? <CheckBadge size={40} /> : keyLabel}
            </button>
          </div>
          <div className="vq-try-status" role="status" aria-live="polite">{statusLine}</div>
          {blocked ? (
            <div className="vq-try-help">
              <strong>{fill("{key} may be used by the system or another app")}</strong>
              <p>{t("System Settings → Keyboard → set “Press Globe key to” to “Do Nothing”. Or choose another shortcut.")}</p>
              <div className="vq-try-help-actions">
                <Button small onClick={() => void openKeyboard()}>{t("Open Keyboard Settings")}</Button>
                <Button small ghost onClick={props.onOpenShortcuts}>{t("Choose another shortcut")}</Button>
                <span className="vq-ob-help-hint">{t("Or hold the key above with your mouse to speak")}</span>
              </div>
              {errorText ? <p className="vq-ob-error">{errorText}</p> : null}
            </div>
          ) : null}
          {step === "try" ? (
            <div className="vq-ob-try-card" data-preparing={preparing ? "true" : "false"} style={hiddenWhileBlocked} aria-hidden={blocked ? true : undefined}>
              <input ref={(el) => void (fieldRef.current = el)} className="vq-quiet-field vq-ob-try-field" data-empty={tryText === "" ? "true" : "false"} aria-label={t("Try it")} value={tryText}
                tabIndex={blocked ? -1 : undefined} onChange={(e) => setTryText(e.target.value)} />
              {tryText === "" ? <span className="vq-ob-placeholder" aria-hidden="true">{placeholder}</span> : null}
              {state === "success" ? <span className="vq-ob-try-check"><CheckBadge size={18} /></span> : null}
            </div>
          ) : (
            <div style={hiddenWhileBlocked} aria-hidden={blocked ? true : undefined}>
              <p className="vq-ob-sample">
                <SampleText text={sample.text} terms={sample.terms} />
              </p>
              <div className="vq-ob-columns">
                <div>
                  <div className="vq-ob-col-label">{t("Raw")}</div>
                  <div className="vq-ob-box vq-ob-raw" role="textbox" aria-readonly="true" aria-label={t("Raw")} tabIndex={blocked ? -1 : undefined}>
                    {spans ? <Shaded spans={spans.raw} /> : <span className="vq-ob-placeholder-text">{t("Raw text appears here")}</span>}
                  </div>
                </div>
                <div>
                  <div className="vq-ob-col-label">{t("Polished")}</div>
                  <div className="vq-ob-box vq-ob-polished" data-preparing={preparing ? "true" : "false"}>
                    <div className="vq-ob-shade" aria-hidden="true">
                      {spans ? <Shaded spans={spans.polished} /> : polished === "" ? <span className="vq-ob-placeholder-text">{placeholder}</span> : polished}
                    </div>
                    <textarea ref={(el) => void (fieldRef.current = el)} className="vq-quiet-field vq-ob-polished-field" aria-label={t("Polished")} spellCheck={false}
                      value={polished} tabIndex={blocked ? -1 : undefined} onChange={(e) => setPolished(e.target.value)} />
                  </div>
                </div>
              </div>
              {readResult ? (
                <>
                  <p className="vq-ob-read-note">
                    {prep.textModelReady ? t(rawSide.trim() === polished.trim() ? "Polish had nothing to change this time." : "Differences are shaded.") : t("The polish model is still preparing, so both versions match. Try again once it is ready.")}{" "}
                    <button type="button" className="vq-ob-link" onClick={tryAgain}>{t("Try again")}</button>
                  </p>
                  <div className="vq-ob-col-label">{t("Add to glossary")}</div>
                  <div role="group" aria-label={t("Add to glossary")} className="vq-ob-terms">
                    {sample.terms.map((term) => (
                      <TermRow key={term} term={term} isSample={term === sample.sample} on={ticked.has(term)} onToggle={() => toggleTerm(term)}
                        check={prep.textModelReady ? glossaryCheck(term, rawSide, polished) : null} />
                    ))}
                  </div>
                  <p className="vq-ob-read-foot">{t("Ticked words are added to your glossary when you continue. Manage them in Settings → Dictation → My vocabulary.")}</p>
                </>
              ) : null}
            </div>
          )}
          {extra !== null && !(step === "read" && readResult) ? <div className="vq-try-extra">{extra}</div> : null}
        </div>
      </div>
      {props.footer(
        state === "success" ? <Button onClick={onContinue}>{t("Continue")}</Button> : <Button ghost onClick={onContinue}>{t("Skip for now")}</Button>,
      )}
    </>
  );
}

function SampleText({ text, terms }: { text: string; terms: readonly string[] }) {
  const parts: ReactNode[] = [];
  let rest = text;
  let k = 0;
  while (rest) {
    let best: { at: number; term: string } | null = null;
    for (const term of terms) {
      const at = rest.indexOf(term);
      if (at >= 0 && (!best || at < best.at)) best = { at, term };
    }
    if (!best) {
      parts.push(rest);
      break;
    }
    if (best.at > 0) parts.push(rest.slice(0, best.at));
    parts.push(<strong key={k++}>{best.term}</strong>);
    rest = rest.slice(best.at + best.term.length);
  }
  return <>{parts}</>;
}

function Shaded({ spans }: { spans: readonly Span[] }) {
  return (
    <>
      {spans.map((s, i) => (s.changed ? <mark key={i} className="vq-ob-changed">{s.text}</mark> : <span key={i}>{s.text}</span>))}
    </>
  );
}

function TermRow({ term, isSample, on, onToggle, check }: { term: string; isSample: boolean; on: boolean; onToggle(): void; check: string | null }) {
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === " ") {
      e.preventDefault();
      onToggle();
    }
  };
  return (
    <div className="vq-ob-term">
      <div role="checkbox" aria-checked={on} aria-label={tf("Add {word} to glossary", { word: term })} tabIndex={0} className="vq-ob-term-box" onClick={onToggle} onKeyDown={onKey}>
        <span className="vq-ob-tick" data-on={on ? "true" : "false"} aria-hidden="true" />
        <span className="vq-ob-term-name">{term}</span>
        {isSample ? <span className="vq-tag">{t("Sample")}</span> : null}
      </div>
      {check ? <span className="vq-ob-term-check" data-kind={check === "Fixed by polish" ? "fixed" : "plain"}>{t(check)}</span> : null}
    </div>
  );
}

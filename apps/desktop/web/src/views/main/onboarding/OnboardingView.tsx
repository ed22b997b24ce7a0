// The first-run setup of the main window: welcome, the model set, the two permissions, the shortcuts, a first
// dictation and the last check. It switches the settings to on-device models and prepares them in the
// background while the user goes through the steps.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { bridgeFor } from "../../../bridge/contracts";
import { invokeRaw } from "../../../bridge/invoke";
import { LatestOnly } from "../../../bridge/order";
import type { PermissionsStatus } from "../../../bridge/records";
import { languageName, localSttEngines, localTextModels, systemHomeLanguage } from "../../../catalogue/catalogues";
import { modelStateCache } from "../../../catalogue/modelState";
import { t, tf } from "../../../i18n";
import { useLanguage } from "../../../i18n/useLanguage";
import { bindingKeys, formatComboLong } from "../../../shortcuts";
import { CheckBadge } from "../../../theme/graphics";
import { useTheme } from "../../../theme/hooks";
import { injectSheet } from "../../../theme/sheets";
import { StatusSquare } from "../../../widgets";
import { useFrame } from "../MainFrame";
import { arrowTarget, chosenSet, engineChain, readSpecs, SET_TEXTS, setDownloadSize, STEP_LABELS, textModelOf, visibleSteps, type ModelSetInfo, type Specs, type StepKey } from "./model";
import sheet from "./onboarding.css?raw";
import { openPane, PANE_FAILURES, type Pane } from "./panes";
import { Practice } from "./Practice";
import { usePreparation, type Preparation } from "./preparation";
import { ShortcutsStep } from "./ShortcutsStep";
import { Button } from "./Button";

const main = bridgeFor("main");

export interface Permissions extends PermissionsStatus {
  audioCapture: number;
}

const NO_PERMISSIONS: Permissions = { microphone: false, microphoneStatus: "notDetermined", accessibility: false, eventTapActive: false, inputMonitoring: false, audioCapture: -1 };

function setTitle(title: string): void {
  invokeRaw("frame:set_title", { title }).catch(() => undefined);
}

// The hold key as the onboarding's texts name it.
export function holdLabel(keys: readonly string[]): string {
  return keys.length > 0 ? formatComboLong(keys) : "Fn";
}

export function OnboardingView() {
  const frame = useFrame();
  const lang = useLanguage();
  const { provider, shortcuts, general, output, translate } = frame.sections;
  const hidden = frame.shortcutDetour;
  const theme = useTheme(general.appearance);
  const [step, setStep] = useState<StepKey>("welcome");
  const [picked, setPicked] = useState<string | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const [specs, setSpecs] = useState<Specs | null>(() => readSpecs(modelStateCache.specs));
  const [chainIndex, setChainIndex] = useState(0);
  const [firstSentence, setFirstSentence] = useState("");
  const [tryText, setTryText] = useState("");
  const [polished, setPolished] = useState("");
  const home = useMemo(() => systemHomeLanguage(), []);
  const frameRef = useRef(frame);
  frameRef.current = frame;

  useEffect(() => injectSheet("onboarding", sheet), []);

  // Title while shown, and back when removed (with dictation locked again).
  useEffect(() => {
    setTitle(t("Set up Voxquill"));
  }, [lang]);
  useEffect(
    () => () => {
      setTitle("Voxquill");
      main.invoke("lock_dictation").catch(() => undefined);
    },
    [],
  );

  // Start: the home language, then the machine's specs.
  useEffect(() => {
    const f = frameRef.current;
    const second = home === "zh" ? "en" : "zh";
    void f.change("translate", { ...f.sections.translate, languagePair: `${second}-${home}` }).catch(() => undefined);
    if (home === "en" || home === "zh") void f.change("general", { ...frameRef.current.sections.general, uiLanguage: home }).catch(() => undefined);
    let live = true;
    main.invoke("get_system_specs").then(
      (answer) => {
        const read = readSpecs(answer);
        if (!live || !read) return;
        modelStateCache.specs = answer;
        setSpecs(read);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [home]);

  const set = chosenSet(specs, picked);
  const chain = useMemo(() => engineChain(specs, set, provider.offlineSttEngine), [specs, set, provider.offlineSttEngine]);
  const engine = chain[Math.min(chainIndex, chain.length - 1)] ?? "";
  const textModel = textModelOf(specs, set);
  const steps = visibleSteps(specs, output.rewriteLevel, textModel);
  const hasModelsStep = steps.includes("models");
  const specsIn = specs !== null;

  // A new set restarts its chain from its own engine.
  const setKey = set?.id ?? "";
  useEffect(() => setChainIndex(0), [setKey]);

  // The settings follow the choice.
  useEffect(() => {
    if (!specsIn || !engine) return;
    const p = frameRef.current.sections.provider;
    if (p.mode === "offline" && p.offlineSttEngine === engine && p.offlineLlm === (textModel ?? p.offlineLlm)) return;
    void frameRef.current.change("provider", { ...p, mode: "offline", offlineSttEngine: engine, offlineLlm: textModel ?? p.offlineLlm }).catch(() => undefined);
  }, [specsIn, engine, textModel, provider]);

  // A user who went past the models step before the specs were in never saw it: the set in effect (the
  // recommended one) is prepared as when there is no models step.
  const modelsPassed = hasModelsStep && steps.indexOf(step) > steps.indexOf("models");
  const autoConfirmed = specsIn && (!hasModelsStep || modelsPassed);
  const prep = usePreparation({ specsIn, confirmed: confirmed || autoConfirmed, chain, chainIndex, setChainIndex, textModel, hidden });
  const showProgress = confirmed || autoConfirmed;

  const next = useCallback(() => {
    setStep((current) => {
      const list = stepsRef.current;
      const at = list.indexOf(current);
      return list[Math.min(at + 1, list.length - 1)] ?? current;
    });
  }, []);
  const stepsRef = useRef(steps);
  stepsRef.current = steps;

  const holdKeys = bindingKeys(shortcuts.hold);
  const keyLabel = holdLabel(holdKeys);
  const index = Math.max(0, steps.indexOf(step));
  const practiceStep = step === "try" || step === "read";
  const permissions = usePermissions(!hidden && (step === "permissions" || step === "done"));
  useAutoAdvance(step === "permissions" && !hidden, permissions.value, next);

  // Practice steps: dictation allowed from the first of them on.
  const unlocked = useRef(false);
  useEffect(() => {
    if (practiceStep && !hidden && !unlocked.current) {
      unlocked.current = true;
      main.invoke("unlock_dictation").catch(() => undefined);
    }
  }, [practiceStep, hidden]);

  const wide = step === "read" ? "vq-onboarding-wide" : step === "models" || step === "shortcuts" ? "vq-onboarding-models" : "vq-onboarding-content";
  const centred = step === "welcome" || step === "models" || step === "done" || step === "try";
  const stepLine = `${index + 1} / ${steps.length} · ${t(STEP_LABELS[step])}`;
  const spokenLine = `${String(index + 1).padStart(2, "0")} / ${String(steps.length).padStart(2, "0")} · ${t(STEP_LABELS[step])}`;

  const progress = showProgress ? <ModelProgress prep={prep} setName={set ? t(SET_TEXTS[set.id]?.name ?? set.id) : null} /> : null;
  const info = step === "welcome" ? `${t("Language")} · ${languageName(home)}` : step === "permissions" ? t("Moves on once Microphone and Accessibility are granted") : step === "done" ? t("This window will not appear again") : null;
  const footer = (button: ReactNode) => (
    <footer className="vq-ob-footer" data-step={step}>
      <div className="vq-ob-buttons">
        {step === "shortcuts" ? <div className="vq-ob-progress">{progress}</div> : null}
        {button}
      </div>
      {info !== null ? (
        <div className="vq-ob-info">
          <div className="vq-ob-progress">{progress}</div>
          <span>{info}</span>
        </div>
      ) : null}
    </footer>
  );

  let body: ReactNode = null;
  let button: ReactNode = null;
  if (step === "welcome") {
    body = <Welcome keyLabel={keyLabel} />;
    button = <Button onClick={next}>{t("Continue")}</Button>;
  } else if (step === "models") {
    body = set && specs ? <ChooseModels specs={specs} chosen={set} onPick={(id) => setPicked(id)} /> : null;
    button = (
      <Button onClick={() => { setConfirmed(true); next(); }}>{t("Download and continue")}</Button>
    );
  } else if (step === "permissions") {
    body = <PermissionsStep perms={permissions} />;
    button = <Button onClick={next}>{t("Continue")}</Button>;
  } else if (step === "shortcuts") {
    body = <ShortcutsStep />;
    button = <Button onClick={next}>{t("Continue")}</Button>;
  } else if (step === "done") {
    body = <DoneStep perms={permissions.value} prep={prep} holdKeys={holdKeys} keyLabel={keyLabel} firstSentence={firstSentence} onAccessibility={permissions.openAccessibility} error={permissions.error} />;
    button = <Button onClick={() => void frame.finishOnboarding().catch(() => undefined)}>{t("Start using Voxquill")}</Button>;
  }

  return (
    <div className="voxquill-app vq-onboarding" data-window="main" data-theme={theme.palette.isDark ? "dark" : "light"} lang={lang === "zh" ? "zh-CN" : "en"}
      hidden={hidden} style={{ ...theme.variables }}>
      <DragStrip />
      <header className="vq-ob-header" data-step={step}>
        <div className="vq-ob-title">{t("Set up Voxquill")}</div>
        <div className="vq-onboarding-dots" aria-hidden="true" style={{ visibility: specsIn ? "visible" : "hidden" }}>
          {steps.map((s, i) => (
            <span key={s} className="vq-onboarding-dot" data-state={i === index ? "current" : i < index ? "done" : "next"} />
          ))}
        </div>
        <div className="vq-onboarding-stepname" style={{ visibility: specsIn ? "visible" : "hidden" }}>
          <span aria-hidden="true">{stepLine}</span>
          <span className="vq-ob-sr">{spokenLine}</span>
        </div>
      </header>
      {practiceStep ? (
        <Practice step={step} visible={!hidden} prep={prep} progressLabel={progressLabel(prep, set ? t(SET_TEXTS[set.id]?.name ?? set.id) : null)} keyLabel={keyLabel} holdKeys={holdKeys} home={home} onNext={next}
          onOpenShortcuts={frame.openShortcuts} tryText={tryText} setTryText={setTryText} polished={polished} setPolished={setPolished}
          setFirstSentence={setFirstSentence} footer={footer} wide={wide} />
      ) : (
        <>
          <div className="vq-ob-body" data-step={step} role="region" tabIndex={0} aria-label={t(STEP_LABELS[step])}>
            <div className={wide} style={{ textAlign: centred ? "center" : "left" }}>{body}</div>
          </div>
          {footer(button)}
        </>
      )}
    </div>
  );
}

function DragStrip() {
  const onDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as Element).closest("button")) return;
    invokeRaw("frame:start_dragging", {}).catch(() => undefined);
  };
  return (
    <div className="vq-drag vq-ob-drag" onMouseDown={onDown}>
      <button type="button" className="vq-dot vq-dot-close" aria-label={t("Close")} onClick={() => void main.invoke("hide_main_window").catch(() => undefined)} />
      <button type="button" className="vq-dot vq-dot-min" aria-label={t("Minimize")} onClick={() => void invokeRaw("frame:minimize", {}).catch(() => undefined)} />
      <span className="vq-dot vq-dot-zoom" aria-hidden="true" />
    </div>
  );
}

function progressLabel(prep: Preparation, setName: string | null): string {
  if (prep.downloadsComplete) return `${t("Local")} · ${prep.engineTitle}`;
  return setName ? tf("Downloading the {name} set", { name: setName }) : t("Preparing the on-device model");
}

export function ModelProgress({ prep, setName }: { prep: Preparation; setName: string | null }) {
  if (prep.failure) {
    return (
      <span className="vq-ob-failure" role="status">
        <span className="vq-ob-failure-text">{prep.failure.text}</span>{" "}
        <button type="button" className="vq-ob-link" onClick={prep.failure.retry}>{t("Retry")}</button>
      </span>
    );
  }
  const label = progressLabel(prep, setName);
  return (
    <span className="vq-ob-model" role="status">
      <StatusSquare kind={prep.downloadsComplete ? "solid" : "pool"} title={label} />
      <span>{label}</span>
      {!prep.downloadsComplete ? (
        <>
          <span className="vq-ob-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={prep.percentage} aria-label={label}>
            <span style={{ width: `${prep.percentage}%` }} />
          </span>
          <span className="vq-ob-pct">{`${prep.percentage}%`}</span>
        </>
      ) : null}
    </span>
  );
}

function Welcome({ keyLabel }: { keyLabel: string }) {
  return (
    <>
      <div className="vq-key vq-ob-welcome-key">{keyLabel}</div>
      <h1 className="vq-ob-h1 vq-ob-big">
        {t("Hold")} {keyLabel} {t("and speak — the words land right where you are typing.")}
      </h1>
      <p className="vq-ob-lead">{tf("Hold {key} · Speak · Release", { key: keyLabel })}</p>
      <p className="vq-ob-text">
        {t("No window to switch to, no button to press.")} <strong>{t("Speech is processed on this Mac by default.")}</strong>
      </p>
    </>
  );
}

function ChooseModels({ specs, chosen, onPick }: { specs: Specs; chosen: ModelSetInfo; onPick(id: string): void }) {
  const ram = Math.round(specs.totalRamGb);
  const recommended = SET_TEXTS[specs.recommendedSet ?? ""]?.name ?? "Balanced";
  const refs = useRef(new Map<string, HTMLButtonElement>());
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const forward = e.key === "ArrowRight" || e.key === "ArrowDown";
    if (!forward && e.key !== "ArrowLeft" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const target = arrowTarget(specs.modelSets, chosen.id, forward);
    if (!target) return;
    onPick(target);
    refs.current.get(target)?.focus();
  };
  return (
    <>
      <h1 className="vq-ob-h1">{t("Choose a model set")}</h1>
      <p className="vq-ob-text">{tf("Your Mac has {ram} GB of memory and its language is {lang}. We recommend {name}.", { ram, lang: languageName(specs.systemLanguage), name: t(recommended) })}</p>
      <div role="radiogroup" aria-label={t("Choose a model set")} className="vq-ob-sets" onKeyDown={onKey}>
        {specs.modelSets.map((s) => {
          const texts = SET_TEXTS[s.id] ?? { name: s.id, description: "" };
          const isChosen = s.id === chosen.id;
          const stt = localSttEngines.find((e) => e.id === s.stt);
          const llm = localTextModels.find((m) => m.id === s.llm);
          return (
            <button key={s.id} type="button" role="radio" className="vq-model-set" data-set={s.id} aria-checked={isChosen} aria-disabled={s.locked ? "true" : undefined}
              tabIndex={isChosen ? 0 : -1} ref={(el) => void (el ? refs.current.set(s.id, el) : refs.current.delete(s.id))} onClick={() => !s.locked && onPick(s.id)}>
              <span className="vq-radio" data-checked={isChosen ? "true" : "false"} aria-hidden="true" />
              <span className="vq-ob-set-body">
                <span className="vq-ob-set-top">
                  <span className="vq-ob-set-name" data-locked={s.locked ? "true" : undefined}>{t(texts.name)}</span>
                  {s.id === specs.recommendedSet ? <span className="vq-tag">{t("Recommended")}</span> : null}
                  <span className="vq-ob-set-size">{tf("≈ {size}", { size: setDownloadSize(s) })}</span>
                </span>
                <span className="vq-ob-set-line">
                  {tf("Speech: {a} · Polish: {b}", { a: `${stt?.title ?? s.stt} ${stt?.size ?? ""}`.trim(), b: `${llm?.title ?? s.llm ?? "—"} ${llm?.size ?? ""}`.trim() })}
                </span>
                <span className="vq-ob-set-line" data-strong={s.locked ? "true" : undefined}>
                  {s.locked ? tf("Needs 24 GB or more of memory (this Mac has {ram} GB).", { ram }) : t(texts.description)}
                </span>
              </span>
            </button>
          );
        })}
      </div>
      <p className="vq-ob-text">{tf("About {size} to download. You can finish the next steps while it downloads.", { size: setDownloadSize(chosen) })}</p>
    </>
  );
}

export interface PermissionsApi {
  value: Permissions;
  requesting: string | null;
  error: string | null;
  grant(which: "microphone" | "accessibility" | "audio"): void;
  open(pane: Pane): void;
  openAccessibility(): void;
}

// The permissions: read now and every 1200 ms while `active`.
function usePermissions(active: boolean): PermissionsApi {
  const [value, setValue] = useState<Permissions>(NO_PERMISSIONS);
  const [requesting, setRequesting] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(new LatestOnly());
  const read = useCallback(
    () =>
      latest.current.run(
        () => Promise.all([main.invoke("permissions_status"), main.invoke("audio_capture_permission_status").catch(() => -1)]),
        ([p, audio]) => {
          if (p && typeof p === "object") setValue({ ...NO_PERMISSIONS, ...p, audioCapture: typeof audio === "number" ? audio : -1 });
        },
      ),
    [],
  );
  useEffect(() => {
    if (!active) return;
    void read();
    const id = setInterval(() => void read(), 1200);
    return () => clearInterval(id);
  }, [active, read]);
  const grant = (which: "microphone" | "accessibility" | "audio") => {
    setRequesting(which);
    setError(null);
    const cmd = which === "microphone" ? "request_mic_permission" : which === "accessibility" ? "request_ax_permission" : "request_audio_capture_permission";
    main
      .invoke(cmd)
      .then(read, () => {
        setError(t("Unable to request this permission. Try again."));
        return read();
      })
      .finally(() => setRequesting(null));
  };
  const open = (pane: Pane) => {
    setError(null);
    openPane(pane).then(read, () => setError(t(PANE_FAILURES[pane])));
  };
  return { value, requesting, error, grant, open, openAccessibility: () => open("accessibility") };
}

// On the permissions step: moves on 700 ms after both read granted, unless both already were on entering.
function useAutoAdvance(on: boolean, value: Permissions, next: () => void): void {
  const grantedAtEntry = useRef<boolean | null>(null);
  const both = value.microphone && value.accessibility;
  const bothRef = useRef(both);
  bothRef.current = both;
  if (!on) grantedAtEntry.current = null;
  else if (grantedAtEntry.current === null) grantedAtEntry.current = both;
  useEffect(() => {
    if (!on || grantedAtEntry.current || !both) return;
    const id = setTimeout(next, 700);
    return () => clearTimeout(id);
  }, [on, both, value.microphone, value.accessibility, next]);
}

function Granted() {
  return (
    <span className="vq-ob-granted">
      <CheckBadge size={22} />
      <span>{t("Granted")}</span>
    </span>
  );
}

function PermissionsStep({ perms }: { perms: PermissionsApi }) {
  const p = perms.value;
  const micText = p.microphoneStatus === "denied" ? "Microphone access was denied" : p.microphoneStatus === "restricted" ? "Microphone access is restricted on this Mac" : "Hears you speak. The audio stays on this Mac.";
  const micBlocked = p.microphoneStatus === "denied" || p.microphoneStatus === "restricted";
  const requestButton = (which: "microphone" | "accessibility" | "audio", ghost?: boolean) => (
    <Button small ghost={ghost} disabled={perms.requesting === which} onClick={() => perms.grant(which)}>
      {perms.requesting === which ? t("Requesting…") : t("Grant")}
    </Button>
  );
  const missing = (name: string, show = true) => (show ? <StatusSquare kind="frame" title={`${t(name)} · ${t("Not granted")}`} /> : null);
  return (
    <>
      <h1 className="vq-ob-h1">{t("Let Voxquill hear you, and write for you.")}</h1>
      <p className="vq-ob-text">{t("Microphone · Accessibility · Optional: System audio")}</p>
      <div className="vq-card vq-ob-perms">
        <div className="vq-ob-perm" data-permission="microphone">
          <div>
            <div className="vq-ob-perm-name">{t("Microphone")}</div>
            <div className="vq-ob-perm-text">{t(micText)}</div>
          </div>
          {p.microphone ? <Granted /> : (
            <span className="vq-ob-perm-act">
              {missing("Microphone")}
              {micBlocked ? <Button small onClick={() => perms.open("microphone")}>{t("Open Settings")}</Button> : requestButton("microphone")}
            </span>
          )}
        </div>
        <div className="vq-ob-perm" data-permission="accessibility">
          <div>
            <div className="vq-ob-perm-name">{t("Accessibility")}</div>
            <div className="vq-ob-perm-text">{t("Puts the words into the app you are using.")}</div>
          </div>
          {p.accessibility ? <Granted /> : (
            <span className="vq-ob-perm-act">
              {missing("Accessibility")}
              {requestButton("accessibility")}
            </span>
          )}
        </div>
        {p.audioCapture !== -1 ? (
          <div className="vq-ob-perm vq-ob-perm-optional" data-permission="audio">
            <div>
              <div className="vq-ob-perm-name">
                {t("System audio")} <span className="vq-tag">{t("Optional")}</span>
              </div>
              <div className="vq-ob-perm-text">
                {t(p.audioCapture === 1 ? "Turned off. Dictation still works. Turn it on in System Settings any time." : "Pauses your music or video while you dictate. Dictation works without it.")}
              </div>
            </div>
            {p.audioCapture === 0 ? <Granted /> : (
              <span className="vq-ob-perm-act">
                {missing("System audio", p.audioCapture === 2)}
                {p.audioCapture === 1 ? <Button small ghost onClick={() => perms.open("systemAudio")}>{t("Open Settings")}</Button> : requestButton("audio", true)}
              </span>
            )}
          </div>
        ) : null}
      </div>
      {perms.error ? <p className="vq-ob-error" role="alert">{perms.error}</p> : null}
    </>
  );
}

function KeyCaps({ keys }: { keys: readonly string[] }) {
  if (keys.length === 0) return <span className="vq-ob-cap">—</span>;
  return (
    <span className="vq-ob-caps">
      {keys.map((k, i) => (
        <span key={k}>
          {i > 0 ? <span className="vq-ob-plus">+</span> : null}
          <kbd className="vq-ob-cap">{formatComboLong([k])}</kbd>
        </span>
      ))}
    </span>
  );
}

function DoneStep({ perms, prep, holdKeys, keyLabel, firstSentence, onAccessibility, error }: {
  perms: Permissions; prep: Preparation; holdKeys: string[]; keyLabel: string; firstSentence: string; onAccessibility(): void; error: string | null;
}) {
  const rowNames = t("Permissions · model · key · insertion").split("·").map((s) => s.trim());
  const done = [perms.microphone && perms.accessibility, prep.downloadsComplete, holdKeys.length > 0 && perms.accessibility, firstSentence.trim() !== ""];
  return (
    <>
      <div className="vq-ob-done-badge"><CheckBadge size={64} /></div>
      {perms.accessibility ? (
        <h1 className="vq-ob-h1 vq-ob-big">{keyLabel} {t("works anywhere.")}</h1>
      ) : (
        <h1 className="vq-ob-h1 vq-ob-big">
          {t("Accessibility permission needed")} <Button small onClick={onAccessibility}>{t("Open Settings")}</Button>
        </h1>
      )}
      {error ? <p className="vq-ob-error" role="alert">{error}</p> : null}
      <p className="vq-ob-text">{t("Mail · Slack · Terminal — anywhere with a cursor")}</p>
      <div className="vq-ob-hold-line">
        <KeyCaps keys={holdKeys} />
        <span>{t("Hold to talk")}</span>
      </div>
      <div className="vq-card vq-ob-checks">
        {rowNames.map((name, i) => (
          <div key={name} className="vq-ob-check-row" data-done={done[i] ? "true" : "false"}>
            <span>{name}</span>
            {done[i] ? <CheckBadge size={22} /> : <StatusSquare kind="frame" title={t("Preparing")} />}
          </div>
        ))}
      </div>
      {firstSentence.trim() ? (
        <div className="vq-ob-first">
          <div className="vq-ob-first-label">{t("Your first sentence · just now")}</div>
          <div className="vq-ob-first-text">{firstSentence}</div>
        </div>
      ) : null}
    </>
  );
}

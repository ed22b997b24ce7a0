// The main window's application frame: its own window chrome and sidebar, one page at a time, the working copy
// of the settings record and the only save of it in this window.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode, type MouseEvent as ReactMouseEvent } from "react";
import { bridgeFor } from "../../bridge/contracts";
import { invokeRaw } from "../../bridge/invoke";
import type { ActivityEntry, LogEntry, SessionSummary } from "../../bridge/records";
import { languageName, settingsSections, splitLanguagePair } from "../../catalogue/catalogues";
import { checkSttEngine, modelStateCache } from "../../catalogue/modelState";
import { localSttEngines } from "../../catalogue/catalogues";
import { languageForSetting, setLanguage, t, tf } from "../../i18n";
import { useLanguage } from "../../i18n/useLanguage";
import { ProductMark } from "../../theme/graphics";
import { useTheme } from "../../theme/hooks";
import { injectSheet } from "../../theme/sheets";
import appSheet from "../../theme/app.css?raw";
import frameSheet from "./frame.css?raw";
import { openDialogCount } from "../../widgets";
import { addActivity, addLogEntry, enginesInUse, loadRetryDelay, navigateSection, SaveChain, todaysEntries } from "./frame";
import { defaultSections, normaliseSettings, type SectionName, type Sections } from "./settings";

const main = bridgeFor("main");

// A delete the back end answered with false, for a session it still lists.
export class SessionNotDeleted extends Error {}

export type PageName = "overview" | "history" | "settings";

// What the pages receive from the frame.
export interface FrameApi {
  sections: Sections;
  settingsLoaded: boolean;
  page: PageName;
  section: string;
  status: string;
  log: LogEntry[];
  todaysLog: LogEntry[];
  activities: ActivityEntry[];
  sessions: SessionSummary[];
  openSession: string | null;
  translateActive: boolean;
  version: string;
  buildStamp: string;
  resetCounter: number;
  learnTarget: "terms" | "blocked" | null;
  change<S extends SectionName>(name: S, value: Sections[S]): Promise<void>;
  // The user's own language, with the other end of live translation (by default English for Chinese, else
  // Chinese); English and Chinese also become the interface language, in the same save.
  setHomeLanguage(home: string, second?: string): Promise<void>;
  openSettings(section: string): void;
  showPage(page: PageName): void;
  setOpenSession(id: string | null): void;
  // Rejects when the session could not be deleted (it then stays listed): with the back end's reason, or
  // with a SessionNotDeleted when the back end removed nothing.
  deleteSession(id: string): Promise<void>;
  refreshSessions(): Promise<void>;
  clearLearnTarget(): void;
  // The onboarding's side: open the shortcuts while it stays alive, hidden; finish it.
  shortcutDetour: boolean;
  firstRun: boolean;
  openShortcuts(): void;
  finishOnboarding(): Promise<void>;
}

const FrameContext = createContext<FrameApi | null>(null);

export function useFrame(): FrameApi {
  const api = useContext(FrameContext);
  if (!api) throw new Error("useFrame outside the main window's frame");
  return api;
}

// Calls one of the desktop frame's own window operations; a failure changes nothing.
function frameCall(name: "frame:start_dragging" | "frame:minimize" | "frame:version"): Promise<unknown> {
  return invokeRaw(name, {});
}

export interface MainFrameProps {
  // The pages, drawn inside the frame; a missing one leaves its area empty.
  pages?: Partial<Record<"overview" | "history", () => ReactNode>>;
  settingsPage?: (section: string) => ReactNode;
  // The onboarding view, shown instead of the frame on first run (kept alive, hidden, during the detour).
  onboarding?: () => ReactNode;
}

type SaveFailure = { where: string; text: string } | null;

function pageKey(page: PageName, section: string): string {
  return page === "settings" ? `settings:${section}` : page;
}

export function MainFrame({ pages, settingsPage, onboarding }: MainFrameProps) {
  const lang = useLanguage();
  const [sections, setSections] = useState<Sections>(defaultSections);
  const copies = useRef(sections);
  const [loaded, setLoaded] = useState(false);
  const loadedRef = useRef(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [page, setPage] = useState<PageName>("overview");
  const [section, setSection] = useState("dictation");
  const [resetCounter, setResetCounter] = useState(0);
  const [learnTarget, setLearnTarget] = useState<"terms" | "blocked" | null>(null);
  const [status, setStatus] = useState("idle");
  const [log, setLog] = useState<LogEntry[]>([]);
  const [activities, setActivities] = useState<ActivityEntry[]>([]);
  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const [openSession, setOpenSession] = useState<string | null>(null);
  const [translateActive, setTranslateActive] = useState(false);
  const [version, setVersion] = useState("");
  const [buildStamp, setBuildStamp] = useState("");
  const [saveFailure, setSaveFailure] = useState<SaveFailure>(null);
  const [onboardingShown, setOnboardingShown] = useState(false);
  const [firstRun, setFirstRun] = useState(false);
  const [detour, setDetour] = useState(false);
  const detourRef = useRef(false);
  detourRef.current = detour;
  const mainRef = useRef<HTMLElement>(null);
  const where = useRef(pageKey(page, section));
  where.current = pageKey(page, section);
  const theme = useTheme(sections.general.appearance);

  const apply = useCallback((next: Sections) => {
    copies.current = next;
    setSections(next);
  }, []);
  const patch = useCallback(
    <S extends SectionName>(name: S, value: Sections[S]) => apply({ ...copies.current, [name]: value }),
    [apply],
  );

  useEffect(() => {
    injectSheet("app", appSheet);
    injectSheet("frame", frameSheet);
  }, []);

  // The settings: read until a real record arrives, 1 s after a failure, doubling up to 30 s.
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let failures = 0;
    const attempt = () => {
      main.invoke("get_settings").then(
        (answer) => {
          if (!live) return;
          const next = normaliseSettings(answer, copies.current);
          apply(next);
          setLanguage(languageForSetting(next.general.uiLanguage));
          loadedRef.current = true;
          setLoaded(true);
          if (!next.general.onboarded) {
            setFirstRun(true);
            setOnboardingShown(true);
          }
          setLoadFailed(false);
        },
        () => {
          if (!live) return;
          failures++;
          setLoadFailed(true);
          timer = setTimeout(attempt, loadRetryDelay(failures));
        },
      );
    };
    attempt();
    return () => {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [apply]);

  // Start-up queries and the events, for as long as the frame exists.
  useEffect(() => {
    let live = true;
    const logFilled = { current: false };
    const activitiesFilled = { current: false };
    const listeners = main.listeners();
    const refreshSessions = () =>
      main.invoke("list_translate_sessions").then((list) => {
        if (live && Array.isArray(list)) setSessions(list);
      });
    void (async () => {
      try {
        const st = await main.invoke("get_status");
        if (!live) return;
        if (typeof st === "string") setStatus(st);
        const logs = await main.invoke("get_logs");
        if (!live) return;
        if (!logFilled.current && Array.isArray(logs)) setLog(logs);
        const acts = await main.invoke("get_activities");
        if (!live) return;
        if (!activitiesFilled.current && Array.isArray(acts)) setActivities(acts);
      } catch {
        // The lists stay as the events make them.
      }
    })();
    void listeners.on("voxquill://status", (e) => setStatus(String(e.payload)));
    void listeners.on("voxquill://translate-status", (e) => setTranslateActive(e.payload === "active"));
    void listeners.on("voxquill://translate-session-saved", () => void refreshSessions().catch(() => undefined));
    void listeners.on("voxquill://translate-interpret", (e) => patch("translate", { ...copies.current.translate, interpret: Boolean(e.payload) }));
    void listeners.on("voxquill://provider-mode", (e) => patch("provider", { ...copies.current.provider, mode: String(e.payload) }));
    void listeners.on("voxquill://custom-vocabulary", (e) => patch("output", { ...copies.current.output, customVocabulary: String(e.payload ?? "") }));
    void listeners.on("voxquill://learn-open", (e) => setLearnTarget(e.payload === "blocked" ? "blocked" : "terms"));
    void listeners.on("voxquill://navigate-settings", (e) => {
      setSection(navigateSection(e.payload));
      setPage("settings");
    });
    void listeners.on("voxquill://open-session", (e) => {
      setPage("history");
      setOpenSession(typeof e.payload === "string" ? e.payload : null);
    });
    void listeners.on("voxquill://log", (e) => {
      logFilled.current = true;
      setLog((list) => addLogEntry(list, e.payload));
    });
    void listeners.on("voxquill://activity", (e) => {
      activitiesFilled.current = true;
      setActivities((list) => addActivity(list, e.payload));
    });
    void listeners.on("voxquill://stt-engine-state", (e) => {
      const p = e.payload;
      if (p && typeof p.engine === "string" && p.model && typeof p.model.state === "string") modelStateCache.stt.set(p.engine, p.model.state);
    });
    void refreshSessions().catch(() => undefined);
    main.invoke("get_translate_status").then(
      (on) => live && setTranslateActive(on === true),
      () => undefined,
    );
    frameCall("frame:version").then(
      (v) => live && setVersion(typeof v === "string" ? v : ""),
      () => undefined,
    );
    main.invoke("get_build_stamp").then(
      (s) => live && setBuildStamp(typeof s === "string" ? s : ""),
      () => undefined,
    );
    const poll = setInterval(() => {
      main.invoke("get_status").then(
        (st) => live && typeof st === "string" && setStatus((old) => (old === st ? old : st)),
        () => undefined,
      );
    }, 5000);
    return () => {
      live = false;
      clearInterval(poll);
      listeners.dispose();
    };
  }, [patch]);

  // Model warm-up: now and whenever the engines in use may have changed.
  const p = sections.provider;
  const tr = sections.translate;
  const warmKey = [p.mode, p.sttProvider, p.offlineSttEngine, tr.mode, tr.sttProvider].map(String).join("\n");
  useEffect(() => {
    let live = true;
    const inUse = new Set([
      ...enginesInUse(p.mode, p.sttProvider, p.offlineSttEngine),
      ...enginesInUse(tr.mode, tr.sttProvider, tr.sttProvider),
    ]);
    main.invoke("openai_key_present").then(
      (k) => void (modelStateCache.openaiKey = k === true),
      () => undefined,
    );
    main.invoke("local_llm_installed_variants").then(
      (ids) => void (Array.isArray(ids) && (modelStateCache.llmVariants = ids)),
      () => undefined,
    );
    for (const e of localSttEngines)
      void checkSttEngine(e.id, (st) => {
        if (live && inUse.has(e.id) && st?.state === "downloaded") main.invoke("stt_engine_load", { engine: e.id }).catch(() => undefined);
      });
    main
      .invoke("local_llm_check")
      .then(() => main.invoke("local_llm_status"))
      .then((st) => {
        if (live && st?.state === "downloaded") return main.invoke("local_llm_load");
        return undefined;
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [warmKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const chain = useMemo(
    () => new SaveChain(() => copies.current, (settings) => main.invoke("save_settings", { settings })),
    [],
  );

  const save = useCallback(
    (carried?: { shortcuts: Sections["shortcuts"] }): Promise<void> => {
      const from = where.current;
      if (!loadedRef.current) return Promise.reject(new Error(t("Settings could not be read. Retrying…")));
      return chain.save(carried).then(
        () => setSaveFailure(null),
        (err: unknown) => {
          setSaveFailure({ where: from, text: typeof err === "string" ? err : err instanceof Error ? err.message : String(err) });
          throw err;
        },
      );
    },
    [chain],
  );

  const change = useCallback(
    <S extends SectionName>(name: S, value: Sections[S]): Promise<void> => {
      if (name === "shortcuts") return save({ shortcuts: value as Sections["shortcuts"] }).then(() => patch(name, value));
      patch(name, value);
      if (name === "general") setLanguage(languageForSetting((value as Sections["general"]).uiLanguage));
      return save();
    },
    [patch, save],
  );

  const setHomeLanguage = useCallback(
    (homeCode: string, second?: string): Promise<void> => {
      const other = second ?? (homeCode === "zh" ? "en" : "zh");
      const translate = { ...copies.current.translate, languagePair: `${other}-${homeCode}` };
      if (homeCode === "en" || homeCode === "zh") {
        apply({ ...copies.current, translate, general: { ...copies.current.general, uiLanguage: homeCode } });
        setLanguage(homeCode);
      } else {
        patch("translate", translate);
      }
      return save();
    },
    [apply, patch, save],
  );

  const openSettings = useCallback((s: string) => {
    setSection(navigateSection(s));
    setPage("settings");
  }, []);

  // The frame's keys: in the capture phase, with Ctrl for the desktop's Command.
  const pageRef = useRef(page);
  pageRef.current = page;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && !e.altKey && !e.metaKey && (e.key === "q" || e.key === "Q")) {
        e.preventDefault();
        main.invoke("hide_main_window").catch(() => undefined);
      } else if (e.ctrlKey && !e.altKey && !e.metaKey && e.key === ",") {
        e.preventDefault();
        setSection("dictation");
        setPage("settings");
      } else if (e.key === "Escape" && openDialogCount() === 0 && detourRef.current) {
        e.preventDefault();
        setDetour(false);
      } else if (e.key === "Escape" && openDialogCount() === 0 && pageRef.current !== "overview") {
        e.preventDefault();
        setPage("overview");
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const now = Date.now();
  const todaysLog = useMemo(() => todaysEntries(log, now), [log]); // eslint-disable-line react-hooks/exhaustive-deps

  const api: FrameApi = {
    sections,
    settingsLoaded: loaded,
    page,
    section,
    status,
    log,
    todaysLog,
    activities,
    sessions,
    openSession,
    translateActive,
    version,
    buildStamp,
    resetCounter,
    learnTarget,
    change,
    setHomeLanguage,
    openSettings,
    showPage: setPage,
    setOpenSession,
    // The row and an open detail go only once the file is gone. The back end answers false when it removed
    // nothing: the session then stays if it still lists it (a file already gone leaves with its row).
    deleteSession: async (id) => {
      const deleted = await main.invoke("delete_translate_session", { id });
      if (deleted === false) {
        const list = await main.invoke("list_translate_sessions").catch(() => null);
        if (Array.isArray(list)) setSessions(list);
        if (!Array.isArray(list) || list.some((s) => s.id === id)) throw new SessionNotDeleted();
      }
      setSessions((list) => list.filter((s) => s.id !== id));
      setOpenSession((open) => (open === id ? null : open));
    },
    refreshSessions: () =>
      main.invoke("list_translate_sessions").then((list) => {
        if (Array.isArray(list)) setSessions(list);
      }),
    clearLearnTarget: () => setLearnTarget(null),
    shortcutDetour: detour,
    firstRun,
    openShortcuts: () => {
      setSection("command");
      setPage("settings");
      setDetour(true);
    },
    finishOnboarding: () => {
      setOnboardingShown(false);
      setDetour(false);
      return change("general", { ...copies.current.general, onboarded: true });
    },
  };

  const choose = (next: PageName, nextSection?: string) => {
    if (nextSection) setSection(nextSection);
    if (next !== "settings") setDetour(false);
    setPage(next);
  };
  const reset = (next: PageName, nextSection?: string) => {
    choose(next, nextSection);
    mainRef.current?.scrollTo?.({ top: 0 });
    setResetCounter((n) => n + 1);
    if (next === "history") setOpenSession(null);
  };
  const home = splitLanguagePair(sections.translate.languagePair as string | undefined).home;
  const failureHere = saveFailure && saveFailure.where === pageKey(page, section) ? saveFailure.text : null;

  return (
    <FrameContext.Provider value={api}>
      {onboarding && onboardingShown ? <div hidden={detour}>{onboarding()}</div> : null}
      <div className="voxquill-app" data-window="main" data-theme={theme.palette.isDark ? "dark" : "light"} lang={lang === "zh" ? "zh-CN" : "en"}
        style={{ ...theme.variables, ...(onboarding && onboardingShown && !detour ? { display: "none" } : {}) }}>
        <aside className="vq-sidebar">
          <DragStrip />
          <button type="button" className="vq-brand" onClick={() => setPage("overview")}>
            <ProductMark palette={theme.palette} size={32} />
            <span>Voxquill</span>
          </button>
          <nav className="vq-nav-list">
            {(["overview", "history"] as const).map((p) => (
              <NavButton key={p} icon={p} label={p === "overview" ? "Overview" : "History"} current={page === p}
                onClick={() => choose(p)} onDoubleClick={() => reset(p)} />
            ))}
            <div className="vq-nav-sep" role="separator" />
            <div className="vq-nav-group">{t("Settings")}</div>
            {settingsSections.map((s) => (
              <NavButton key={s.key} icon={s.key} label={s.label} current={page === "settings" && section === s.key}
                onClick={() => choose("settings", s.key)} onDoubleClick={() => reset("settings", s.key)} />
            ))}
          </nav>
          <button type="button" className="vq-lang-button" title={t("My language")}
            aria-label={`${t("My language")} · ${languageName(home)}`} onClick={() => choose("settings", "general")}>
            <span>{languageName(home)}</span>
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M2 3.5l3 3 3-3" fill="none" stroke="currentColor" strokeWidth="1.5" /></svg>
          </button>
        </aside>
        <main className="vq-main" ref={mainRef}>
          {loadFailed && !loaded ? (
            <p className="vq-frame-line" role="status">{t("Settings could not be read. Retrying…")}</p>
          ) : null}
          {failureHere ? (
            <p className="vq-frame-line" role="alert">{tf("Settings could not be saved: {reason}", { reason: failureHere })}</p>
          ) : null}
          {page === "settings" ? (
            <div className="vq-settings-page" role="tabpanel" aria-label={t(settingsSections.find((s) => s.key === section)?.label ?? "Settings")}>
              {settingsPage?.(section)}
            </div>
          ) : (
            pages?.[page]?.()
          )}
        </main>
      </div>
    </FrameContext.Provider>
  );
}

function DragStrip() {
  const onDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as Element).closest("button")) return;
    frameCall("frame:start_dragging").catch(() => undefined);
  };
  return (
    <div className="vq-drag" onMouseDown={onDown}>
      <button type="button" className="vq-dot vq-dot-close" aria-label={t("Close")}
        onClick={() => void main.invoke("hide_main_window").catch(() => undefined)} />
      <button type="button" className="vq-dot vq-dot-min" aria-label={t("Minimize")}
        onClick={() => void frameCall("frame:minimize").catch(() => undefined)} />
      <span className="vq-dot vq-dot-zoom" aria-hidden="true" />
    </div>
  );
}

const ICONS: Record<string, string> = {
  overview: "M3 3h5v5H3zM10 3h5v5h-5zM3 10h5v5H3zM10 10h5v5h-5z",
  history: "M9 3a6 6 0 1 1-6 6M3 4v5h5M9 6v3l2 2",
  dictation: "M9 2.5a2 2 0 0 1 2 2v4a2 2 0 0 1-4 0v-4a2 2 0 0 1 2-2zM4.5 8.5a4.5 4.5 0 0 0 9 0M9 13v2.5",
  translate: "M2.5 4h7M6 2.5V4M4 4c.5 3 2.5 5 5 6M8 4c-.5 3-2.5 5-5 6M10 15.5l3-7 3 7M11 13h4",
  engine: "M5 5h8v8H5zM7 2.5V5M11 2.5V5M7 13v2.5M11 13v2.5M2.5 7H5M2.5 11H5M13 7h2.5M13 11h2.5",
  command: "M2.5 5h13v8h-13zM5 8h1M8.5 8h1M12 8h1M5.5 10.5h7",
  general: "M9 6.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM9 2.5v2M9 13.5v2M2.5 9h2M13.5 9h2M4.4 4.4l1.4 1.4M12.2 12.2l1.4 1.4M4.4 13.6l1.4-1.4M12.2 5.8l1.4-1.4",
};

function NavButton({ icon, label, current, onClick, onDoubleClick }: { icon: string; label: string; current: boolean; onClick: () => void; onDoubleClick: () => void }) {
  return (
    <button type="button" className="vq-nav" aria-current={current ? "page" : undefined} onClick={onClick} onDoubleClick={onDoubleClick}>
      <svg className="vq-nav-ico" width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
        <path d={ICONS[icon]} fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
      <span>{t(label)}</span>
    </button>
  );
}

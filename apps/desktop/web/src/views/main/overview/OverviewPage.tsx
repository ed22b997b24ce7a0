// The overview page: readiness, the hero with the hold key, the last sentence and today's speaking figures
// with the day's timeline. It changes nothing itself; its actions open a system pane or a settings section.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { bridgeFor } from "../../../bridge/contracts";
import { LatestOnly } from "../../../bridge/order";
import type { ActivityEntry, PermissionsStatus } from "../../../bridge/records";
import { defaultCloudSpeechModel, languageName, splitLanguagePair } from "../../../catalogue/catalogues";
import { engineSummary } from "../../../catalogue/engine";
import { useOfflineReadiness } from "../../../catalogue/modelState";
import { dateLocale, t, tf, splitAtKey } from "../../../i18n";
import { useLanguage } from "../../../i18n/useLanguage";
import { bindingKeys, formatCombo } from "../../../shortcuts";
import { injectSheet } from "../../../theme/sheets";
import { StatusSquare } from "../../../widgets";
import overviewSheet from "./overview.css?raw";
import { epochMs } from "../frame";
import { useFrame } from "../MainFrame";
import { pollWhileShown } from "../../page";
import { dayKey, figures, languageNote, minutesSeconds, placeBlots, readinessItems, speakingSegments, timeToX, radiusFor, type Blot, type Item, whereDictationRuns } from "./model";

const main = bridgeFor("main");

// What a fix-it button says when its request left the permission missing, or when the request failed.
export const FIX_FAILURES = {
  microphone: "Voxquill cannot turn the microphone on from here. Check that one is connected and not muted in Settings › Sound.",
  accessibility: "Voxquill cannot turn accessibility on from here. Turn on assistive technologies in Settings › Accessibility, then sign in again.",
  failed: "Unable to request this permission. Try again.",
} as const;

type PermissionItem = "microphone" | "accessibility";

// The fix-it of a permission, as the onboarding's permissions step asks for it (this desktop has no settings
// pane to open): the request, then a fresh reading. The failure text, or null once the permission is there.
export async function requestPermission(name: PermissionItem): Promise<{ status: PermissionsStatus | null; failure: string | null }> {
  try {
    if (name === "microphone") await main.invoke("request_mic_permission");
    else await main.invoke("request_ax_permission");
  } catch {
    return { status: await main.invoke("permissions_status").catch(() => null), failure: FIX_FAILURES.failed };
  }
  const status = await main.invoke("permissions_status").catch(() => null);
  const granted = status !== null && (name === "microphone" ? status.microphone : status.accessibility) === true;
  return { status, failure: granted ? null : FIX_FAILURES[name] };
}

// Whether two permission reports say the same: the 5 s poll keeps the state it has then, so an unchanged
// report renders nothing again.
export function samePermissions(a: PermissionsStatus, b: PermissionsStatus): boolean {
  return (
    a.microphone === b.microphone &&
    a.microphoneStatus === b.microphoneStatus &&
    a.accessibility === b.accessibility &&
    a.eventTapActive === b.eventTapActive &&
    a.inputMonitoring === b.inputMonitoring
  );
}

export function hhmm(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

function activityTime(a: ActivityEntry): number | null {
  return epochMs(a.at);
}

function useClock(listening: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), listening ? 1000 : 30_000);
    return () => clearInterval(id);
  }, [listening]);
  return now;
}

export function OverviewPage() {
  const frame = useFrame();
  useLanguage();
  const { provider, shortcuts, translate } = frame.sections;
  const listening = frame.status === "listening";
  const now = useClock(listening);
  const home = splitLanguagePair(translate.languagePair as string | undefined).home;
  const [chars, setChars] = useState(0);
  const [permissions, setPermissions] = useState<PermissionsStatus | null>(null);
  const [cloudKey, setCloudKey] = useState<boolean | null>(null);
  const [fix, setFix] = useState<{ name: PermissionItem; busy: boolean; failure: string | null } | null>(null);
  const live = useRef(true);
  useEffect(() => injectSheet("overview", overviewSheet), []);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  useEffect(() => {
    let live = true;
    const stats = new LatestOnly();
    const readStats = () =>
      void stats.run(
        () => main.invoke("get_daily_stats"),
        (all) => {
          const day = all?.[dayKey(Date.now())];
          if (live) setChars(typeof day?.dictationChars === "number" ? day.dictationChars : 0);
        },
      );
    const perms = new LatestOnly();
    const readPermissions = () =>
      void perms.run(
        () => main.invoke("permissions_status"),
        (p) => live && p && setPermissions((was) => (was && samePermissions(was, p) ? was : p)),
      );
    readStats();
    readPermissions();
    const stopPoll = pollWhileShown(readPermissions, 5000);
    const listeners = main.listeners();
    void listeners.on("voxquill://activity", readStats);
    return () => {
      live = false;
      stopPoll();
      stats.cancel();
      perms.cancel();
      listeners.dispose();
    };
  }, []);

  const where = whereDictationRuns(provider);
  const sttModel = provider.onlineSttModel || defaultCloudSpeechModel;
  useEffect(() => {
    if (!where.cloud) return;
    let live = true;
    setCloudKey(null);
    main
      .invoke("online_stt_provider", { model: sttModel })
      .then((vendor) => (vendor === "openai" || vendor === "groq" ? main.invoke("cloud_key_status", { provider: vendor }).then((k) => k === true) : false))
      .catch(() => false)
      .then((k) => live && setCloudKey(k));
    return () => {
      live = false;
    };
  }, [where.cloud, sttModel]);

  const readiness = useOfflineReadiness(where.engine, where.textModel);
  const items = readinessItems({ provider, shortcuts, permissions, cloudKey, engineState: readiness.sttState, speechReady: readiness.sttReady, textReady: readiness.llmReady });
  const problem = items.find((i) => i.kind === "frame") ?? null;
  const note = languageNote(items, provider, home);

  const speaking = useMemo(() => speakingSegments(frame.todaysLog), [frame.todaysLog]);
  const blots = useMemo(() => placeBlots(speaking.segments), [speaking]);
  const fig = figures(speaking.segments);
  const elapsed = listening && speaking.openStart !== null ? Math.max(0, (now - speaking.openStart) / 1000) : null;

  const act = (item: Item | "note") => {
    if (item === "note" || item.name === "engine") frame.openSettings("engine");
    else if (item.name === "shortcut") frame.openSettings("command");
    else if (!fix?.busy) {
      const name = item.name;
      setFix({ name, busy: true, failure: null });
      void requestPermission(name).then(({ status, failure }) => {
        if (!live.current) return;
        if (status) setPermissions(status);
        setFix({ name, busy: false, failure });
      });
    }
  };
  const fixFailure = problem && fix && fix.name === problem.name && !fix.busy ? fix.failure : null;

  const holdKey = formatCombo(bindingKeys(shortcuts.hold));
  const toggleKey = formatCombo(bindingKeys(shortcuts.toggle));
  const headline = splitAtKey(t("Hold {key} and speak")) ?? ["", ""];
  const weekday = new Intl.DateTimeFormat(dateLocale(), { weekday: "short" }).format(new Date(now));
  const date = new Date(now);

  return (
    <div className="vq-overview">
      <div className="vq-date-line">
        <span className="vq-date-pill">
          {`${String(date.getMonth() + 1).padStart(2, "0")} · ${String(date.getDate()).padStart(2, "0")} · ${weekday}`}
          {" · "}
          <span className="vq-date-strong">{t(where.cloud ? "Cloud" : "Local")}</span>
          {" · "}
          {engineSummary(provider).stt}
          {" · "}
          {home}
        </span>
      </div>
      <section className="vq-hero">
        <span className={[...holdKey].length > 3 ? "vq-key vq-key-long" : "vq-key"}>{holdKey}</span>
        <div className="vq-hero-text">
          <div className="vq-hero-title">
            {headline[0]}
            <span className="vq-hero-key">{holdKey}</span>
            {headline[1]}
          </div>
          <div className="vq-hero-sub">{tf("Release to paste · {toggle} toggles dictation", { toggle: toggleKey })}</div>
        </div>
        <div className="vq-hero-status" role="status">
          {problem
            ? items.map((i) => <StatusSquare key={i.name} kind={i.kind} title={`${t(i.label)} · ${i.kind === "solid" ? t("Ready") : i.kind === "pool" ? t("Preparing") : t(i.detail)}`} />)
            : <StatusSquare kind={items.some((i) => i.kind === "pool") ? "pool" : "solid"} title={items.map((i) => t(i.label)).join(" · ")} />}
        </div>
      </section>
      <div className="vq-overview-grid">
        <div>
          <RecentDictation activities={frame.activities} listening={listening} elapsed={elapsed} />
          {blots.length > 0 || listening ? <Timeline blots={blots} now={now} elapsed={elapsed} total={fig.total} /> : null}
        </div>
        <div>
          <h2 className="vq-heading">{t("Today")}</h2>
          <div className="vq-today-card">
            <div className="vq-total" aria-label={minutesSeconds(fig.total)}>
              {Math.floor(Math.round(fig.total) / 60)}
              <span className="vq-mark">′</span>
              {String(Math.round(fig.total) % 60).padStart(2, "0")}
              <span className="vq-mark">″</span>
            </div>
            <div>{`${chars.toLocaleString(dateLocale())} ${t("chars")}`}</div>
            <div>{`${t("Morning")} ${fig.morning} · ${t("Afternoon")} ${fig.afternoon}`}</div>
            {fig.longest ? <div>{`${t("Longest")} ${minutesSeconds(fig.longest.seconds)} · ${hhmm(fig.longest.at)}`}</div> : null}
          </div>
        </div>
      </div>
      {problem || note ? (
        <section className="vq-readiness" role={problem ? "alert" : "note"}>
          <h2 className="vq-heading">{t("Permissions")}</h2>
          <div className="vq-card">
            <div className="vq-row">
              <div>
                <div>{problem ? t(problem.label) : t("On-device engine does not support")}</div>
                <span className="vq-chip">{problem ? t(problem.detail) : languageName(home)}</span>
              </div>
              <button type="button" className="vq-action" disabled={!!problem && fix?.name === problem.name && fix.busy} onClick={() => act(problem ?? "note")}>
                <u>{t(problem ? problem.action : "Settings › Engine")}</u>
                {" →"}
              </button>
            </div>
            {fixFailure ? <p className="vq-fix-failure" role="status">{t(fixFailure)}</p> : null}
          </div>
        </section>
      ) : null}
    </div>
  );
}

function RecentDictation({ activities, listening, elapsed }: { activities: ActivityEntry[]; listening: boolean; elapsed: number | null }) {
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const clear = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(clear.current), []);
  const newest = activities[0];
  const at = newest ? activityTime(newest) : null;
  const name = newest ? (typeof newest.app === "string" ? newest.app : newest.appName) : null;
  const app = typeof name === "string" && name ? name : null;
  const heading = listening
    ? `${t("Dictating")} · ${minutesSeconds(elapsed ?? 0)}`
    : newest
      ? [t("Last sentence"), at !== null ? hhmm(at) : null, app].filter(Boolean).join(" · ")
      : t("Last sentence");
  const body = listening ? t("Listening") : newest ? String(newest.text ?? "") : t("No dictation yet today.");
  const markOf = (a: ActivityEntry) => `${String(a.at)}\u0000${String(a.kind)}\u0000${String(a.text)}`;
  const copy = (a: ActivityEntry) => {
    const text = String(a.text ?? "");
    if (!text.trim()) return;
    const mark = markOf(a);
    copyText(text).then(
      () => {
        setCopied(mark);
        clearTimeout(clear.current);
        clear.current = setTimeout(() => setCopied((m) => (m === mark ? null : m)), 1200);
      },
      () => undefined,
    );
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" && open) {
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      setOpen(false);
    }
  };
  return (
    <div className="vq-recent" onKeyDownCapture={onKey}>
      <button type="button" className="vq-recent-button" title={t("Recent dictation")} disabled={activities.length === 0} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <h2 className="vq-heading">{heading}</h2>
        <div className="vq-recent-card">
          <span className="vq-recent-body">{body}</span>
        </div>
      </button>
      {open ? (
        <ul className="vq-recent-list">
          {activities.map((a, i) => {
            const ms = activityTime(a);
            return (
              <li key={`${markOf(a)}${i}`}>
                <button type="button" className="vq-recent-row" title={t("Click to copy")} onClick={() => copy(a)}>
                  <span aria-hidden="true">“</span>
                  <span className="vq-recent-text">{String(a.text ?? "") || t("(empty)")}</span>
                  <span className="vq-recent-meta">
                    {copied === markOf(a) ? `✓ ${t("Copied")}` : <><span className="vq-when">{ms !== null ? hhmm(ms) : ""}</span><span className="vq-copy">{t("Copy")}</span></>}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}

// The web clipboard where there is one, else a hidden text area and the copy command.
export function copyText(text: string): Promise<void> {
  if (typeof navigator !== "undefined" && navigator.clipboard && typeof navigator.clipboard.writeText === "function") return navigator.clipboard.writeText(text);
  return new Promise((resolve, reject) => {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = typeof document.execCommand === "function" && document.execCommand("copy");
    } catch {
      ok = false;
    }
    area.remove();
    if (ok) resolve();
    else reject(new Error("copy refused"));
  });
}

const TICKS: ReadonlyArray<[number, string, "start" | "middle" | "end"]> = [
  [0, "08", "start"],
  [128, "12", "middle"],
  [256, "16", "middle"],
  [384, "20", "end"],
];

export function Timeline({ blots, now, elapsed, total }: { blots: readonly Blot[]; now: number; elapsed: number | null; total: number }) {
  const x = timeToX(now);
  const name = `${t("Today")} · ${blots.length} · ${minutesSeconds(total)}`;
  return (
    <svg className="vq-timeline" viewBox="0 0 384 128" role="img" aria-label={name} overflow="visible">
      <line x1={0} y1={64} x2={x} y2={64} stroke="var(--vq-hair)" strokeWidth={0.5} />
      <line x1={x} y1={64} x2={384} y2={64} stroke="var(--vq-t3)" strokeWidth={0.5} strokeDasharray="1 3" />
      {TICKS.map(([tx, label, anchor]) => (
        <g key={label}>
          <line x1={tx} y1={60} x2={tx} y2={68} stroke="var(--vq-hair)" strokeWidth={0.5} />
          <text x={tx} y={88} fontSize={10} fontWeight={500} textAnchor={anchor} fill="var(--vq-t3)">{label}</text>
        </g>
      ))}
      {blots.map((b) => (
        <circle key={b.at} className="vq-blot" cx={b.x} cy={64 + b.y} r={b.r} fill={b.alpha > 0.7 ? "var(--vq-ink)" : "var(--vq-t3)"} fillOpacity={b.alpha}>
          <title>{`${hhmm(b.at)} · ${Math.round(b.seconds)}s`}</title>
        </circle>
      ))}
      {elapsed !== null ? (
        <>
          <circle cx={x} cy={64} r={Math.max(radiusFor(elapsed) + 12, 22)} fill="none" stroke="var(--vq-lime)" strokeWidth={1.5} />
          <circle cx={x} cy={64} r={Math.max(radiusFor(elapsed), 2)} fill="var(--vq-lime)" />
        </>
      ) : null}
      <line x1={x} y1={32} x2={x} y2={96} stroke="var(--vq-ink)" strokeWidth={0.5} />
      <text x={x + 5.5} y={28} fontSize={10} fill="var(--vq-ink)">{`${hhmm(now)} · ${t(elapsed !== null ? "speaking" : "now")}`}</text>
    </svg>
  );
}

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LogEntry } from "../src/bridge/records";
import { stopLanguage } from "../src/i18n";
import { MainFrame } from "../src/views/main/MainFrame";
import { OverviewPage } from "../src/views/main/overview/OverviewPage";
import { dayKey, figures, minutesSeconds, placeBlots, speakingSegments, timeToX } from "../src/views/main/overview/model";
import { defaultSections } from "../src/views/main/settings";
import { restoreBrowser, useClipboard } from "./support/browser";
import { FakeBackend, flush } from "./support/fakeBackend";

let backend: FakeBackend;
const at = (h: number, m: number, s = 0) => new Date(2026, 2, 7, h, m, s).toISOString();
const line = (when: string, message: string): LogEntry => ({ at: when, level: "info", message });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(new Date(2026, 2, 7, 14, 0, 0));
  backend = new FakeBackend("main", { version: "1", fnKey: { compact: "Right Ctrl", long: "Right Ctrl" } });
  backend.answer("get_status", "idle");
  backend.answer("list_translate_sessions", []);
  backend.answer("get_translate_status", false);
  backend.answer("get_daily_stats", { "2026-03-07": { dictation: 3, dictationChars: 12345 } });
});

afterEach(() => {
  backend.uninstall();
  stopLanguage();
  window.localStorage.clear();
  vi.useRealTimers();
  restoreBrowser();
});

describe("speaking segments", () => {
  const cases: Array<{ name: string; log: LogEntry[]; seconds: number[]; open: string | null }> = [
    { name: "two starts then Ready measure from the second", log: [line(at(9, 0), "Recording started"), line(at(9, 1), "Recording started (hold)"), line(at(9, 1, 30), "Ready")], seconds: [30], open: null },
    { name: "fifteen minutes count as 600 s", log: [line(at(9, 0), "Recording started"), line(at(9, 15), "Processing...")], seconds: [600], open: null },
    { name: "a close without a start is ignored", log: [line(at(9, 0), "Ready"), line(at(9, 1), "Processing...")], seconds: [], open: null },
    { name: "no lines", log: [], seconds: [], open: null },
    { name: "out of order lines are sorted, a start left open", log: [line(at(10, 0, 5), "Ready"), line(at(10, 0), "Recording started"), line(at(11, 0), "Recording started")], seconds: [5], open: at(11, 0) },
    { name: "a zero-length segment is dropped", log: [line(at(9, 0), "Recording started"), line(at(9, 0), "Ready")], seconds: [], open: null },
    // The back end's entries carry `at` as ms since the epoch.
    { name: "times in ms as the back end sends them", log: [{ at: Date.parse(at(9, 0)), level: "info", message: "Recording started" }, { at: Date.parse(at(9, 0, 40)), level: "info", message: "Ready" }], seconds: [40], open: null },
  ];
  it.each(cases)("$name", ({ log, seconds, open }) => {
    const s = speakingSegments(log);
    expect(s.segments.map((x) => x.seconds)).toEqual(seconds);
    expect(s.openStart).toBe(open === null ? null : Date.parse(open));
  });

  it("figures split the day at noon and keep the first longest", () => {
    const f = figures([
      { at: Date.parse(at(9, 0)), seconds: 20 },
      { at: Date.parse(at(13, 0)), seconds: 20 },
      { at: Date.parse(at(15, 0)), seconds: 5 },
    ]);
    expect([f.total, f.morning, f.afternoon, f.longest?.at]).toEqual([45, 1, 2, Date.parse(at(9, 0))]);
    expect([minutesSeconds(0), minutesSeconds(600), minutesSeconds(59.6)]).toEqual(["0:00", "10:00", "1:00"]);
  });
});

describe("blots", () => {
  it.each([
    [at(7, 30), 0],
    [at(21, 0), 384],
    [at(14, 0), 192],
  ])("a start at %s sits at x %d", (when, x) => {
    expect(timeToX(Date.parse(when))).toBe(x);
  });

  it("three close segments: the first on the axis, the later ones apart by 0.6 × their radii", () => {
    const segs = [0, 1, 2].map((i) => ({ at: Date.parse(at(10, i)), seconds: 16 }));
    const blots = placeBlots(segs);
    expect(blots.map((b) => b.y)).toEqual([0, -8, 8]);
    for (let i = 0; i < blots.length; i++)
      for (let j = 0; j < i; j++) expect(Math.hypot(blots[i]!.x - blots[j]!.x, blots[i]!.y - blots[j]!.y)).toBeGreaterThanOrEqual(0.6 * (blots[i]!.r + blots[j]!.r));
    expect(blots.map((b) => b.alpha)).toEqual([0.48, 0.48 + 0.47 / 2, 0.95]);
  });

  it("two close segments stay on the axis; a single one is fully drawn", () => {
    expect(placeBlots([0, 1].map((i) => ({ at: Date.parse(at(10, i)), seconds: 16 }))).map((b) => b.y)).toEqual([0, 0]);
    expect(placeBlots([{ at: Date.parse(at(10, 0)), seconds: 1 }])[0]).toMatchObject({ alpha: 0.95, r: 1.5 });
  });

  it("keys the day as the local date", () => {
    expect(dayKey(new Date(2026, 0, 5, 23, 59).getTime())).toBe("2026-01-05");
  });
});

function settings(provider: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  return { general: { onboarded: true, uiLanguage: "en" }, audio: {}, shortcuts: defaultSections().shortcuts, output: {}, provider, translate: { languagePair: "zh-en" }, ...extra };
}

const GRANTED = { microphone: true, microphoneStatus: "granted", accessibility: true, eventTapActive: true, inputMonitoring: true };

// Mounts the frame on the overview with the back end's answers: these defaults, with the given ones in place.
async function mount(answer: unknown, given: Record<string, unknown> = {}) {
  const answers: Record<string, unknown> = { get_logs: [], permissions_status: GRANTED, online_stt_provider: "openai", cloud_key_status: true, ...given };
  for (const [cmd, value] of Object.entries(answers)) backend.answer(cmd, value);
  backend.answer("get_settings", answer);
  const view = render(<MainFrame pages={{ overview: () => <OverviewPage /> }} />);
  for (let i = 0; i < 4; i++) await act(flush);
  return view;
}

describe("the overview", () => {
  it("the 5 s permission poll renders again only when the report changed", async () => {
    for (const [cmd, value] of Object.entries({ get_logs: [], permissions_status: GRANTED, online_stt_provider: "openai", cloud_key_status: true }))
      backend.answer(cmd, value);
    backend.answer("get_settings", settings({ mode: "online" }));
    let commits = 0;
    const counted = () => (
      <Profiler id="overview" onRender={() => void commits++}>
        <OverviewPage />
      </Profiler>
    );
    render(<MainFrame pages={{ overview: counted }} />);
    for (let i = 0; i < 4; i++) await act(flush);
    // The first 5 s let the frame's own first reads settle.
    await act(() => vi.advanceTimersByTimeAsync(5000));
    await act(flush);
    const polls = () => backend.callsOf("permissions_status").length;
    const settled = commits;
    const asked = polls();
    for (let i = 0; i < 3; i++) {
      await act(() => vi.advanceTimersByTimeAsync(5000));
      await act(flush);
    }
    expect(polls()).toBe(asked + 3);
    expect(commits).toBe(settled);
    backend.answer("permissions_status", { ...GRANTED, microphone: false });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    await act(flush);
    expect(commits).toBeGreaterThan(settled);
  });

  it("the permission poll asks nothing while the window is hidden, and asks at once when it is shown again", async () => {
    let visibility: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const turn = async (to: DocumentVisibilityState) => {
      visibility = to;
      await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
      await act(flush);
    };
    await mount(settings({ mode: "online" }));
    const polls = () => backend.callsOf("permissions_status").length;
    await turn("hidden");
    const hidden = polls();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(polls()).toBe(hidden);
    await turn("visible");
    expect(polls()).toBe(hidden + 1);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(polls()).toBe(hidden + 3);
    // Hidden and shown again within one period: one poll on return, the period starting from there.
    await turn("hidden");
    await turn("visible");
    expect(polls()).toBe(hidden + 4);
    await act(() => vi.advanceTimersByTimeAsync(4_999));
    expect(polls()).toBe(hidden + 4);
  });

  it("a missing microphone with conflicting shortcuts shows one row and four squares", async () => {
    const sc = { ...defaultSections().shortcuts, toggle: { keys: ["Fn"], mouse: null } };
    await mount(settings({ mode: "online" }, { shortcuts: sc }), { permissions_status: { ...GRANTED, microphone: false } });
    const alert = screen.getByRole("alert");
    expect(within(alert).getByText("Microphone")).toBeTruthy();
    expect(within(alert).getByText("Not granted")).toBeTruthy();
    expect(within(alert).queryByText("Shortcuts")).toBeNull();
    const squares = within(screen.getByRole("status")).getAllByRole("img");
    expect(squares.map((s) => s.getAttribute("aria-label"))).toEqual([
      "Microphone · Not granted",
      "Accessibility · Ready",
      "Engine · Ready",
      "Shortcuts · Conflicts with another feature",
    ]);
  });

  it("a cloud model the back end does not know leaves the engine missing, and its action opens Models", async () => {
    await mount(settings({ mode: "online", onlineSttModel: "mystery" }), { online_stt_provider: "nobody" });
    expect(backend.callsOf("online_stt_provider").at(-1)!.args).toEqual({ model: "mystery" });
    expect(backend.callsOf("cloud_key_status")).toHaveLength(0);
    const alert = screen.getByRole("alert");
    expect(within(alert).getByText("Engine")).toBeTruthy();
    expect(within(alert).getByText("Not installed")).toBeTruthy();
    fireEvent.click(within(alert).getByRole("button"));
    expect(screen.getByRole("tabpanel").getAttribute("aria-label")).toBe("Models");
  });

  // The engine the card reads is the one the back end dictates with: zipformer in a custom record is on the
  // device, never the offline engine the record also holds.
  it.each([
    { name: "custom on zipformer, loaded", provider: { mode: "custom", sttProvider: "zipformer", customLlm: "off", offlineSttEngine: "qwen3asr" }, engine: "zipformer" },
    { name: "custom on nemotron, loaded", provider: { mode: "custom", sttProvider: "nemotron", customLlm: "off", offlineSttEngine: "qwen3asr" }, engine: "nemotron" },
    { name: "offline on nemotron, loaded", provider: { mode: "offline", offlineSttEngine: "nemotron", offlineLlm: "qwen3_06b" }, engine: "nemotron" },
  ])("$name: the engine reads ready", async ({ provider, engine }) => {
    backend.answerWith("stt_engine_check", (args) => ({ state: args.engine === engine ? "ready" : "notInstalled" }));
    backend.answer("local_llm_installed_variants", ["qwen3_06b"]);
    await mount(settings(provider));
    expect(backend.callsOf("stt_engine_check").map((c) => c.args)).toContainEqual({ engine });
    expect(screen.queryByRole("alert")).toBeNull();
    const squares = within(screen.getByRole("status")).getAllByRole("img");
    expect(squares).toHaveLength(1);
    expect(squares[0]!.getAttribute("aria-label")).toBe("Microphone · Accessibility · Engine · Shortcuts");
  });

  it("an English-only on-device engine with a Chinese home language gives the note, no problem", async () => {
    backend.answer("stt_engine_check", { state: "ready" });
    await mount(settings({ mode: "custom", sttProvider: "parakeet", customLlm: "off" }, { translate: { languagePair: "en-zh" } }));
    expect(screen.queryByRole("alert")).toBeNull();
    const note = screen.getByRole("note");
    expect(within(note).getByText("On-device engine does not support")).toBeTruthy();
    expect(within(note).getByText("中文")).toBeTruthy();
    expect(within(screen.getByRole("status")).getAllByRole("img")).toHaveLength(1);
  });

  // The fix-it buttons ask as the onboarding's permissions step does (this desktop has no pane to open) and
  // say so when the permission is still missing afterwards or the request failed.
  it.each([
    { item: "microphone", cmd: "request_mic_permission", outcome: "granted", failure: null },
    { item: "microphone", cmd: "request_mic_permission", outcome: "still missing", failure: /cannot turn the microphone on from here/ },
    { item: "microphone", cmd: "request_mic_permission", outcome: "refused", failure: /Unable to request this permission/ },
    { item: "accessibility", cmd: "request_ax_permission", outcome: "granted", failure: null },
    { item: "accessibility", cmd: "request_ax_permission", outcome: "still missing", failure: /cannot turn accessibility on from here/ },
    { item: "accessibility", cmd: "request_ax_permission", outcome: "refused", failure: /Unable to request this permission/ },
  ] as const)("the $item fix-it requests it ($outcome)", async ({ item, cmd, outcome, failure }) => {
    const missing = { ...GRANTED, [item]: false };
    await mount(settings({ mode: "online" }), { permissions_status: missing });
    if (outcome === "refused") backend.fail(cmd, "the desktop refused");
    else backend.answer(cmd, item === "microphone" ? { granted: outcome === "granted", status: outcome === "granted" ? "granted" : "denied" } : null);
    backend.answer("permissions_status", outcome === "granted" ? GRANTED : missing);
    fireEvent.click(within(screen.getByRole("alert")).getByRole("button"));
    for (let i = 0; i < 4; i++) await act(flush);
    expect(backend.callsOf(cmd)).toHaveLength(1);
    expect(backend.callsOf("frame:open_url")).toHaveLength(0);
    expect(document.querySelector("[aria-current=page]")?.textContent).toBe("Overview");
    if (failure === null) {
      expect(screen.queryByRole("alert")).toBeNull();
    } else {
      const alert = screen.getByRole("alert");
      expect(within(alert).getByRole("status").textContent).toMatch(failure);
      expect(within(alert).getByRole("button").hasAttribute("disabled")).toBe(false);
    }
  });

  it("shows the hold key by the platform's label, today's characters and the figures of the log", async () => {
    await mount(settings({ mode: "online" }), {
      get_logs: [line(at(13, 0, 30), "Ready"), line(at(13, 0), "Recording started"), line(at(9, 0, 10), "Ready"), line(at(9, 0), "Recording started")],
    });
    expect(document.querySelector(".vq-key")?.textContent).toBe("Right Ctrl");
    expect(screen.getByText((_, el) => el?.className === "vq-hero-title" && el.textContent === "Hold Right Ctrl and speak")).toBeTruthy();
    expect(screen.getByText("12,345 chars")).toBeTruthy();
    expect(screen.getByText("Morning 1 · Afternoon 1")).toBeTruthy();
    expect(screen.getByText("Longest 0:30 · 13:00")).toBeTruthy();
    expect(screen.getByLabelText("0:40").textContent).toBe("0′40″");
    expect(screen.getByRole("img", { name: "Today · 2 · 0:40" })).toBeTruthy();
  });

  it("with no log lines the timeline is hidden and the figures read zero", async () => {
    await mount(settings({ mode: "online" }));
    expect(screen.getByLabelText("0:00").textContent).toBe("0′00″");
    expect(screen.getByText("Morning 0 · Afternoon 0")).toBeTruthy();
    expect(screen.queryByText(/^Longest/)).toBeNull();
    expect(document.querySelector(".vq-timeline")).toBeNull();
  });

  // The back end's `ActivityEntry`: `at` in ms since the epoch, the application's name as `app`.
  const heads: Array<{ name: string; entry: Record<string, unknown>; heading: string }> = [
    { name: "the back end's entry", entry: { at: Date.parse(at(13, 5)), kind: "transcript", text: "hi", app: "Editor" }, heading: "Last sentence · 13:05 · Editor" },
    { name: "an entry without an application", entry: { at: Date.parse(at(13, 5)), kind: "transcript", text: "hi", app: null }, heading: "Last sentence · 13:05" },
  ];
  it.each(heads)("heads the last sentence with the time and application of $name", async ({ entry, heading }) => {
    backend.answer("get_activities", [entry]);
    await mount(settings({ mode: "online" }));
    expect(screen.getByRole("heading", { name: heading })).toBeTruthy();
  });

  it("copies a recent dictation as text, marks it for 1200 ms and skips blank ones", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    useClipboard(writeText);
    backend.answer("get_activities", [
      { at: at(13, 5), kind: "dictation", text: "<b>hello</b>", appName: "Editor" },
      { at: at(12, 0), kind: "dictation", text: "   " },
    ]);
    await mount(settings({ mode: "online" }));
    expect(screen.getByRole("heading", { name: "Last sentence · 13:05 · Editor" })).toBeTruthy();
    fireEvent.click(screen.getByTitle("Recent dictation"));
    const rows = screen.getAllByTitle("Click to copy");
    expect(rows[0]!.querySelector("b")).toBeNull();
    fireEvent.click(rows[1]!);
    fireEvent.click(rows[0]!);
    await act(flush);
    expect(writeText.mock.calls).toEqual([["<b>hello</b>"]]);
    expect(rows[0]!.textContent).toContain("Copied");
    await act(async () => {
      vi.advanceTimersByTime(1200);
      await flush();
    });
    expect(rows[0]!.textContent).not.toContain("Copied");
  });
});

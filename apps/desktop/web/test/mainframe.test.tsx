import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ActivityEntry, ShortcutSettings } from "../src/bridge/records";
import { stopLanguage } from "../src/i18n";
import { useTakeEscape } from "../src/widgets";
import { addActivity, addLogEntry, loadRetryDelay, SaveChain } from "../src/views/main/frame";
import { MainFrame, useFrame } from "../src/views/main/MainFrame";
import { defaultSections, normaliseSettings, type Sections } from "../src/views/main/settings";
import { deliver, advanceTimers } from "./support/acts";
import { FakeBackend, flush } from "./support/fakeBackend";

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(new Date(2026, 2, 7, 10, 0, 0));
  backend = new FakeBackend("main");
  backend.answer("get_status", "idle");
  backend.answer("get_logs", []);
  backend.answer("list_translate_sessions", []);
  backend.answer("get_translate_status", false);
});

afterEach(() => {
  backend.uninstall();
  stopLanguage();
  window.localStorage.clear();
  vi.useRealTimers();
});

function stored(extra: Record<string, unknown> = {}) {
  return { general: { onboarded: true, uiLanguage: "en" }, audio: { silenceMs: 700 }, shortcuts: defaultSections().shortcuts, output: {}, provider: { mode: "online" }, translate: {}, ...extra };
}

// A settings page stand-in that makes the changes a real page makes.
let api: ReturnType<typeof useFrame> | null = null;
function Probe() {
  api = useFrame();
  return <p>probe</p>;
}

async function mount() {
  const view = render(<MainFrame pages={{ overview: () => <Probe />, history: () => <Probe /> }} settingsPage={() => <Probe />} />);
  await act(flush);
  await act(flush);
  return view;
}

async function step(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await flush();
  });
}

const emit = (event: string, payload: unknown) => deliver(backend, event, payload);

describe("normalisation of a loaded record", () => {
  const cases: Array<{ name: string; answer: Record<string, unknown>; pick: (s: Sections) => unknown; want: unknown }> = [
    { name: "legacy provider mode local", answer: { provider: { mode: "local" } }, pick: (s) => s.provider.mode, want: "custom" },
    { name: "translate speech by groq", answer: { translate: { sttProvider: "groq" } }, pick: (s) => s.translate.sttProvider, want: "openai" },
    { name: "translate speech on device", answer: { translate: { sttProvider: "sensevoice" } }, pick: (s) => s.translate.sttProvider, want: "sensevoice" },
    { name: "missing provider keeps the defaults", answer: {}, pick: (s) => s.provider.offlineSttEngine, want: "qwen3asr" },
    { name: "missing audio gives the front end's", answer: {}, pick: (s) => s.audio.silenceMs, want: 900 },
    { name: "loaded audio wins", answer: { audio: { silenceMs: 700 } }, pick: (s) => s.audio.silenceMs, want: 700 },
    { name: "legacy polish provider of a local model", answer: { provider: { mode: "custom" }, output: { polishProvider: "qwen3_17b" } }, pick: (s) => s.provider.customLlm, want: "qwen3_17b" },
    { name: "legacy polish provider off", answer: { provider: { mode: "custom" }, output: { polishProvider: "off" } }, pick: (s) => s.provider.customLlm, want: "off" },
    { name: "legacy polish provider unknown", answer: { provider: { mode: "custom" }, output: { polishProvider: "x" } }, pick: (s) => s.provider.customLlm, want: "openai:gpt-4o-mini" },
    { name: "stored custom model wins over the legacy one", answer: { provider: { customLlm: "groq:a" }, output: { polishProvider: "off" } }, pick: (s) => s.provider.customLlm, want: "groq:a" },
    { name: "unknown rewrite level", answer: { output: { rewriteLevel: "loud" } }, pick: (s) => s.output.rewriteLevel, want: "polish" },
    { name: "sound feedback only off when false", answer: { general: { soundFeedback: 0 } }, pick: (s) => s.general.soundFeedback, want: true },
    { name: "unknown appearance", answer: { general: { appearance: "blue" } }, pick: (s) => s.general.appearance, want: "system" },
    { name: "missing shortcuts", answer: { shortcuts: null }, pick: (s) => s.shortcuts.hold.keys, want: ["Fn"] },
  ];
  it.each(cases)("$name", ({ answer, pick, want }) => {
    expect(pick(normaliseSettings(answer))).toEqual(want);
  });
});

describe("the lists the events keep", () => {
  it("drops a log entry that repeats the newest one", () => {
    const a = { at: "2026-03-07T09:00:00Z", level: "info", message: "Ready" };
    expect(addLogEntry(addLogEntry([], a), { ...a })).toHaveLength(1);
    expect(addLogEntry([a], { ...a, message: "Recording started" })).toHaveLength(2);
  });

  it("keeps 100 activities after one more arrives, newest first, without its duplicate", () => {
    const loaded: ActivityEntry[] = Array.from({ length: 100 }, (_, i) => ({ at: new Date(2026, 2, 6, 0, i).toISOString(), kind: "dictation", text: `t${i}` }))
      .reverse();
    const fresh = { at: new Date(2026, 2, 7, 9).toISOString(), kind: "dictation", text: "new" };
    const after = addActivity(loaded, fresh);
    expect(after).toHaveLength(100);
    expect(after[0]).toEqual(fresh);
    expect(addActivity(after, { ...fresh })).toHaveLength(100);
    expect(addActivity(after, { ...fresh }).filter((e) => e.text === "new")).toHaveLength(1);
  });
});

describe("the save chain", () => {
  function chain() {
    let copies = defaultSections();
    const sent: Sections[] = [];
    const waiting: Array<() => void> = [];
    const c = new SaveChain(
      () => copies,
      (r) => {
        sent.push(r as unknown as Sections);
        return new Promise<void>((res) => waiting.push(res));
      },
    );
    return { c, sent, waiting, set: (s: Partial<Sections>) => (copies = { ...copies, ...s }) };
  }
  const newKeys: ShortcutSettings = { ...defaultSections().shortcuts, hold: { keys: ["Control", "Space"], mouse: null } };

  it("a provider change queued behind a running shortcut save carries the new shortcuts", async () => {
    const k = chain();
    void k.c.save({ shortcuts: newKeys });
    await flush();
    k.set({ provider: { ...defaultSections().provider, mode: "offline" } });
    void k.c.save();
    await flush();
    expect(k.sent).toHaveLength(1);
    k.set({ shortcuts: newKeys }); // the shortcut save succeeded, so the copy takes them
    k.waiting[0]!();
    await flush();
    expect(k.sent.map((s) => [s.shortcuts.hold.keys, s.provider.mode])).toEqual([
      [["Control", "Space"], "online"],
      [["Control", "Space"], "offline"],
    ]);
  });

  it("a provider save already running carries the old shortcuts and is followed by the shortcut save", async () => {
    const k = chain();
    k.set({ provider: { ...defaultSections().provider, mode: "offline" } });
    void k.c.save();
    void k.c.save({ shortcuts: newKeys });
    await flush();
    k.waiting[0]!();
    await flush();
    expect(k.sent.map((s) => [s.shortcuts.hold.keys, s.provider.mode])).toEqual([
      [["Fn"], "offline"],
      [["Control", "Space"], "offline"],
    ]);
  });

  it("a failed save reaches its caller and the next one still runs", async () => {
    const sent: number[] = [];
    const c = new SaveChain(defaultSections, () => (sent.push(sent.length), sent.length === 1 ? Promise.reject("disk full") : Promise.resolve()));
    await expect(c.save()).rejects.toBe("disk full");
    await expect(c.save()).resolves.toBeUndefined();
    expect(sent).toEqual([0, 1]);
  });

  it("waits 1 s after a failed read, doubling up to 30 s", () => {
    expect([1, 2, 3, 4, 5, 6, 9].map(loadRetryDelay)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });
});

describe("the frame", () => {
  it("after a failed settings read shows the line, retries, and saves nothing before a real record", async () => {
    backend.fail("get_settings", "io").fail("get_settings", "io").answer("get_settings", stored());
    await mount();
    expect(screen.getByRole("status").textContent).toBe("Settings could not be read. Retrying…");
    await act(async () => {
      await expect(api!.change("general", { ...api!.sections.general, onboarded: true })).rejects.toBeDefined();
    });
    expect(backend.callsOf("get_settings")).toHaveLength(1);
    await step(999);
    expect(backend.callsOf("get_settings")).toHaveLength(1);
    await step(1);
    expect(backend.callsOf("get_settings")).toHaveLength(2);
    await step(1999);
    expect(backend.callsOf("get_settings")).toHaveLength(2);
    await step(1);
    expect(backend.callsOf("get_settings")).toHaveLength(3);
    expect(screen.queryByRole("status")).toBeNull();
    expect(api!.settingsLoaded).toBe(true);
    expect(api!.sections.audio.silenceMs).toBe(700);
    expect(backend.callsOf("save_settings")).toHaveLength(0);
  });

  it("a save that waited in the queue sends the provider mode the tray set meanwhile", async () => {
    backend.answer("get_settings", stored());
    backend.delay("save_settings");
    await mount();
    let first!: Promise<void>;
    let second!: Promise<void>;
    await act(async () => {
      first = api!.change("output", { ...api!.sections.output, rewriteLevel: "raw" });
      second = api!.change("audio", { ...api!.sections.audio, silenceMs: 800 });
      await flush();
    });
    await emit("voxquill://provider-mode", "offline");
    await act(async () => {
      backend.settle("save_settings").resolve();
      await first;
      await flush();
    });
    await act(async () => {
      backend.settle("save_settings").resolve();
      await second;
    });
    const modes = backend.callsOf("save_settings").map((c) => (c.args.settings as Sections).provider.mode);
    expect(modes).toEqual(["online", "offline"]);
  });

  it("shows a failed save's reason on its page until the next good save", async () => {
    backend.answer("get_settings", stored());
    backend.fail("save_settings", "disk full").answer("save_settings", null);
    await mount();
    await act(async () => {
      api!.openSettings("general");
      await flush();
    });
    await act(async () => {
      await api!.change("general", { ...api!.sections.general, soundFeedback: false }).catch(() => undefined);
    });
    expect(screen.getByRole("alert").textContent).toBe("Settings could not be saved: disk full");
    expect(api!.sections.general.soundFeedback).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Overview" }));
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    expect(screen.getByRole("alert")).toBeTruthy();
    await act(async () => {
      await api!.change("general", { ...api!.sections.general, soundFeedback: true });
    });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps 100 loaded activities after a new dictation", async () => {
    const loaded = Array.from({ length: 100 }, (_, i) => ({ at: new Date(2026, 2, 6, 1, i).toISOString(), kind: "dictation", text: `t${i}` })).reverse();
    backend.answer("get_settings", stored());
    backend.answer("get_activities", loaded);
    await mount();
    await emit("voxquill://activity", { at: new Date(2026, 2, 7, 9).toISOString(), kind: "dictation", text: "new" });
    expect(api!.activities).toHaveLength(100);
    expect(api!.activities[0]!.text).toBe("new");
  });

  it.each([
    ["engine", "Models"],
    ["nowhere", "Dictation"],
  ])("navigate-settings %j opens Settings, %s", async (payload, label) => {
    backend.answer("get_settings", stored());
    await mount();
    await emit("voxquill://navigate-settings", payload);
    expect(screen.getByRole("tabpanel").getAttribute("aria-label")).toBe(label);
    expect(screen.getByRole("button", { name: label }).getAttribute("aria-current")).toBe("page");
  });

  it("a double click on History closes an open session", async () => {
    backend.answer("get_settings", stored());
    await mount();
    await emit("voxquill://open-session", "s1");
    expect([api!.page, api!.openSession]).toEqual(["history", "s1"]);
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    expect(api!.openSession).toBe("s1");
    fireEvent.doubleClick(screen.getByRole("button", { name: "History" }));
    expect(api!.openSession).toBeNull();
  });

  const keys: Array<{ name: string; start: "overview" | "history"; key: Partial<KeyboardEventInit>; page: string; hides: number }> = [
    { name: "Ctrl+Q hides the window", start: "overview", key: { key: "q", ctrlKey: true }, page: "overview", hides: 1 },
    { name: "Ctrl+, opens Settings, Dictation", start: "history", key: { key: ",", ctrlKey: true }, page: "settings", hides: 0 },
    { name: "Escape on the overview does nothing", start: "overview", key: { key: "Escape" }, page: "overview", hides: 0 },
    { name: "Escape on History goes to the overview", start: "history", key: { key: "Escape" }, page: "overview", hides: 0 },
    { name: "a plain q does nothing", start: "history", key: { key: "q" }, page: "history", hides: 0 },
  ];
  it.each(keys)("$name", async ({ start, key, page, hides }) => {
    backend.answer("get_settings", stored());
    await mount();
    await act(async () => api!.showPage(start));
    const ev = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...key });
    await act(async () => {
      document.body.dispatchEvent(ev);
      await flush();
    });
    expect(api!.page).toBe(page);
    expect(backend.callsOf("hide_main_window")).toHaveLength(hides);
    expect(ev.defaultPrevented).toBe(hides > 0 || start !== page);
  });

  it("the window buttons go through the desktop frame's own operations", async () => {
    backend.answer("get_settings", stored());
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.mouseDown(document.querySelector(".vq-drag")!, { button: 0 });
    fireEvent.mouseDown(document.querySelector(".vq-drag")!, { button: 2 });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await act(flush);
    expect(backend.calls.map((c) => c.cmd).filter((c) => c.startsWith("frame:") && c !== "frame:version" || c === "hide_main_window")).toEqual([
      "frame:minimize",
      "frame:start_dragging",
      "hide_main_window",
    ]);
  });
});

describe("the onboarding and the shortcut detour", () => {
  function Onboarding() {
    const f = useFrame();
    api = f;
    return (
      <button type="button" onClick={() => f.openShortcuts()}>
        onboarding
      </button>
    );
  }
  function DialogPage() {
    api = useFrame();
    const [open, setOpen] = useState(true);
    useTakeEscape(open, () => setOpen(false));
    return <p>{open ? "dialog open" : "dialog closed"}</p>;
  }
  async function mountOnboarding(answer: unknown) {
    backend.answer("get_settings", answer);
    render(<MainFrame onboarding={() => <Onboarding />} pages={{ overview: () => <Probe /> }} settingsPage={() => <DialogPage />} />);
    await act(flush);
    await act(flush);
  }
  const key = async (init: KeyboardEventInit) => {
    await act(async () => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
      await flush();
    });
  };
  const frameShown = () => (document.querySelector(".voxquill-app") as HTMLElement).style.display !== "none";

  it("Ctrl+Q hides the window while the onboarding covers the frame", async () => {
    await mountOnboarding(stored({ general: { onboarded: false } }));
    expect([frameShown(), api!.firstRun]).toEqual([false, true]);
    await key({ key: "q", ctrlKey: true });
    expect(backend.callsOf("hide_main_window")).toHaveLength(1);
  });

  it("Escape inside a dialog closes it only; the next Escape ends the detour and brings the onboarding back", async () => {
    await mountOnboarding(stored({ general: { onboarded: false } }));
    fireEvent.click(screen.getByText("onboarding"));
    expect([frameShown(), api!.page, api!.section, api!.shortcutDetour]).toEqual([true, "settings", "command", true]);
    await key({ key: "Escape" });
    expect(screen.getByText("dialog closed")).toBeTruthy();
    expect(api!.shortcutDetour).toBe(true);
    await key({ key: "Escape" });
    expect([frameShown(), api!.shortcutDetour, api!.page]).toEqual([false, false, "settings"]);
  });

  it("a click on a settings entry keeps the detour, one on Overview ends it", async () => {
    await mountOnboarding(stored({ general: { onboarded: false } }));
    fireEvent.click(screen.getByText("onboarding"));
    fireEvent.click(screen.getByRole("button", { name: "General" }));
    expect(api!.shortcutDetour).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Overview" }));
    expect([api!.shortcutDetour, frameShown()]).toEqual([false, false]);
  });

  it("finishing saves general with onboarded true after the real record, and shows the frame", async () => {
    await mountOnboarding(stored({ general: { onboarded: false, uiLanguage: "en" }, audio: { silenceMs: 700 } }));
    await act(async () => {
      await api!.finishOnboarding();
    });
    const sent = backend.callsOf("save_settings").map((c) => c.args.settings as Sections);
    expect(sent.map((s) => [s.general.onboarded, s.audio.silenceMs])).toEqual([[true, 700]]);
    expect(frameShown()).toBe(true);
  });
});

describe("model warm-up", () => {
  it("loads a downloaded engine in use and a downloaded text model", async () => {
    backend.answerWith("stt_engine_check", (args) => ({ state: args.engine === "sensevoice" || args.engine === "whisper" ? "downloaded" : "notInstalled" }));
    backend.answer("local_llm_status", { state: "downloaded" });
    backend.answer("get_settings", stored({ provider: { mode: "offline", offlineSttEngine: "sensevoice" } }));
    render(<MainFrame />);
    for (let i = 0; i < 4; i++) await act(flush);
    expect(backend.callsOf("stt_engine_load").map((c) => c.args)).toEqual([{ engine: "sensevoice" }]);
    expect(backend.callsOf("local_llm_load").length).toBeGreaterThan(0);
  });
});

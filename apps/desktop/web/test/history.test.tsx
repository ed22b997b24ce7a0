import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stopLanguage } from "../src/i18n";
import { MainFrame } from "../src/views/main/MainFrame";
import { HistoryPage } from "../src/views/main/history/HistoryPage";
import { barHeights, copyTextOf, dayLabel, durationMs, durationText, exportBilingual, exportMarkdown, exportTranslated, hoursMinutes, interpretMinutes, lastDays, pairTitle, speakers, wordCount, type Session } from "../src/views/main/history/model";
import { defaultSections } from "../src/views/main/settings";
import { restoreBrowser, useObjectUrls } from "./support/browser";
import { FakeBackend, flush } from "./support/fakeBackend";

const NOW = new Date(2026, 2, 7, 14, 0, 0).getTime();
const ms = (d: number, h: number, m = 0) => new Date(2026, 2, d, h, m).getTime();
const golden = (name: string) => readFileSync(join(__dirname, "fixtures", "history", name), "utf8");

let backend: FakeBackend;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW);
  backend = new FakeBackend("main");
  backend.answer("get_status", "idle");
  backend.answer("get_logs", []);
  backend.answer("get_translate_status", false);
  backend.answer("get_daily_stats", {});
});
afterEach(() => {
  backend.uninstall();
  stopLanguage();
  window.localStorage.clear();
  vi.useRealTimers();
  restoreBrowser();
});

const SESSION: Session = {
  id: "s1",
  startedAt: ms(6, 9, 30),
  endedAt: ms(6, 9, 33) + 7000,
  segments: [
    { id: 1, source: "你好", translated: "Hello", startedAt: ms(6, 9, 30), side: "a" },
    { id: 2, source: "今天开会", translated: "", startedAt: ms(6, 9, 31) },
    { id: 3, source: "OK", translated: "OK", startedAt: ms(6, 9, 32), side: "b" },
  ],
};

describe("history figures", () => {
  it.each([
    ["一二三四五六七八九十一二", 12],
    ["hello world", 2],
    ["abc中文 def", 4],
    ["hello,", 1],
    ["   ", 0],
  ])("%j counts %d words", (text, n) => expect(wordCount(text)).toBe(n));

  it.each([
    [ms(7, 1), "Today"],
    [ms(6, 23), "Yesterday"],
    [ms(1, 12), "Mar 1"],
    [new Date(2025, 11, 30, 12).getTime(), "Dec 30, 2025"],
  ])("the day of %d reads %j", (at, label) => expect(dayLabel(at, NOW)).toBe(label));

  it("90 minutes yesterday and 45 today read 2 h 15 ′", () => {
    const minutes = interpretMinutes(lastDays(NOW), [
      { id: "a", startedAt: ms(6, 10), durationMs: 90 * 60_000 },
      { id: "b", startedAt: ms(7, 10), durationMs: 45 * 60_000 },
    ]);
    expect(minutes.slice(-2)).toEqual([90, 45]);
    expect(hoursMinutes(minutes)).toEqual({ hours: 2, minutes: 15 });
  });

  it("bars: 88 × value / largest, 4 px at least, 12 px for today", () => {
    expect(barHeights([0, 50, 100, 0])).toEqual([4, 44, 88, 12]);
    expect(barHeights([0, 0, 0])).toEqual([4, 4, 12]);
  });

  it("the detail's figures and copy text", () => {
    expect(durationText(durationMs(SESSION))).toBe("3m 7s");
    expect(durationText(durationMs({ id: "x", startedAt: 5, endedAt: 0, segments: [{ startedAt: 1000 }, { startedAt: 42_000 }] }))).toBe("41s");
    expect(speakers(SESSION)).toBe(2);
    expect(speakers({ id: "x", segments: [{ side: "" }, {}, { side: "a" }] })).toBe(2);
    expect(copyTextOf(SESSION)).toBe("你好\nHello\n\n今天开会\n\nOK");
    expect([pairTitle("zh-en"), pairTitle("xx-ja"), pairTitle("zh")]).toEqual(["中文 → EN", "XX → 日本語", ""]);
  });

  it.each([
    ["bilingual", () => exportBilingual(SESSION), "translate-s1.txt", "text/plain", "session.txt"],
    ["translated", () => exportTranslated(SESSION), "translate-s1-translated.txt", "text/plain", "session-translated.txt"],
    ["markdown", () => exportMarkdown(SESSION, NOW), "translate-s1.md", "text/markdown", "session.md"],
  ])("the %s export", (_, make, name, type, file) => {
    const f = make();
    expect([f.name, f.type, f.content]).toEqual([name, type, golden(file)]);
  });
});

function stored() {
  return { general: { onboarded: true, uiLanguage: "en" }, audio: {}, shortcuts: defaultSections().shortcuts, output: {}, provider: { mode: "online" }, translate: {} };
}

async function mountHistory(answers: Record<string, unknown>) {
  for (const [cmd, value] of Object.entries({ get_activities: [], list_translate_sessions: [], ...answers })) backend.answer(cmd, value);
  backend.answer("get_settings", stored());
  const view = render(<MainFrame pages={{ history: () => <HistoryPage /> }} />);
  await act(flush);
  fireEvent.click(screen.getByRole("button", { name: "History" }));
  for (let i = 0; i < 3; i++) await act(flush);
  return view;
}

describe("the history page", () => {
  it("groups dictations by day with word counts, and fetches each app icon once", async () => {
    const created: Blob[] = [];
    useObjectUrls((b: Blob) => (created.push(b), `blob:${created.length}`));
    await mountHistory({
      get_activities: [
        { at: new Date(ms(7, 9)).toISOString(), kind: "dictation", text: "hello world", app: "Editor", bundleId: "org.editor" },
        { at: new Date(ms(7, 8)).toISOString(), kind: "dictation", text: "你好", app: "Editor", bundleId: "org.editor" },
        { at: new Date(ms(6, 8)).toISOString(), kind: "dictation", text: "<i>x</i>", app: "" },
      ],
      get_app_icon: [137, 80, 78, 71],
    });
    expect(screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual(["Today · 4 words", "Yesterday · 1 word"]);
    expect(backend.callsOf("get_app_icon").map((c) => c.args)).toEqual([{ bundleId: "org.editor" }]);
    expect(created.map((b) => b.type)).toEqual(["image/png"]);
    expect(document.querySelectorAll("img.vq-glyph-icon")).toHaveLength(2);
    expect(document.querySelector("i")).toBeNull();
  });

  it("groups the back end's entries, timed in ms since the epoch, by day with their times", async () => {
    await mountHistory({
      get_activities: [
        { at: ms(7, 9, 5), kind: "transcript", text: "hello world", app: "Editor" },
        { at: ms(6, 8, 30), kind: "transcript", text: "earlier", app: null },
      ],
    });
    expect(screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual(["Today · 2 words", "Yesterday · 1 word"]);
    expect(Array.from(document.querySelectorAll(".vq-hrow-time")).map((e) => e.textContent)).toEqual(["09:05", "08:30"]);
  });

  it("moves between the tabs with the arrows, Home and End", async () => {
    await mountHistory({});
    const [dictation, translate] = screen.getAllByRole("tab");
    expect([dictation!.tabIndex, translate!.tabIndex]).toEqual([0, -1]);
    for (const [key, selected] of [["ArrowRight", translate], ["Home", dictation], ["End", translate], ["ArrowLeft", dictation]] as const) {
      fireEvent.keyDown(document.activeElement === document.body ? dictation! : document.activeElement!, { key });
      expect(selected!.getAttribute("aria-selected")).toBe("true");
      expect(document.activeElement).toBe(selected);
    }
    fireEvent.click(translate!);
    expect(screen.getByText("No saved sessions yet. Tap your Translate hotkey to start one.")).toBeTruthy();
  });

  it("opens a session, exports its Markdown, and deleting it returns to the list without it", async () => {
    const downloads: Array<{ name: string; type: string }> = [];
    useObjectUrls((b: Blob) => (downloads.push({ name: "", type: b.type }), "blob:x"));
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      downloads[downloads.length - 1]!.name = this.download;
    });
    await mountHistory({
      list_translate_sessions: [
        { id: "s1", startedAt: ms(6, 9, 30), durationMs: 187_000, segmentCount: 3, languagePair: "zh-en", title: "", preview: "你好" },
        { id: "s2", startedAt: ms(6, 8), durationMs: 1000, segmentCount: 1, languagePair: "zh-en", title: "Standup", preview: "" },
      ],
      get_translate_session: SESSION,
    });
    fireEvent.click(screen.getByRole("tab", { name: "Live Translate" }));
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("Yesterday · 4 lines");
    fireEvent.click(screen.getByText("你好"));
    await act(flush);
    expect(backend.callsOf("get_translate_session").at(-1)!.args).toEqual({ id: "s1" });
    expect(screen.getByRole("heading", { level: 2, name: "Mar 6 09:30" })).toBeTruthy();
    expect(screen.getByText("3m 7s · 3 lines · 2 speakers")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Export .md" }));
    expect(downloads).toEqual([{ name: "translate-s1.md", type: "text/markdown" }]);
    expect(screen.getByRole("status").textContent).toBe("✓ Exported .md");
    await act(async () => {
      vi.advanceTimersByTime(1400);
      await flush();
    });
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    await act(flush);
    expect(backend.callsOf("delete_translate_session").map((c) => c.args)).toEqual([{ id: "s1" }]);
    expect(screen.queryByRole("heading", { level: 2 })).toBeNull();
    expect([...document.querySelectorAll(".vq-session-open .vq-hrow-text")].map((r) => r.textContent)).toEqual(["Standup"]);
    click.mockRestore();
  });

  const TWO_SESSIONS = [
    { id: "s1", startedAt: ms(6, 9, 30), durationMs: 187_000, segmentCount: 3, languagePair: "zh-en", title: "", preview: "你好" },
    { id: "s2", startedAt: ms(6, 8), durationMs: 1000, segmentCount: 1, languagePair: "zh-en", title: "Standup", preview: "" },
  ];
  const sessionRows = () => [...document.querySelectorAll(".vq-session-open .vq-hrow-text")].map((r) => r.textContent);

  it.each([
    { name: "a refusal keeps the row and gives the reason", script: () => backend.fail("delete_translate_session", "Permission denied"),
      listedAfter: TWO_SESSIONS, rows: ["你好", "Standup"], alert: "The session could not be deleted: Permission denied" },
    { name: "nothing removed while still listed keeps the row", script: () => backend.answer("delete_translate_session", false),
      listedAfter: TWO_SESSIONS, rows: ["你好", "Standup"], alert: "The session could not be deleted." },
    { name: "nothing removed as the file was gone already drops the row", script: () => backend.answer("delete_translate_session", false),
      listedAfter: TWO_SESSIONS.slice(0, 1), rows: ["你好"], alert: null },
    { name: "a removal drops the row", script: () => backend.answer("delete_translate_session", true),
      listedAfter: TWO_SESSIONS, rows: ["你好"], alert: null },
  ])("deleting from the list: $name", async ({ script, listedAfter, rows, alert }) => {
    await mountHistory({ list_translate_sessions: TWO_SESSIONS });
    fireEvent.click(screen.getByRole("tab", { name: "Live Translate" }));
    script();
    backend.answer("list_translate_sessions", listedAfter);
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[1]!);
    await act(flush);
    expect(backend.callsOf("delete_translate_session").map((c) => c.args)).toEqual([{ id: "s2" }]);
    expect(sessionRows()).toEqual(rows);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
  });

  it("a delete refused from the detail keeps it open and says why until a delete goes through", async () => {
    await mountHistory({ list_translate_sessions: TWO_SESSIONS, get_translate_session: SESSION });
    fireEvent.click(screen.getByRole("tab", { name: "Live Translate" }));
    fireEvent.click(screen.getByText("你好"));
    await act(flush);
    backend.fail("delete_translate_session", "disk full");
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    await act(flush);
    expect(screen.getByRole("heading", { level: 2, name: "Mar 6 09:30" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("The session could not be deleted: disk full");

    backend.answer("delete_translate_session", true);
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    await act(flush);
    expect(screen.queryByRole("heading", { level: 2 })).toBeNull();
    expect(sessionRows()).toEqual(["Standup"]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("the focus goes from the row that opens a session to the back button, and back to that row", async () => {
    await mountHistory({ list_translate_sessions: TWO_SESSIONS, get_translate_session: SESSION });
    fireEvent.click(screen.getByRole("tab", { name: "Live Translate" }));
    const row = document.querySelector<HTMLElement>(".vq-session-open[data-session=s2]")!;
    row.focus();
    fireEvent.click(row);
    await act(flush);
    expect(document.activeElement?.className).toBe("vq-back");
    fireEvent.click(document.activeElement!);
    await act(flush);
    expect(document.activeElement).toBe(document.querySelector(".vq-session-open[data-session=s2]"));
    // Focus elsewhere stays where it is.
    const other = document.querySelector<HTMLElement>(".vq-session-open[data-session=s1]")!;
    fireEvent.click(other);
    await act(flush);
    const lang = screen.getByRole("button", { name: /My language/ });
    lang.focus();
    fireEvent.click(screen.getByRole("button", { name: /Transcribe/ }));
    await act(flush);
    expect(document.activeElement).toBe(lang);
  });

  it("a session that cannot be loaded leaves the detail with Loading… and its buttons disabled", async () => {
    await mountHistory({ get_translate_session: null });
    await act(async () => {
      backend.emit("voxquill://open-session", "gone");
      await flush();
    });
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Loading…");
    expect((screen.getByRole("button", { name: "Copy" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Export" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

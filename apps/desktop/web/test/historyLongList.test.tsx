import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLanguage, stopLanguage } from "../src/i18n";
import { MainFrame } from "../src/views/main/MainFrame";
import { HistoryPage, firstRows } from "../src/views/main/history/HistoryPage";
import * as model from "../src/views/main/history/model";
import { defaultSections } from "../src/views/main/settings";
import { restoreBrowser } from "./support/browser";
import { FakeBackend, flush } from "./support/fakeBackend";

// Counts how often the rows' word counts are worked out, i.e. how often the list is drawn.
vi.mock("../src/views/main/history/model", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/views/main/history/model")>();
  return { ...real, wordCount: vi.fn(real.wordCount) };
});

const NOW = new Date(2026, 2, 7, 22, 0, 0).getTime();
const HOUR = 3_600_000;

let backend: FakeBackend;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "requestAnimationFrame", "cancelAnimationFrame"] });
  vi.setSystemTime(NOW);
  backend = new FakeBackend("main");
  backend.answer("get_status", "idle");
  backend.answer("get_logs", []);
  backend.answer("get_translate_status", false);
  backend.answer("get_daily_stats", {});
  backend.answer("list_translate_sessions", []);
  backend.answer("get_settings", { general: { onboarded: true, uiLanguage: "en" }, audio: {}, shortcuts: defaultSections().shortcuts, output: {}, provider: { mode: "online" }, translate: {} });
});
afterEach(() => {
  backend.uninstall();
  stopLanguage();
  window.localStorage.clear();
  vi.useRealTimers();
  restoreBrowser();
});

// 100 dictations of three words, an hour apart: 23 today (22:00 back to 00:00), then 24 a day.
const entries = Array.from({ length: 100 }, (_, i) => ({ at: NOW - i * HOUR, kind: "dictation", text: `note number ${i}`, app: "Editor" }));

async function openHistory() {
  backend.answer("get_activities", entries);
  render(<MainFrame pages={{ history: () => <HistoryPage /> }} />);
  await act(flush);
  fireEvent.click(screen.getByRole("button", { name: "History" }));
  for (let i = 0; i < 3; i++) await act(flush);
}

const rows = () => document.querySelectorAll(".vq-history .vq-hrow").length;
const heads = () => screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent);

describe("a long dictation history", () => {
  it("opens with the rows a window shows under whole day totals, and the rest follow once that frame is drawn", async () => {
    await openHistory();
    expect(rows()).toBe(firstRows());
    // Today's 23 rows and the first of yesterday's: each heading counts its whole day.
    expect(heads()).toEqual(["Today · 69 words", "Yesterday · 72 words"]);
    await act(async () => {
      vi.advanceTimersToNextFrame();
      vi.advanceTimersByTime(1);
      await flush();
    });
    expect(rows()).toBe(100);
    expect(heads()).toEqual(["Today · 69 words", "Yesterday · 72 words", "Mar 5 · 72 words", "Mar 4 · 72 words", "Mar 3 · 15 words"]);
    expect(Array.from(document.querySelectorAll(".vq-hrow-text")).map((e) => e.textContent)).toEqual(entries.map((e) => e.text));
  });

  it.each([
    ["the status", () => backend.emit("voxquill://status", "recording")],
    ["a saved session (the sessions read again)", () => backend.emit("voxquill://translate-session-saved", "s1")],
    ["the tray's provider mode", () => backend.emit("voxquill://provider-mode", "local")],
  ])("leaves its rows undrawn when %s changes the frame", async (_, change) => {
    await openHistory();
    await act(async () => {
      vi.advanceTimersToNextFrame();
      vi.advanceTimersByTime(1);
      await flush();
    });
    expect(rows()).toBe(100);
    vi.mocked(model.wordCount).mockClear();
    const before = backend.callsOf("list_translate_sessions").length;
    await act(async () => {
      change();
      await flush();
      await flush();
    });
    if (_.startsWith("a saved")) expect(backend.callsOf("list_translate_sessions").length).toBe(before + 1);
    expect(vi.mocked(model.wordCount)).not.toHaveBeenCalled();
    expect(rows()).toBe(100);
  });

  it("draws its rows again in the language chosen while it shows", async () => {
    await openHistory();
    await act(async () => {
      setLanguage("zh");
      await flush();
    });
    expect(heads()[0]).toMatch(/^今天 · /);
    expect(screen.getAllByRole("button", { name: "复制" })).toHaveLength(firstRows());
  });
});

// The page's geometry in a 680 px scroller: the list starts `listTop` px down the page, each row is 40 px and
// each day 52 px more (its margin and heading); jsdom lays nothing out.
const computed = window.getComputedStyle;
function layOut(listTop: number, scrollTop: number): () => void {
  const isList = (e: Element) => e.parentElement?.classList.contains("vq-history") === true && e === e.parentElement.lastElementChild;
  const natural = (e: Element) => e.querySelectorAll(".vq-hrow").length * 40 + e.querySelectorAll(".vq-group").length * 52;
  const spies = [
    vi.spyOn(Element.prototype, "clientHeight", "get").mockImplementation(function (this: Element) {
      return this.tagName === "MAIN" ? 680 : 0;
    }),
    vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(function (this: Element) {
      return this.tagName === "MAIN" ? scrollTop : 0;
    }),
    vi.spyOn(Element.prototype, "scrollHeight", "get").mockImplementation(function (this: Element) {
      return isList(this) ? natural(this) : 0;
    }),
    // The page's own padding (jsdom does not apply the page's sheet to computed styles).
    vi.spyOn(window, "getComputedStyle").mockImplementation(function (e: Element, pseudo?: string | null) {
      const real = computed.call(window, e, pseudo);
      return e.classList.contains("vq-history") ? ({ ...real, paddingBottom: "32px" } as CSSStyleDeclaration) : real;
    }),
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const top = isList(this) ? listTop - scrollTop : 0;
      return { x: 0, y: top, top, left: 0, right: 0, bottom: top, width: 0, height: 0, toJSON: () => ({}) } as DOMRect;
    }),
  ];
  return () => spies.forEach((s) => s.mockRestore());
}

const listBox = () => document.querySelector<HTMLElement>(".vq-history")!.lastElementChild as HTMLElement;

describe("the first frame of a long dictation history", () => {
  it.each([
    // The rows run past the scroller's lower edge: they are cut there and the page's bottom padding (32 px) is
    // taken back, so the page is exactly as tall as the scroller shows.
    { name: "at the top", listTop: 317, scrollTop: 0, maxHeight: "363px" },
    { name: "scrolled down 200 px", listTop: 317, scrollTop: 200, maxHeight: "563px" },
    // 24 rows and their two days (1,064 px) and the padding fit under a short header: nothing is cut.
    { name: "when they fit", listTop: -420, scrollTop: 0, maxHeight: "" },
  ])("shows only what the scroller shows $name, and the whole list once that frame is drawn", async ({ listTop, scrollTop, maxHeight }) => {
    const restore = layOut(listTop, scrollTop);
    try {
      await openHistory();
      expect(rows()).toBe(firstRows());
      expect(listBox().style.maxHeight).toBe(maxHeight);
      expect(listBox().style.overflow).toBe(maxHeight ? "hidden" : "");
      expect(listBox().style.marginBottom).toBe(maxHeight ? "-32px" : "");
      await act(async () => {
        vi.advanceTimersToNextFrame();
        vi.advanceTimersByTime(1);
        await flush();
      });
      expect(rows()).toBe(100);
      expect([listBox().style.maxHeight, listBox().style.overflow, listBox().style.marginBottom]).toEqual(["", "", ""]);
    } finally {
      restore();
    }
  });
});

import { act, fireEvent, render, screen } from "@testing-library/react";
import axe from "axe-core";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { errorText, setLanguage, stopLanguage } from "../src/i18n";
import { TranslateView } from "../src/views/translate/TranslateView";
import { restoreBrowser, useClipboard, useObjectUrls } from "./support/browser";
import { FakeLayout } from "./support/layout";
import { deliver, advanceTimers } from "./support/acts";
import { FakeBackend, flush } from "./support/fakeBackend";
import scripts from "./fixtures/translate/updates.json";
import * as model from "../src/views/translate/model";
import * as i18n from "../src/i18n";

const FIXTURES = join(__dirname, "fixtures", "translate");
// 07:18:42.123 UTC, late on the 16th of December 2026: the heading and the file name keep UTC.
const NOW = Date.UTC(2026, 11, 16, 7, 18, 42, 123);

let backend: FakeBackend;
// The answers a test gives itself; every other command of the window answers as at rest.
const scripted = new Set<string>();
const AT_REST: ReadonlyArray<[string, unknown]> = [
  ["get_settings", { general: { appearance: "light" } }],
  ["get_translate_status", false],
  ["get_translate_view_mode", "chat"],
  ["get_translate_paused", { paused: false, reason: null }],
  ["get_translate_interpret", false],
  ["get_translate_start_error", null],
  ["get_build_stamp", "build 42"],
];
function script(cmd: string, how: (b: FakeBackend) => void) {
  scripted.add(cmd);
  how(backend);
}
let clipboard: string[];
let downloads: Array<{ name: string; type: string; text: Promise<string> }>;

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "requestAnimationFrame", "cancelAnimationFrame", "performance"],
  });
  vi.setSystemTime(NOW);
  backend = new FakeBackend("translate");
  scripted.clear();
  clipboard = [];
  useClipboard((text: string) => (clipboard.push(text), Promise.resolve()));
  downloads = [];
  useObjectUrls((b: Blob) => (downloads.push({ name: "", type: b.type, text: b.text() }), "blob:x"));
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    downloads[downloads.length - 1]!.name = this.download;
  });
});

afterEach(() => {
  backend.uninstall();
  stopLanguage();
  window.localStorage.clear();
  vi.useRealTimers();
  restoreBrowser();
  vi.restoreAllMocks();
});

async function mount(ui = <TranslateView />) {
  for (const [cmd, value] of AT_REST) if (!scripted.has(cmd)) backend.answer(cmd, value);
  const view = render(ui);
  await act(flush);
  return view;
}

const emit = (event: string, payload: unknown) => deliver(backend, `voxquill://${event}`, payload);

const advance = advanceTimers;

// Many updates in one go, as a burst of events between two frames.
async function burst(updates: readonly unknown[]) {
  await act(async () => {
    for (const u of updates) backend.emit("voxquill://translate-update", u);
    await flush();
  });
}

async function start() {
  await mount();
  await emit("translate-status", "active");
}

async function send(updates: readonly unknown[]) {
  for (const u of updates) await emit("translate-update", u);
  // Long enough for every live source to be revealed.
  await advance(3000);
}

const final = (id: number, source: string, translated: string, side = "a") => ({
  id,
  source,
  translated,
  status: "final",
  committedSource: "",
  committedTranslated: "",
  side,
  engine: "m",
  noTranslation: false,
});

type Shown = [number, string, string | null];
function rows(): Shown[] {
  return [...document.querySelectorAll(".seg-row")].map((r) => [
    Number((r as HTMLElement).dataset.seg),
    r.querySelector(".seg-source")?.textContent ?? "",
    r.querySelector(".seg-tr")?.textContent ?? null,
  ]);
}
const alertText = () => document.querySelector("[role='alert']")?.textContent ?? "";
const clock = () => document.querySelector(".tx-clock")?.textContent;
// Found by their text: role queries over a few hundred rows take seconds.
function item(name: string): HTMLButtonElement {
  const found = [...document.querySelectorAll<HTMLButtonElement>("[role='menu'] [role='menuitem']")].find((b) => b.textContent === name);
  if (!found) throw new Error(`no menu item ${name}`);
  return found;
}
function openMenu() {
  fireEvent.click(document.querySelector("button[aria-label='More']")!);
}
async function download(name: string) {
  openMenu();
  fireEvent.click(item(name));
  const d = downloads.at(-1)!;
  return { name: d.name, type: d.type, text: await d.text };
}

describe("the rows merged from the updates", () => {
  interface Case {
    name: string;
    error?: string;
    updates: unknown[];
    rows: Shown[];
    errorAfter?: string;
    then?: unknown[];
    thenRows?: Shown[];
    thenError?: string;
    last?: unknown[];
    lastRows?: Shown[];
  }
  it.each((scripts.cases as Case[]).map((c) => [c.name, c] as const))("%s", async (_, c) => {
    await start();
    if (c.error) await emit("translate-error", c.error);
    await send(c.updates);
    expect(rows()).toEqual(c.rows);
    if (c.errorAfter !== undefined) expect(alertText()).toBe(c.errorAfter ? errorText(c.errorAfter, "translationFailed") : "");
    if (c.then) {
      await send(c.then);
      expect(rows()).toEqual(c.thenRows);
      if (c.thenError !== undefined) expect(alertText()).toBe(c.thenError);
    }
    if (c.last) {
      await send(c.last);
      expect(rows()).toEqual(c.lastRows);
    }
  });

  it("draws model text as text: markup in a row stays characters", async () => {
    await start();
    await send([final(1, "<img src=x onerror=alert(1)>", "<b>bold</b>")]);
    expect(rows()).toEqual([[1, "<img src=x onerror=alert(1)>", "<b>bold</b>"]]);
    expect(document.querySelector(".tx-root img, .tx-root b")).toBeNull();
  });

  it("reveals a live source at a rate, from its committed prefix, and a final one at once", async () => {
    await start();
    const source = "the quick brown fox jumps over the lazy dog";
    await emit("translate-update", { ...final(1, source, ""), status: "partial-source", committedSource: "the quick" });
    const seen = () => rows()[0]![1];
    expect(seen()).toBe("the quick");
    await advance(50);
    expect(seen().length).toBeGreaterThan("the quick".length);
    expect(seen().length).toBeLessThan(source.length);
    expect(source.startsWith(seen())).toBe(true);
    await advance(1000);
    expect(seen()).toBe(source);
    await emit("translate-update", final(2, "shown whole", "ganz"));
    expect(rows()[1]![1]).toBe("shown whole");
  });

  it("draws each step of a reveal in the animation frame that computes it", async () => {
    await start();
    await emit("translate-update", { ...final(1, "one two three four", ""), status: "partial-source" });
    const seen = () => rows()[0]![1];
    const lengths = [seen().length];
    // Frame by frame, with nothing run between the frames (no act, no task of React's scheduler).
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersToNextFrame();
      lengths.push(seen().length);
    }
    expect(lengths[1]).toBeGreaterThan(lengths[0]!);
    expect(lengths[2]).toBeGreaterThan(lengths[1]!);
    expect(lengths[3]).toBeGreaterThan(lengths[2]!);
    await advance(1000);
    expect(seen()).toBe("one two three four");
  });

  it("shows the newest 200 of 201 rows, and the first row's start time leaves with it", { timeout: 30_000 }, async () => {
    await start();
    await advance(2000);
    await emit("translate-update", final(1, "s1", "t1"));
    await advance(5000);
    await burst(Array.from({ length: 200 }, (_, i) => final(i + 2, `s${i + 2}`, `t${i + 2}`)));
    const shown = rows();
    expect(shown).toHaveLength(200);
    expect([shown[0]![0], shown.at(-1)![0]]).toEqual([2, 201]);
    expect(document.querySelector(".seg-row .seg-time")?.textContent).toBe("00:07");
  });
});

describe("the live text and the scrolling", () => {
  it("a live row draws its committed prefix dry and the rest wet; a final one all dry", async () => {
    await start();
    await send([{ ...final(1, "Hello there, friend", "Hallo da"), status: "partial", committedSource: "Hello there,", committedTranslated: "Hallo" }]);
    const spans = (sel: string) => [...document.querySelectorAll(`${sel} span:is(.tx-d, .tx-s, .tx-w)`)].map((e) => [e.className, e.textContent]);
    expect(spans(".seg-source")).toEqual([
      ["tx-d", "Hello there,"],
      ["tx-w", " friend"],
    ]);
    expect(spans(".seg-tr")).toEqual([
      ["tx-d", "Hallo"],
      ["tx-w", " da"],
    ]);
    await send([final(1, "Hello there, friend.", "Hallo, Freund.")]);
    expect([...spans(".seg-source"), ...spans(".seg-tr")]).toEqual([
      ["tx-d", "Hello there, friend."],
      ["tx-d", "Hallo, Freund."],
    ]);
  });

  it("the chat list follows new rows while at the bottom, and stays where the reader scrolled to", async () => {
    const box = { scrollHeight: 1000, clientHeight: 300 };
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(() => box.scrollHeight);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(() => box.clientHeight);
    await start();
    const list = document.querySelector(".tx-chat") as HTMLElement;
    await send([final(1, "one", "eins")]);
    expect(list.scrollTop).toBe(1000);
    list.scrollTop = 100;
    fireEvent.scroll(list);
    box.scrollHeight = 1400;
    await send([final(2, "two", "zwei")]);
    expect(list.scrollTop).toBe(100);
    // Back within 48 px of the bottom: it follows again.
    list.scrollTop = 1400 - 300 - 47;
    fireEvent.scroll(list);
    box.scrollHeight = 1800;
    await send([final(3, "three", "drei")]);
    expect(list.scrollTop).toBe(1800);
  });

  it("a list already at its bottom is not scrolled again, so an update that moves nothing draws no scroll", async () => {
    const box = { scrollHeight: 1000, clientHeight: 300 };
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(() => box.scrollHeight);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(() => box.clientHeight);
    await start();
    const list = document.querySelector(".tx-chat") as HTMLElement;
    await send([final(1, "one", "eins")]);
    list.scrollTop = 700;
    fireEvent.scroll(list);
    const writes = vi.spyOn(Element.prototype, "scrollTop", "set");
    // The second row's text changes, the list's height does not: the passes find nothing to move.
    await send([{ ...final(2, "two", ""), status: "partial-source" }, { ...final(2, "two more", ""), status: "partial-source" }]);
    expect(writes).not.toHaveBeenCalled();
    // A list that grew is followed at once, in the frame that draws the change.
    box.scrollHeight = 1400;
    await emit("translate-update", final(3, "three", "drei"));
    expect(list.scrollTop).toBe(1400);
  });
});

describe("the caption list after a switch", () => {
  it("follows to the newest row once its rows are laid out, with no update in between", async () => {
    const layout = new FakeLayout();
    layout.install();
    const box = { scrollHeight: 1000, clientHeight: 300 };
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(() => box.scrollHeight);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(() => box.clientHeight);
    await start();
    await send([final(1, "one", "eins"), final(2, "two", "zwei")]);
    await emit("translate-view-mode", "caption");
    const list = document.querySelector(".tx-caption") as HTMLElement;
    list.scrollTop = 0;
    // The caption rows take their final height a moment after the switch.
    box.scrollHeight = 1600;
    act(() => layout.resized());
    expect(list.scrollTop).toBe(1600);
  });
});

describe("copies and exports of a long session", () => {
  it("copy, Copy all and both exports carry all 250 rows while 200 show", { timeout: 30_000 }, async () => {
    await start();
    await burst(Array.from({ length: 250 }, (_, i) => final(i + 1, `s${i + 1}`, `t${i + 1}`, i % 2 ? "b" : "a")));
    expect(rows()).toHaveLength(200);
    const bilingual = Array.from({ length: 250 }, (_, i) => `s${i + 1}\nt${i + 1}`).join("\n\n");
    openMenu();
    fireEvent.click(item("Copy bilingual"));
    await act(flush);
    openMenu();
    fireEvent.click(item("Copy translated only"));
    await act(flush);
    expect(clipboard).toEqual([bilingual, Array.from({ length: 250 }, (_, i) => `t${i + 1}`).join("\n")]);
    expect((await download("Export .txt")).text).toBe(bilingual);
    const md = (await download("Export .md")).text;
    expect(md.split("\n").filter((l) => l.startsWith("### "))).toHaveLength(250);
    expect(md).toContain("### 1. A\n- **s1**\n  t1\n");
    await advance(1500);
    await emit("translate-ended", "sess-1");
    await emit("translate-status", "idle");
    expect(document.querySelector(".wrapup-meta")?.textContent).toBe("0:01 · 250 lines");
    fireEvent.click(document.querySelector(".wrapup-copy")!);
    await act(flush);
    expect(clipboard.at(-1)).toBe(bilingual);
  });

  it("Markdown of rows on sides a and b, and the text export, match the golden files", async () => {
    await start();
    await send([
      final(7, "我们下周三开会", "We meet next Wednesday", "a"),
      final(8, "Sounds good, I'll book a room", "好的，我来订会议室", "b"),
      { ...final(9, "还有预算", ""), status: "partial-source" },
    ]);
    const md = await download("Export .md");
    expect([md.name, md.type]).toEqual(["translate-2026-12-16T07-18.md", "text/markdown"]);
    expect(md.text).toBe(readFileSync(join(FIXTURES, "session-ab.md"), "utf8"));
    const txt = await download("Export .txt");
    expect([txt.name, txt.type]).toEqual(["translate-2026-12-16T07-18.txt", "text/plain"]);
    expect(txt.text).toBe(readFileSync(join(FIXTURES, "session-ab.txt"), "utf8"));
  });

  it("with no rows the copies and exports are disabled and Clear transcript is not", async () => {
    await start();
    openMenu();
    const state = ["Copy bilingual", "Copy translated only", "Export .md", "Export .txt", "Clear transcript"].map((n) => [n, item(n).disabled]);
    expect(state).toEqual([
      ["Copy bilingual", true],
      ["Copy translated only", true],
      ["Export .md", true],
      ["Export .txt", true],
      ["Clear transcript", false],
    ]);
  });

  it("a row's Copy carries its source and translation; a clipboard failure shows Copy failed", async () => {
    await start();
    await send([final(1, "hello", "hallo")]);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await act(flush);
    expect(clipboard).toEqual(["hello\nhallo"]);
    expect(document.querySelector(".tx-feedback")?.textContent).toBe("✓ Copied");
    await advance(1499);
    expect(document.querySelector(".tx-feedback")).not.toBeNull();
    await advance(1);
    expect(document.querySelector(".tx-feedback")).toBeNull();
    useClipboard(() => Promise.reject(new Error("denied")));
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await act(flush);
    expect(alertText()).toBe("Copy failed");
  });
});

describe("editing and deleting the current segment", () => {
  it("Save writes the row at once and sends segId and the text; a refusal keeps the view's copy", async () => {
    backend.fail("edit_current_segment", "no such segment");
    await start();
    await send([final(4, "good night", "gute Nacht"), final(5, "see you", "bis dann")]);
    fireEvent.click(screen.getAllByRole("button", { name: "Edit translation" })[0]!);
    const area = screen.getByRole("textbox", { name: "Edit translation" }) as HTMLTextAreaElement;
    expect(area.value).toBe("gute Nacht");
    expect(document.activeElement).toBe(area);
    fireEvent.change(area, { target: { value: "Gute Nacht!" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(flush);
    expect(backend.callsOf("edit_current_segment").map((c) => c.args)).toEqual([{ segId: 4, translated: "Gute Nacht!" }]);
    expect(rows()).toEqual([
      [4, "good night", "Gute Nacht!"],
      [5, "see you", "bis dann"],
    ]);
    expect((await download("Export .txt")).text).toBe("good night\nGute Nacht!\n\nsee you\nbis dann");
  });

  it("Cancel leaves the translation; Delete removes the row at once and sends its segId", async () => {
    backend.fail("delete_current_segment", "no such segment");
    await start();
    await send([final(4, "good night", "gute Nacht"), final(5, "see you", "bis dann")]);
    fireEvent.click(screen.getAllByRole("button", { name: "Edit translation" })[1]!);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "changed" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(rows()[1]).toEqual([5, "see you", "bis dann"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0]!);
    await act(flush);
    expect(backend.callsOf("delete_current_segment").map((c) => c.args)).toEqual([{ segId: 4 }]);
    expect(rows()).toEqual([[5, "see you", "bis dann"]]);
    expect((await download("Export .txt")).text).toBe("see you\nbis dann");
    expect(backend.callsOf("edit_current_segment")).toEqual([]);
  });

  it("only final rows offer their buttons", async () => {
    await start();
    await send([{ ...final(1, "live", ""), status: "partial-source" }]);
    expect(screen.queryByRole("button", { name: "Edit translation" })).toBeNull();
  });
});

describe("the start error", () => {
  const CODE = "missingCloudTranslationKey";

  it("published before the window existed, it shows once its listeners are in place", async () => {
    backend.holdListens = true;
    script("get_translate_start_error", (b) => b.answer("get_translate_start_error", CODE));
    await mount();
    expect(backend.callsOf("get_translate_start_error")).toEqual([]);
    await act(async () => {
      backend.releaseListens();
      await flush();
    });
    expect(backend.callsOf("get_translate_start_error")).toHaveLength(1);
    expect(alertText()).toBe(errorText(CODE, "translationFailed"));
    // The session view shows for an idle status with an error.
    expect(document.querySelector(".tx-head")).not.toBeNull();
  });

  it.each([
    ["an error event arrives while the query is under way", "error"],
    ["a new session starts while the query is under way", "active"],
    ["the view goes away while the query is under way", "unmount"],
  ])("the answer is dropped when %s", async (_, what) => {
    script("get_translate_start_error", (b) => b.delay("get_translate_start_error"));
    const view = await mount();
    if (what === "error") await emit("translate-error", "noMicrophone");
    if (what === "active") await emit("translate-status", "active");
    if (what === "unmount") view.unmount();
    await act(async () => {
      backend.settle("get_translate_start_error").resolve(CODE);
      await flush();
    });
    expect(alertText()).toBe(what === "error" ? errorText("noMicrophone", "translationFailed") : "");
  });

  it("is not asked for when an error arrived since the last activation, and a new start clears the shown one", async () => {
    backend.holdListens = true;
    await mount();
    await act(async () => {
      backend.releaseListens();
      backend.emit("voxquill://translate-error", "noMicrophone");
      await flush();
    });
    expect(backend.callsOf("get_translate_start_error")).toEqual([]);
    expect(alertText()).toBe(errorText("noMicrophone", "translationFailed"));
    await emit("translate-status", "active");
    expect(alertText()).toBe("");
  });

  it("an unknown code shows the translation failure, and the Linux wording names this desktop's settings", async () => {
    await start();
    await emit("translate-error", "somethingNew");
    expect(alertText()).toBe("Translation failed. Check your connection or Engine settings.");
    await emit("translate-error", "systemAudioFallback");
    expect(alertText()).toContain("allow VoxQuill in Settings › Privacy & Security");
    expect(alertText()).not.toContain("System Settings");
  });
});

describe("the header", () => {
  it("the clock stands still while paused, and new rows take the paused value", async () => {
    await start();
    await advance(3000);
    expect(clock()).toBe("0:03");
    await emit("translate-paused", { paused: true, reason: "dictation" });
    expect(document.querySelector(".tx-chip")?.textContent).toBe("Paused");
    expect(screen.getByRole("status").textContent).toBe("Dictating — translate paused");
    await advance(5000);
    expect(clock()).toBe("0:03");
    await emit("translate-update", final(1, "while paused", "pausiert"));
    expect(document.querySelector(".seg-time")?.textContent).toBe("00:03");
    fireEvent.click(screen.getByRole("button", { name: "Resume translating" }));
    await act(flush);
    expect(backend.callsOf("translate_set_paused").map((c) => c.args)).toEqual([{ paused: false }]);
    await emit("translate-paused", { paused: false });
    await advance(2000);
    expect(clock()).toBe("0:05");
    await emit("translate-status", "idle");
    await emit("translate-error", "noMicrophone");
    expect(clock()).toBe("0:05");
  });

  // However a session ends, the window keeps its times: the header's clock and each row's start after an
  // error or a lost sound server (the window stays with its error), the card's duration after a stop.
  it.each([
    { end: "stop", events: [["translate-ended", "sess-3"], ["translate-status", "idle"]], card: "0:18 · 1 lines" },
    { end: "error", events: [["translate-error", "noMicrophone"], ["translate-status", "idle"]] },
    {
      end: "sound-server loss",
      // The capture ends under the session; the last segment's final pass lands after the end.
      events: [["translate-error", "recordingFailed"], ["translate-status", "idle"], ["translate-update", final(2, "second", "zweite")]],
    },
  ])("after a $end the clock and the rows keep the session's times", async ({ events, card }) => {
    await start();
    await advance(3000);
    await send([final(1, "first", "erste")]);
    await advance(6000);
    await emit("translate-update", { ...final(2, "second", ""), status: "partial-source" });
    await advance(6000);
    expect(clock()).toBe("0:18");
    for (const [event, payload] of events) await emit(event as string, payload);
    await advance(5000);
    if (card) {
      expect(document.querySelector(".wrapup-meta")?.textContent).toBe(card);
      return;
    }
    expect(alertText()).not.toBe("");
    expect(clock()).toBe("0:18");
    expect([...document.querySelectorAll(".seg-time")].map((e) => e.textContent)).toEqual(["00:03", "00:12"]);
    // The next session counts from 0 again.
    await emit("translate-status", "active");
    expect(clock()).toBe("0:00");
  });

  it("a session that ended by itself keeps its rows and error but no longer says Transcribing", async () => {
    await start();
    await send([final(1, "heard before", "davor gehört")]);
    expect(document.querySelector(".tx-chip")?.textContent).toBe("Transcribing");
    await emit("translate-error", "recordingFailed");
    await emit("translate-status", "idle");
    expect(screen.getByRole("alert").textContent).toBe("Recording failed. Try again.");
    expect(document.querySelector(".seg-tr")?.textContent).toBe("davor gehört");
    expect(document.querySelector(".tx-chip")).toBeNull();
    expect(document.body.textContent).not.toContain("Listening");
  });

  // Each render of the header or the menu looks its labels up; the clock's own text needs none.
  it.each(["chat", "caption"])("a tick of the clock redraws the clock alone, in the %s layout past 200 rows", async (mode) => {
    await start();
    await emit("translate-view-mode", mode);
    await burst(Array.from({ length: 201 }, (_, i) => final(i + 1, `s${i + 1}`, `t${i + 1}`)));
    const times = vi.spyOn(model, "rowTime");
    const spans = vi.spyOn(model, "textSpans");
    const labels = vi.spyOn(i18n, "t");
    await advance(1000);
    expect(clock()).toBe("0:01");
    expect([times.mock.calls.length, spans.mock.calls.length, labels.mock.calls.length]).toEqual([0, 0, 0]);
  });

  it.each([
    [59, "0:59", "00:59"],
    [61 * 60 + 5, "1:01:05", "61:05"],
  ])("after %i s the clock shows %s and a new row %s", async (seconds, header, row) => {
    await start();
    await advance(seconds * 1000);
    await emit("translate-update", final(1, "late", "spät"));
    expect([clock(), document.querySelector(".seg-time")?.textContent]).toEqual([header, row]);
  });

  it("Stop sends toggle_translate; a press on the header starts a drag, one on a button does not", async () => {
    await start();
    fireEvent.click(screen.getByRole("button", { name: "Stop translating" }));
    await act(flush);
    expect(backend.callsOf("toggle_translate")).toHaveLength(1);
    fireEvent.mouseDown(document.querySelector(".tx-clock")!, { button: 0 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Pause translating" }), { button: 0 });
    fireEvent.mouseDown(document.querySelector(".tx-chat")!, { button: 2 });
    await act(flush);
    // The fake back end answers the frame's own command like any unknown one; what counts is that it was sent.
    expect(backend.callsOf("frame:start_dragging")).toHaveLength(1);
  });
});

describe("the menu", () => {
  it("the layout switch asks the back end and the view changes only on its event", async () => {
    await start();
    openMenu();
    fireEvent.click(item("Switch to caption mode"));
    await act(flush);
    expect(backend.callsOf("set_translate_view_mode").map((c) => c.args)).toEqual([{ mode: "caption" }]);
    expect(document.querySelector(".tx-chat")).not.toBeNull();
    await emit("translate-view-mode", "caption");
    expect(document.querySelector(".tx-caption")?.textContent).toBe("Listening…");
    openMenu();
    expect(screen.getByRole("menuitem", { name: "Switch to chat mode" })).toBeTruthy();
    expect(document.querySelectorAll(".tx-menu [role='separator']")).toHaveLength(0);
  });

  it("interpretation flips at once with its mark; settings opens the translate section; a click outside closes it", async () => {
    await start();
    openMenu();
    fireEvent.click(item("Speak translations aloud"));
    await act(flush);
    expect(backend.callsOf("translate_set_interpret").map((c) => c.args)).toEqual([{ on: true }]);
    openMenu();
    expect(item("Stop speaking translations").querySelector(".tx-item-on")).not.toBeNull();
    fireEvent.click(item("Translate settings"));
    await act(flush);
    expect(backend.callsOf("open_settings_section").map((c) => c.args)).toEqual([{ section: "translate" }]);
    openMenu();
    fireEvent.mouseDown(document.querySelector(".tx-chat")!);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("Clear transcript empties the rows and the error in the view only", async () => {
    await start();
    await emit("translate-error", "noMicrophone");
    await send([final(1, "a", "b")]);
    openMenu();
    fireEvent.click(item("Clear transcript"));
    await act(flush);
    expect([rows(), alertText()]).toEqual([[], ""]);
    expect(screen.getByText("Listening for speech…")).toBeTruthy();
    expect(screen.getByText("build 42")).toBeTruthy();
  });
});

describe("the caption layout", () => {
  it("shows the newest row large with its placeholder, the others faded", async () => {
    script("get_translate_view_mode", (b) => b.answer("get_translate_view_mode", "caption"));
    await start();
    await send([final(1, "earlier", "früher"), { ...final(2, "now", ""), status: "partial-source" }]);
    const cap = [...document.querySelectorAll(".tx-cap-row")].map((r) => [r.classList.contains("tx-cap-new"), r.textContent, !!r.querySelector(".tx-shimmer")]);
    expect(cap).toEqual([
      [false, "earlierfrüher", false],
      [true, "now", true],
    ]);
  });
});

describe("first answers against early events", () => {
  it.each([
    ["view mode", "get_translate_view_mode", "caption", "translate-view-mode", "chat", () => (document.querySelector(".tx-chat") ? "chat" : "caption")],
    ["pause", "get_translate_paused", { paused: true, reason: null }, "translate-paused", { paused: false }, () => document.querySelector(".tx-chip")?.textContent],
    ["status", "get_translate_status", false, "translate-status", "active", () => document.querySelector(".tx-head") !== null],
  ] as const)("an event before the %s answer keeps its value", async (_, cmd, answer, event, payload, read) => {
    script(cmd, (b) => b.delay(cmd));
    await start();
    await emit(event, payload);
    const before = read();
    await act(async () => {
      backend.settle(cmd).resolve(answer);
      await flush();
    });
    expect(read()).toBe(before);
  });
});

describe("the summary card", () => {
  async function ended(withRows = true) {
    await start();
    await advance(65_000);
    if (withRows) await send([final(1, "one", "eins"), { ...final(2, "two", ""), status: "partial-source" }]);
    await emit("translate-ended", "sess-9");
    await emit("translate-status", "idle");
  }
  const closes = () => backend.callsOf("translate_close_window").length;
  const closing = () => document.querySelector(".wrapup-closing") !== null;

  it("shows the duration and the final lines, and View details opens that session", async () => {
    await ended();
    expect(document.querySelector(".wrapup-meta")?.textContent).toBe("1:08 · 1 lines");
    expect(screen.getByText("Generating title…")).toBeTruthy();
    expect(screen.getByText("Summarizing…")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "View details" }));
    await act(flush);
    expect(backend.callsOf("open_session_detail").map((c) => c.args)).toEqual([{ id: "sess-9" }]);
    await emit("translate-summary", { title: "Planning <b>call</b>", summary: "Dates and rooms." });
    expect(document.querySelector(".wrapup-title")?.textContent).toBe("Planning <b>call</b>");
    expect(document.querySelector(".wrapup-summary")?.textContent).toBe("Dates and rooms.");
  });

  it("closes by itself after 14 s without a summary, then asks the window to close 240 ms later", async () => {
    await ended();
    await advance(13_900);
    expect(closing()).toBe(false);
    await advance(100);
    expect(closing()).toBe(true);
    await advance(239);
    expect(closes()).toBe(0);
    await advance(1);
    expect(closes()).toBe(1);
    await advance(30_000);
    expect(closes()).toBe(1);
  });

  it("counts 7 s again from the summary's arrival", async () => {
    await ended();
    await advance(10_000);
    await emit("translate-summary", { title: "T", summary: "S" });
    await advance(6_900);
    expect(closing()).toBe(false);
    await advance(100);
    expect(closing()).toBe(true);
  });

  it("stands still under the pointer and goes on when it leaves", async () => {
    await ended();
    await advance(5_000);
    const card = document.querySelector(".wrapup-card")!;
    fireEvent.mouseEnter(card);
    await advance(60_000);
    expect(closing()).toBe(false);
    fireEvent.mouseLeave(card);
    await advance(8_900);
    expect(closing()).toBe(false);
    await advance(100);
    expect(closing()).toBe(true);
  });

  it("Close closes it once; a new session before the 240 ms have passed keeps its window", async () => {
    await ended();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await advance(100);
    await emit("translate-status", "active");
    await advance(1000);
    expect(closes()).toBe(0);
    expect(document.querySelector(".wrapup-card")).toBeNull();
    expect(rows()).toEqual([]);
  });

  it("a summary that comes in during the next session is not shown on that session's card", async () => {
    await ended();
    await emit("translate-status", "active");
    await emit("translate-summary", { title: "Old", summary: "From before" });
    await emit("translate-ended", "sess-10");
    await emit("translate-status", "idle");
    expect(screen.getByText("Generating title…")).toBeTruthy();
    await advance(13_900);
    expect(closing()).toBe(false);
  });

  it("counts every row when none is final", async () => {
    await start();
    await send([{ ...final(1, "one", ""), status: "partial-source" }, { ...final(2, "two", ""), status: "partial-source" }]);
    await emit("translate-ended", "s");
    await emit("translate-status", "idle");
    expect(document.querySelector(".wrapup-meta")?.textContent).toBe("0:03 · 2 lines");
  });
});

describe("the window", () => {
  it("draws nothing while idle without an error, on a transparent page, in the stored language", async () => {
    window.localStorage.setItem("voxquill.locale", "zh");
    setLanguage("zh");
    await mount(<App label="translate" />);
    const root = document.querySelector("[data-window='translate']") as HTMLElement;
    expect([root.className, root.childElementCount, root.getAttribute("lang")]).toEqual(["tx-root", 0, "zh-CN"]);
    expect(document.body.style.background).toBe("transparent");
    expect(document.querySelector("style[data-vq-sheet='translate']")).not.toBeNull();
    await emit("translate-status", "active");
    expect(screen.getByRole("button", { name: "停止转译" })).toBeTruthy();
    await send([final(1, "hello", "hallo")]);
    await act(async () => setLanguage("en"));
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Pause translating", "More", "Stop translating", "Copy", "Edit translation", "Delete",
    ]);
    expect(root.style.getPropertyValue("--vq-bg")).toBe("#FAFAF8");
    expect(root.style.getPropertyValue("--vq-lime-ink")).toBe("#121212");
  });

  it("takes the palette from the settings, read again when a session starts", async () => {
    script("get_settings", (b) => b.answer("get_settings", { general: { appearance: "dark" } }).answer("get_settings", { general: { appearance: "light" } }));
    script("get_translate_start_error", (b) => b.answer("get_translate_start_error", "noMicrophone"));
    await mount();
    const root = document.querySelector("[data-window='translate']") as HTMLElement;
    expect(root.style.getPropertyValue("--vq-bg")).toBe("#161615");
    await emit("translate-status", "active");
    expect(root.style.getPropertyValue("--vq-bg")).toBe("#FAFAF8");
  });

  it.each([
    ["chat", "light"],
    ["chat", "dark"],
    ["caption", "light"],
    ["caption", "dark"],
  ])("the %s layout in the %s theme: axe finds no violation", async (mode, appearance) => {
    document.title = "voxquill";
    script("get_settings", (b) => b.answer("get_settings", { general: { appearance } }));
    script("get_translate_view_mode", (b) => b.answer("get_translate_view_mode", mode));
    await start();
    await emit("translate-error", "noMicrophone");
    await send([final(1, "hello", "hallo"), { ...final(2, "how are", ""), status: "partial-source" }]);
    openMenu();
    vi.useRealTimers();
    let results: axe.AxeResults | undefined;
    await act(async () => {
      results = await axe.run(document, { resultTypes: ["violations"], rules: { "page-has-heading-one": { enabled: false } } });
    });
    expect((results?.violations ?? []).map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
  });
});

// What runs for as long as the window waits (the caret's blink, the placeholder's shimmer, the paused and the
// card's pulse) is stepped, so the engine paints at its steps only, not at the frame rate; the shimmer and the
// pulse keep their curves' ranges and periods.
describe("the window's lasting animations", () => {
  // Read from the file: the tests' build hands style sheets over empty.
  const sheet = readFileSync(join(__dirname, "..", "src", "views", "translate", "translate.css"), "utf8");
  const keyframes = (name: string) => {
    const body = new RegExp(`@keyframes ${name} \\{([^@]*?)\\n\\}`).exec(sheet)?.[1] ?? "";
    return [...body.matchAll(/([\d.]+)% \{ opacity: ([\d.]+); \}/g)].map((m) => [Number(m[1]), Number(m[2])]);
  };
  // The blink goes by visibility: an opacity between 1 and less than 1 gives the caret a layer and takes it
  // away again, and the engine lays the whole window out again at each step, the more rows the longer.
  it("every endless animation steps; the caret blinks on and off by its visibility", () => {
    const endless = [...sheet.matchAll(/animation: ([^;]*infinite[^;]*);/g)].map((m) => m[1]!);
    expect(endless).toEqual(["tx-pulse 1.6s steps(1) infinite", "tx-blink 0.9s steps(1) infinite", "tx-shimmer 1.4s steps(1) infinite", "tx-pulse 1.8s steps(1) infinite"]);
    const blink = /@keyframes tx-blink \{([^@]*?)\n\}/.exec(sheet)?.[1] ?? "";
    expect([...blink.matchAll(/([\d.]+)% \{ ([^}]*?) \}/g)].map((m) => [Number(m[1]), m[2]])).toEqual([
      [0, "visibility: visible;"],
      [50, "visibility: hidden;"],
    ]);
    // The shimmer of a row waiting for its translation stays below full opacity throughout.
    expect(Math.max(...keyframes("tx-shimmer").map(([, v]) => v!))).toBeLessThan(1);
  });
  it.each([
    ["tx-shimmer", 0.35, 0.85, 21],
    ["tx-pulse", 1, 0.3, 41],
  ])("%s samples its curve from %s to %s and back in %i steps", (name, from, to, steps) => {
    const frames = keyframes(name);
    expect(frames).toHaveLength(steps);
    expect([frames[0], frames[(steps - 1) / 2], frames[steps - 1]]).toEqual([
      [0, from],
      [50, to],
      [100, from],
    ]);
    // Eased: small steps at the turns, the largest in the middle.
    const deltas = frames.slice(1).map(([, v], i) => Math.abs(v! - frames[i]![1]!));
    expect(Math.max(...deltas)).toBeLessThan(Math.abs(to - from) / 5);
    expect(deltas[0]).toBeLessThan(deltas[(steps - 1) / 4]!);
  });
});

// A live row the reader scrolled away from holds its caret and placeholder still.
describe("live rows out of sight", () => {
  const live = (id: number, source: string) => ({ ...final(id, source, ""), status: "partial-source" });

  it("a live row out of sight is marked so that its caret and placeholder hold still; final rows are not watched", async () => {
    const watched = new Set<Element>();
    let report: ((entries: Array<{ target: Element; isIntersecting: boolean }>) => void) | null = null;
    class Observer {
      constructor(cb: (entries: Array<{ target: Element; isIntersecting: boolean }>) => void) {
        report = cb;
      }
      observe(el: Element) {
        watched.add(el);
      }
      unobserve(el: Element) {
        watched.delete(el);
      }
      disconnect() {
        watched.clear();
      }
    }
    vi.stubGlobal("IntersectionObserver", Observer);
    try {
      await start();
      await send([final(1, "one", "eins"), live(2, "two"), live(3, "three")]);
      const row = (id: number) => document.querySelector(`.seg-row[data-seg='${id}']`) as HTMLElement;
      expect([...watched]).toEqual([row(2), row(3)]);
      act(() => report!([{ target: row(2), isIntersecting: false }, { target: row(3), isIntersecting: true }]));
      expect([row(2).hasAttribute("data-off"), row(3).hasAttribute("data-off")]).toEqual([true, false]);
      // Back in sight it blinks again; a row that ends is no longer watched and carries no mark.
      act(() => report!([{ target: row(2), isIntersecting: true }]));
      expect(row(2).hasAttribute("data-off")).toBe(false);
      act(() => report!([{ target: row(2), isIntersecting: false }]));
      await send([final(2, "two.", "zwei.")]);
      expect([...watched]).toEqual([row(3)]);
      expect(row(2).hasAttribute("data-off")).toBe(false);
      expect(row(2).querySelector(".tx-caret")).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
    const sheet = readFileSync(join(__dirname, "..", "src", "views", "translate", "translate.css"), "utf8");
    expect(sheet).toMatch(/\.seg-row\[data-off\] \.tx-caret,\s*\.seg-row\[data-off\] \.tx-shimmer \{ animation-play-state: paused; \}/);
  });
});

// A chat row and what it holds make no layer of their own: the engine walks every layer of the list on each
// frame it draws, so a layer or more per row made each frame cost more as a session's rows accumulated.
describe("the chat rows' boxes", () => {
  const sheet = readFileSync(join(__dirname, "..", "src", "views", "translate", "translate.css"), "utf8");
  const parts = ["seg-row", "seg-time", "seg-body", "seg-source", "seg-tr", "seg-globe", "seg-acts", "seg-act"];
  // Every declaration of a rule whose selector ends in one of the row's parts.
  const declarations = [...sheet.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([^{}]+)\{([^{}]*)\}/g)].flatMap((m) => {
    const ends = m[1]!.split(",").some((sel) => {
      const last = sel.trim().split(/\s+/).pop() ?? "";
      return parts.some((p) => new RegExp(`^\\.${p}(?![\\w-])`).test(last));
    });
    return ends ? m[2]!.split(";").map((d) => d.trim()).filter((d) => d !== "") : [];
  });
  it("none is positioned, translucent, transformed or otherwise given a layer", () => {
    expect(declarations.length).toBeGreaterThan(20);
    const layered = declarations.filter((d) => {
      const [name, value] = d.split(":").map((x) => x.trim());
      if (name === "position") return value !== "static";
      if (name === "opacity") return Number(value) < 1;
      return ["transform", "filter", "will-change", "clip-path", "mask", "isolation", "z-index", "mix-blend-mode", "backdrop-filter"].includes(name!);
    });
    expect(layered).toEqual([]);
  });
});

import { act, fireEvent, render, screen } from "@testing-library/react";
import axe from "axe-core";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEY, stopLanguage } from "../src/i18n";
import { NoticeView } from "../src/views/notice/NoticeView";
import { deliver, advanceTimers } from "./support/acts";
import { FakeBackend, flush } from "./support/fakeBackend";
import { FakeLayout } from "./support/layout";

let backend: FakeBackend;
let layout: FakeLayout;
let cardHeight = 120;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  cardHeight = 120;
  layout = new FakeLayout();
  layout.on("lt-card", () => ({ width: 316, height: cardHeight }));
  layout.install();
  backend = new FakeBackend("notice");
  backend.answer("get_status", "idle");
  backend.answer("get_settings", { general: { appearance: "light" } });
});

afterEach(() => {
  backend.uninstall();
  stopLanguage();
  window.localStorage.clear();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function mount() {
  const view = render(<NoticeView />);
  await act(flush);
  return view;
}

const emit = (event: string, payload: unknown) => deliver(backend, `voxquill://${event}`, payload);

const advance = advanceTimers;

const words = (...pairs: string[]) => ({ words: pairs.map((p) => ({ observed: p.toLowerCase(), canonical: p })) });
const card = () => document.querySelector(".lt-card") as HTMLElement | null;
const rows = () => [...document.querySelectorAll(".lt-row .lt-new")].map((e) => e.textContent);
const title = () => document.querySelector(".lt-title, .lt-cap")?.textContent;
const hides = () => backend.callsOf("notice_hide").map((c) => c.args.animate);
const shows = () => backend.callsOf("notice_show").map((c) => c.args);

describe("the learned-words card", () => {
  it("four words show three rows and the rest as one line with Review", async () => {
    await mount();
    await emit("learned-words", words("Kubernetes", "PostgreSQL", "Zig", "Rust"));
    expect(rows()).toEqual(["Kubernetes", "PostgreSQL", "Zig"]);
    expect(document.querySelector(".lt-more")?.textContent).toContain("1 more also added");
    expect(screen.getByRole("status").textContent).toBe("Added to glossary: Kubernetes, PostgreSQL, Zig, Rust");
    fireEvent.click(screen.getByRole("button", { name: "Review" }));
    expect(backend.callsOf("notice_open").map((c) => c.args)).toEqual([{ target: "terms" }]);
  });

  it("undoing every row turns it into the blocked hint with Manage; Restore on true clears the mark", async () => {
    backend.answer("learn_restore", false);
    await mount();
    await emit("learned-words", words("Kubernetes", "Zig"));
    expect(title()).toBe("Added to glossary");
    fireEvent.click(screen.getByRole("button", { name: "Undo adding Kubernetes" }));
    await act(flush);
    expect([title(), document.querySelector(".lt-sub")?.textContent]).toEqual(["Added to glossary", "Undone words won’t be learned again.Manage"]);
    fireEvent.click(screen.getByRole("button", { name: "Undo adding Zig" }));
    await act(flush);
    expect(title()).toBe("Not added to glossary");
    expect(backend.callsOf("learn_undo").map((c) => c.args)).toEqual([{ ids: ["Kubernetes"] }, { ids: ["Zig"] }]);
    fireEvent.click(screen.getByRole("button", { name: "Manage" }));
    expect(backend.callsOf("notice_open").at(-1)?.args).toEqual({ target: "blocked" });
    fireEvent.click(screen.getByRole("button", { name: "Restore Zig" }));
    await act(flush);
    expect(document.querySelectorAll(".lt-row.undone")).toHaveLength(2);
    backend.answer("learn_restore", true);
    fireEvent.click(screen.getByRole("button", { name: "Restore Zig" }));
    await act(flush);
    expect(document.querySelectorAll(".lt-row.undone")).toHaveLength(1);
  });

  it("a failed undo leaves the row unmarked", async () => {
    backend.fail("learn_undo", "store unavailable");
    await mount();
    await emit("learned-words", words("Zig"));
    fireEvent.click(screen.getByRole("button", { name: "Undo adding Zig" }));
    await act(flush);
    expect(document.querySelector(".lt-row.undone")).toBeNull();
  });

  it.each([
    ["the dictation's end", async () => emit("status", "idle"), 0],
    ["30 s into a long dictation", async () => advance(1), 30000],
  ])("a notice during a dictation waits for %s and merges a second one", async (_, release, waited) => {
    await mount();
    await emit("status", "listening");
    await emit("learned-words", words("Kubernetes"));
    await advance(1000);
    await emit("learned-words", words("Zig", "Kubernetes"));
    expect(card()).toBeNull();
    if (waited) await advance(waited - 1000 - 1);
    expect(card()).toBeNull();
    await release();
    expect(rows()).toEqual(["Kubernetes", "Zig"]);
  });

  it("a card opened during the dictation stays when the dictation goes on; one opened before hides at once", async () => {
    await mount();
    await emit("learned-words", words("Zig"));
    await emit("status", "listening");
    expect(card()).toBeNull();
    expect(hides()).toEqual([false]);
    await emit("learned-words", words("Rust"));
    await advance(30000);
    expect(rows()).toEqual(["Rust"]);
    await emit("status", "processing");
    expect(rows()).toEqual(["Rust"]);
  });

  it("markup in a learned word shows as text", async () => {
    await mount();
    await emit("learned-words", { words: [{ observed: "<b>x</b>", canonical: '<img src=x onerror="alert(1)">' }] });
    expect(card()?.querySelector("img, b")).toBeNull();
    expect(rows()).toEqual(['<img src=x onerror="alert(1)">']);
  });
});

describe("the quiet strip", () => {
  it("shows the two newest words and plays the cue each time", async () => {
    await mount();
    await emit("word-learned", words("Kubernetes"));
    await emit("word-learned", words("Zig"));
    await emit("word-learned", words("Rust", "Zig"));
    expect(card()?.classList.contains("lt-strip")).toBe(true);
    expect(rows()).toEqual(["Zig", "Rust"]);
    expect(backend.callsOf("notice_cue")).toHaveLength(3);
    expect(document.querySelector(".lt-x")).toBeNull();
  });

  it.each([
    ["kept under 10 s", 9999, ["Zig"]],
    ["dropped at 10 s", 10000, []],
  ])("a quiet notice during a dictation is %s", async (_, age, want) => {
    await mount();
    await emit("status", "listening");
    await emit("word-learned", words("Zig"));
    await advance(age);
    await emit("status", "idle");
    expect(rows()).toEqual(want);
    expect(backend.callsOf("notice_cue")).toHaveLength(want.length);
  });

  it("a quiet notice while the learned card shows is lost", async () => {
    await mount();
    await emit("learned-words", words("Kubernetes"));
    await emit("word-learned", words("Zig"));
    expect(rows()).toEqual(["Kubernetes"]);
    expect(backend.callsOf("notice_cue")).toHaveLength(0);
  });
});

describe("the undo-rewrite card", () => {
  it("draws the key from the payload as a key cap", async () => {
    await mount();
    await emit("undo-rewrite-missed", { reason: "nothing", keys: ["Control", "Z"] });
    expect(title()).toBe("Nothing to undo yet");
    expect(document.querySelector(".lt-k")?.textContent).toBe("⌃Z");
    expect(document.querySelector(".lt-sub")?.textContent).toBe("Dictate and paste something first, then press ⌃Z.");
    expect(screen.getByRole("status").textContent).toBe("Nothing to undo yet. Dictate and paste something first, then press ⌃Z.");
    expect(screen.queryByRole("button", { name: "Copy raw text" })).toBeNull();
  });

  it("keeps the cap and the punctuation after it on one line", async () => {
    window.localStorage.setItem(STORAGE_KEY, "zh");
    await mount();
    await emit("undo-rewrite-missed", { reason: "nothing", keys: ["Control", "Z"] });
    const group = document.querySelector(".lt-sub .lt-kgroup");
    expect(group?.textContent).toBe("⌃Z。");
    expect(group?.firstElementChild?.className).toBe("lt-k");
  });

  it.each([
    ["edited", true],
    ["unreadable", true],
    ["notRewritten", false],
  ])("%s offers Copy raw text: %s", async (reason, copyable) => {
    await mount();
    await emit("undo-rewrite-missed", { reason, keys: null });
    expect(card()?.classList.contains("hasact")).toBe(copyable);
    if (!copyable) return;
    fireEvent.click(screen.getByRole("button", { name: "Copy raw text" }));
    await act(flush);
    expect(screen.getByText("Copied")).toBeTruthy();
  });

  it("another reason, or any miss during a dictation, shows nothing", async () => {
    await mount();
    await emit("undo-rewrite-missed", { reason: "weird", keys: null });
    await emit("status", "listening");
    await emit("undo-rewrite-missed", { reason: "nothing", keys: null });
    expect(card()).toBeNull();
    expect(shows()).toEqual([]);
  });

  it("the same reason twice makes a fresh card with a full countdown", async () => {
    await mount();
    await emit("undo-rewrite-missed", { reason: "edited", keys: null });
    fireEvent.click(screen.getByRole("button", { name: "Copy raw text" }));
    await act(flush);
    const first = card();
    await advance(5000);
    await emit("undo-rewrite-missed", { reason: "edited", keys: null });
    expect(card()).not.toBe(first);
    expect(screen.getByRole("button", { name: "Copy raw text" })).toBeTruthy();
    await advance(7900);
    expect(card()).not.toBeNull();
    await advance(100);
    expect(hides()).toEqual([true]);
    await advance(150);
    expect(card()).toBeNull();
  });

  it("a dictation start hides it at once without animation", async () => {
    await mount();
    await emit("undo-rewrite-missed", { reason: "nothing", keys: null });
    await emit("status", "listening");
    expect(hides()).toEqual([false]);
    expect(card()).toBeNull();
  });
});

describe("countdown and pointer", () => {
  it.each([
    ["learned card", "learned-words", 10000],
    ["quiet strip", "word-learned", 4000],
  ])("the %s counts down its budget on real time, so late ticks do not slow it", async (_, event, budget) => {
    await mount();
    await emit(event, words("Zig"));
    // The page was busy: one tick comes 3 s late.
    vi.setSystemTime(Date.now() + 3000);
    await advance(100);
    const bar = () => (card()?.querySelector(".lt-timer > span") as HTMLElement).style.width;
    expect(parseFloat(bar())).toBeCloseTo(((budget - 3100) / budget) * 100, 0);
    await advance(budget - 3100 - 100);
    expect(hides()).toEqual([]);
    await advance(100);
    expect(hides()).toEqual([true]);
  });

  it("the pointer on the card holds the countdown; leaving the strip leaves it 1.5 s", async () => {
    await mount();
    await emit("word-learned", words("Zig"));
    await advance(3900);
    await emit("notice-pointer", { x: 20, y: 20 });
    await advance(20000);
    expect(hides()).toEqual([]);
    expect(card()?.classList.contains("hov")).toBe(true);
    await emit("notice-pointer", null);
    await advance(1400);
    expect(hides()).toEqual([]);
    await advance(100);
    expect(hides()).toEqual([true]);
  });

  it("a card that opens under the pointer is held from its first moment, and counts its whole budget once left", async () => {
    await mount();
    await emit("notice-pointer", { x: 20, y: 20 });
    await emit("undo-rewrite-missed", { reason: "nothing", keys: null });
    await advance(20000);
    expect(hides()).toEqual([]);
    await emit("notice-pointer", null);
    await advance(7900);
    expect(hides()).toEqual([]);
    await advance(100);
    expect(hides()).toEqual([true]);
  });

  it.each([
    ["learned card", "learned-words", 6000],
    ["quiet strip", "word-learned", 4000],
  ])("after Undo the %s stays %i ms from that moment", async (_, event, left) => {
    await mount();
    await emit(event, words("Zig"));
    await advance(3500);
    fireEvent.click(screen.getByRole("button", { name: "Undo adding Zig" }));
    await act(flush);
    await advance(left - 100);
    expect(hides()).toEqual([]);
    await advance(100);
    expect(hides()).toEqual([true]);
  });

  it("the button under the pointer is marked, and unmarked when the pointer leaves", async () => {
    await mount();
    await emit("learned-words", words("Zig"));
    const undo = screen.getByRole("button", { name: "Undo adding Zig" });
    const inner = document.createElement("span");
    undo.appendChild(inner);
    document.elementFromPoint = vi.fn(() => inner);
    await emit("notice-pointer", { x: 280, y: 60 });
    expect(undo.classList.contains("hv")).toBe(true);
    expect(document.elementFromPoint).toHaveBeenCalledWith(280, 60);
    await emit("notice-pointer", null);
    expect(undo.classList.contains("hv")).toBe(false);
  });
});

describe("the window", () => {
  it("the height plus 4 shows the window, again only when it changes, never zero", async () => {
    await mount();
    await emit("learned-words", words("Zig"));
    expect(shows()).toEqual([{ height: 124, animate: true }]);
    await act(async () => {
      layout.resized();
      await flush();
    });
    cardHeight = 0;
    await act(async () => {
      layout.resized();
      await flush();
    });
    cardHeight = 160;
    await act(async () => {
      layout.resized();
      await flush();
    });
    expect(shows()).toEqual([
      { height: 124, animate: true },
      { height: 164, animate: true },
    ]);
  });

  it("a card opened after a close shows the window again with its height", async () => {
    await mount();
    await emit("learned-words", words("Zig"));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await act(flush);
    await emit("learned-words", words("Rust"));
    expect(rows()).toEqual(["Rust"]);
    expect(shows()).toEqual([
      { height: 124, animate: true },
      { height: 124, animate: true },
    ]);
    await advance(150);
    expect(card()).not.toBeNull();
  });

  it("each card re-reads the stored language and the appearance; the shadow follows the palette", async () => {
    backend.uninstall();
    backend = new FakeBackend("notice");
    backend.answer("get_settings", { general: { appearance: "dark" } });
    const view = await mount();
    window.localStorage.setItem(STORAGE_KEY, "zh");
    await emit("learned-words", words("Zig"));
    expect(title()).toBe("已加入术语表");
    const root = view.container.querySelector(".lt-root") as HTMLElement;
    expect(root.style.getPropertyValue("--vq-notice-shadow")).toBe("#7E9A14");
    expect(document.documentElement.style.background).toBe("transparent");
  });
});

describe("reduced motion", () => {
  it("the window shows and hides without animation, the card goes at once and the bar stays full", async () => {
    const original = window.matchMedia;
    window.matchMedia = ((q: string) => ({ matches: q.includes("reduce"), media: q, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
    try {
      await mount();
      await emit("learned-words", words("Zig"));
      await advance(5000);
      expect((card()?.querySelector(".lt-timer > span") as HTMLElement).style.width).toBe("100%");
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
      await act(flush);
      expect(card()).toBeNull();
      expect([shows(), hides()]).toEqual([[{ height: 124, animate: false }], [false]]);
    } finally {
      window.matchMedia = original;
    }
  });
});

describe("accessibility", () => {
  it.each([
    ["learned card", "learned-words", words("Kubernetes", "PostgreSQL", "Zig", "Rust")],
    ["undo-rewrite card", "undo-rewrite-missed", { reason: "nothing", keys: ["Control", "Z"] }],
    ["quiet strip", "word-learned", words("Zig")],
  ])("the %s: axe finds no violation", async (_, event, payload) => {
    document.title = "voxquill";
    document.documentElement.lang = "en";
    await mount();
    await emit(event, payload);
    vi.useRealTimers();
    let results: axe.AxeResults | undefined;
    // A panel's card titles are level-4 headings under no page title: the one rule about a page's first
    // heading does not apply to it.
    await act(async () => {
      results = await axe.run(document, { resultTypes: ["violations"], rules: { "page-has-heading-one": { enabled: false } } });
    });
    expect((results?.violations ?? []).map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)).toEqual([]);
  });
});

import { act, fireEvent, render, screen } from "@testing-library/react";
import axe from "axe-core";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stopLanguage } from "../src/i18n";
import { deriveLook, INITIAL, reduce, type DictationEvent } from "../src/views/overlay/model";
import { OverlayView } from "../src/views/overlay/OverlayView";
import { deliver, advanceTimers } from "./support/acts";
import { FakeBackend, flush } from "./support/fakeBackend";
import { FakeLayout } from "./support/layout";

// The content row's size as the web view would lay it out; the pill takes the size the view gives it.
let content = { width: 400, height: 50 };
let backend: FakeBackend;
let layout: FakeLayout;

function pillSize(el: HTMLElement) {
  if (el.classList.contains("mi-drop")) return { width: 26, height: 26 };
  const w = parseFloat(el.style.width);
  const h = parseFloat(el.style.height);
  return { width: Number.isFinite(w) ? w : content.width, height: Number.isFinite(h) ? h : content.height };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "requestAnimationFrame", "cancelAnimationFrame"] });
  content = { width: 400, height: 50 };
  layout = new FakeLayout();
  layout.on("mi-content", () => content).on("mi-dk", (el) => {
    const s = pillSize(el);
    return { x: (640 - s.width) / 2, y: 200 - 16 - s.height, ...s };
  });
  layout.install();
  backend = new FakeBackend("overlay");
  backend.answer("get_status", "idle");
  backend.answer("get_settings", {
    general: { appearance: "light" },
    shortcuts: { hold: { keys: ["Control"] }, toggle: { keys: ["Control", "Space"] } },
  });
});

afterEach(() => {
  backend.uninstall();
  stopLanguage();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function mount() {
  const view = render(<OverlayView />);
  await act(flush);
  return view;
}

const emit = (event: string, payload: unknown) => deliver(backend, `voxquill://${event}`, payload);

const advance = advanceTimers;

async function resized() {
  await act(async () => {
    layout.resized();
    await flush();
  });
}

const pill = () => document.querySelector(".mi-dk") as HTMLElement | null;
const rects = () => backend.callsOf("report_overlay_dock").map((c) => c.args.rect);

// Listening with the microphone ready and the window size answered.
async function listening() {
  await emit("status", "listening");
  await emit("mic-ready", true);
  await advance(200);
}

describe("the pill's life", () => {
  it("a dictation shows the listening pill, fades into the stage ring, and leaves with a null rectangle last", async () => {
    const view = await mount();
    await listening();
    expect(pill()?.className).toContain("mi-slide");
    expect(pill()?.style.width).toBe("400px");
    expect(screen.getByText("Just speak")).toBeTruthy();
    await emit("transcript-partial", "hello world");
    expect(document.querySelector(".mi-tx")?.textContent).toBe("hello world");

    await emit("status", "processing");
    expect(pill()?.className).toContain("mi-fade");
    expect(pill()?.className).not.toContain("mi-proc");
    await advance(40);
    expect(pill()?.className).toContain("mi-proc");
    await emit("stage", "polishing");
    const ring = screen.getByRole("img", { name: "Polishing" });
    const lit = [...ring.querySelectorAll("path")].map((p) => p.getAttribute("opacity"));
    expect(lit).toEqual(["1", "1", "0.18"]);

    await emit("status", "idle");
    expect(pill()?.className).toContain("mi-exit");
    await advance(180);
    expect(pill()).toBeNull();
    const sent = rects();
    expect(sent.at(-1)).toBeNull();
    expect(sent.slice(0, -1).every((r) => r !== null)).toBe(true);
    expect(sent).toContainEqual({ x: 120, y: 134, width: 400, height: 50, radius: expect.any(Number) });
    view.unmount();
    expect(rects().length).toBe(sent.length);
  });

  it("a narrow pill goes to the stage ring without the fade", async () => {
    content = { width: 120, height: 48 };
    await mount();
    await emit("preview-role", "none");
    await listening();
    expect(pill()?.className).toContain("mi-compact");
    await emit("status", "processing");
    expect(pill()?.className).toContain("mi-proc");
    expect(pill()?.className).not.toContain("mi-fade");
  });

  it.each([
    ["a known code", "noMicrophone", "No microphone found. Choose an input in Settings › Sound.", false],
    ["an unknown code", "exploded", "Recording failed. Try again.", false],
    ["no code", null, "Couldn't catch that. Please try again.", true],
  ])("a failure with %s shows its text and Close resets", async (_, code, text, compact) => {
    await mount();
    await listening();
    await emit("overlay-error", code);
    await emit("status", "failed");
    expect(document.querySelector(".mi-tx")?.textContent).toBe(text);
    expect(pill()?.classList.contains("mi-compact")).toBe(compact);
    expect(document.querySelector(".mi-dot.bang")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(backend.callsOf("force_reset")).toHaveLength(1);
    expect(screen.getAllByRole("status")[0]?.textContent).toBe(compact ? "Failed" : `Failed. ${text}`);
  });

  it("the esc button is disabled while pasting and cancels in the other stages", async () => {
    content = { width: 120, height: 48 };
    await mount();
    await emit("preview-role", "none");
    await listening();
    await emit("status", "processing");
    for (const [stage, disabled] of [
      ["transcribing", false],
      ["polishing", false],
      ["pasting", true],
    ] as const) {
      await emit("stage", stage);
      expect((screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled, stage).toBe(disabled);
    }
  });

  it("a warm-up while processing is ignored; one while idle starts listening", async () => {
    await mount();
    await emit("status", "processing");
    await emit("overlay-warmup", true);
    expect(document.querySelector(".mi-dot.dots, .mi-dot.proc")).not.toBeNull();
    await emit("status", "idle");
    await advance(200);
    await emit("overlay-warmup", true);
    expect(pill()?.className).toContain("mi-drop");
    expect(pill()?.className).toContain("mi-pre");
    await emit("overlay-warmup", false);
    await advance(200);
    expect(pill()).toBeNull();
  });

  it("markup in a transcript shows as text", async () => {
    await mount();
    await listening();
    await emit("transcript-partial", '<img src=x onerror="alert(1)"> <b>hi</b>');
    expect(document.querySelector(".mi-tx img, .mi-tx b")).toBeNull();
    expect(document.querySelector(".mi-tx")?.textContent).toBe('<img src=x onerror="alert(1)"> <b>hi</b>');
  });
});

describe("partial transcripts", () => {
  const run = (events: DictationEvent[]) => events.reduce(reduce, INITIAL);
  const parts = (s: ReturnType<typeof run>) => [s.dry, s.set, s.wet];
  it.each([
    ["same: the agreed prefix is dry", "same", "listening", ["I think so", "I think so too"], ["I think so", "", " too"]],
    ["same: the settled count never goes down", "same", "listening", ["I think so", "I think so too", "I think"], ["I think", "", ""]],
    ["same: a changed word after the shared letters", "same", "listening", ["I think so", "I drink"], ["I", "", " drink"]],
    ["substitute: nothing settled, the shared part set", "substitute", "listening", ["I think so", "I think so too"], ["", "I think so", " too"]],
    ["substitute: leading punctuation is dry", "substitute", "listening", ["", "¿qué tal"], ["¿", "", "qué tal"]],
    ["after the recording stopped everything is dry", "same", "processing", ["I think", "I think so"], ["I think so", "", ""]],
  ])("%s", (_, role, status, texts, want) => {
    const s = run([
      { kind: "status", status: "listening" },
      { kind: "previewRole", role },
      ...(status === "listening" ? [] : [{ kind: "status", status } as DictationEvent]),
      ...texts.map((text): DictationEvent => ({ kind: "partial", text })),
    ]);
    expect(parts(s)).toEqual(want);
  });

  it("a new dictation reads partials with the same role again, while the layout keeps its role", () => {
    const s = run([
      { kind: "previewRole", role: "substitute" },
      { kind: "status", status: "listening" },
      { kind: "partial", text: "one two" },
      { kind: "partial", text: "one three" },
    ]);
    expect([s.previewRole, s.partialRole, s.dry, s.wet]).toEqual(["substitute", "same", "one t", "hree"]);
  });

  it("the derived look remembers a wide pill while the processing look is off", () => {
    const memory = { lastActiveStatus: "listening", lastActiveLatched: false, wide: false };
    const listen = { ...INITIAL, status: "listening" };
    deriveLook({ d: listen, hint: null, boxWidth: 400, boxHeight: 50, processingFaded: false, memory });
    const look = deriveLook({ d: { ...listen, status: "processing" }, hint: null, boxWidth: 80, boxHeight: 40, processingFaded: false, memory });
    expect([look.fadePhase, look.shownStatus]).toEqual([true, "listening"]);
  });
});

describe("the correction review", () => {
  // "naïve café" is 12 bytes: ï and é take two each. 😀 takes four bytes and two string positions.
  const review = {
    nonce: 7,
    text: "naïve café 😀 ok",
    suspects: [
      { start: 7, end: 12, observed: "café", candidate: "cafe" },
      { start: 0, end: 3, observed: "na", candidate: "NA" }, // ends inside the ï
      { start: 13, end: 17, observed: "😀", candidate: ":)" },
      { start: 14, end: 20, observed: "bad", candidate: "x" }, // starts inside the emoji
    ],
  };

  async function withReview() {
    await mount();
    await listening();
    await emit("status", "processing");
    await emit("correction-review", review);
  }

  it("suspects become buttons; one inside a character stays plain", async () => {
    await withReview();
    const fixes = [...document.querySelectorAll(".mi-fix")].map((b) => b.textContent);
    expect(fixes).toEqual(["café", "😀"]);
    expect(document.querySelector(".mi-tx")?.textContent).toBe(review.text);
    expect(pill()?.className).not.toContain("mi-proc");
    expect(document.querySelector(".mi-badge")).not.toBeNull();
  });

  it.each([
    ["an empty field resolves with the candidate", "", "not-error", "cafe"],
    ["a typed replacement is sent", "caffè", "app", "caffè"],
  ])("%s, the offsets as received", async (_, typed, action, replacement) => {
    await withReview();
    fireEvent.click(screen.getByRole("button", { name: "café" }));
    await act(flush);
    const field = document.querySelector(".mi-in") as HTMLInputElement;
    expect(field.value).toBe("cafe");
    // The open board: the claimed suspect marked, the one-time actions beside the field, the remembering
    // ones in the row under it.
    expect(pill()?.className).toContain("mi-open");
    expect(document.querySelector(".mi-fix.on")?.textContent).toBe("café");
    const texts = (sel: string) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
    expect(texts(".mi-row > .mi-act")).toEqual(["Use once", "Not an error"]);
    expect(texts(".mi-acts > .mi-act")).toEqual(["Remember for this app", "Remember for all apps"]);
    expect(field.parentElement?.className).toBe("mi-row");
    fireEvent.change(field, { target: { value: typed } });
    const label = { "not-error": "Not an error", app: "Remember for this app" }[action] as string;
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(backend.callsOf("claim_correction_review").map((c) => c.args)).toEqual([{ nonce: 7 }]);
    expect(backend.callsOf("resolve_correction_review").map((c) => c.args)).toEqual([
      { resolution: { nonce: 7, action, start: 7, end: 12, replacement } },
    ]);
    expect(document.querySelector(".mi-fix, .mi-board")).toBeNull();
  });

  it("Enter in the field uses the replacement once", async () => {
    await withReview();
    fireEvent.click(screen.getByRole("button", { name: "😀" }));
    await act(flush);
    fireEvent.keyDown(document.querySelector(".mi-in") as HTMLInputElement, { key: "Enter" });
    expect(backend.callsOf("resolve_correction_review")[0]?.args).toEqual({
      resolution: { nonce: 7, action: "once", start: 13, end: 17, replacement: ":)" },
    });
  });

  it("a refused claim leaves the card without a board", async () => {
    backend.fail("claim_correction_review", "no review is waiting");
    await withReview();
    fireEvent.click(screen.getByRole("button", { name: "café" }));
    await act(flush);
    expect(document.querySelector(".mi-board")).toBeNull();
    expect(document.querySelectorAll(".mi-fix")).toHaveLength(2);
  });

  it("a failed resolve still closes the card", async () => {
    backend.fail("resolve_correction_review", "gone");
    await withReview();
    fireEvent.click(screen.getByRole("button", { name: "café" }));
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Use once" }));
    await act(flush);
    expect(document.querySelector(".mi-board, .mi-fix")).toBeNull();
  });
});

describe("hints and the strip", () => {
  it("too-short while idle is a compact pill teaching the keys from the settings, gone after 2 s", async () => {
    await mount();
    await emit("overlay-hint", "too-short");
    expect(pill()?.className).toContain("mi-compact");
    expect(document.querySelector(".mi-dot.hint")).not.toBeNull();
    expect(screen.getAllByText("Hold ⌃ to speak, or press ⌃Space to lock").length).toBeGreaterThan(0);
    await advance(1500);
    await emit("overlay-hint", "too-short");
    await advance(1900);
    expect(pill()).not.toBeNull();
    await advance(100);
    await advance(180);
    expect(pill()).toBeNull();
  });

  it.each([
    ["fn", false],
    ["Right Ctrl", true],
  ])("the hint's key %j gets a cap as wide as its name: %s", async (compact, long) => {
    backend.uninstall();
    backend = new FakeBackend("overlay", { version: "1", fnKey: { compact, long: compact } });
    await mount();
    await emit("overlay-hint", "too-short");
    const dot = document.querySelector(".mi-dot.hint");
    expect(dot?.textContent).toBe(compact);
    expect(dot?.classList.contains("long")).toBe(long);
  });

  it("busy during a dictation shows only the strip, which keeps its text while it fades", async () => {
    await mount();
    await listening();
    await emit("overlay-hint", "busy");
    const strip = document.querySelector(".mi-strip") as HTMLElement;
    expect(strip.textContent).toBe("Still finishing the last one — try again in a moment");
    expect(strip.classList.contains("on")).toBe(true);
    expect(document.querySelector(".mi-hint")).toBeNull();
    await advance(2000);
    expect(strip.classList.contains("on")).toBe(false);
    expect(strip.textContent).toBe("Still finishing the last one — try again in a moment");
  });

  it("the strip's rectangle goes with the pill's while it shows, for a desktop that draws only these", async () => {
    layout.on("mi-strip", () => ({ x: 200, y: 100, width: 240, height: 28 }));
    const strips = () => backend.callsOf("report_overlay_dock").map((c) => c.args.strip ?? null);
    await mount();
    await listening();
    expect(strips().at(-1)).toBeNull();
    await emit("overlay-hint", "busy");
    expect(strips().at(-1)).toMatchObject({ x: 200, y: 100, width: 240, height: 28 });
    expect(rects().at(-1)).not.toBeNull();
    await advance(3000);
    expect(document.querySelector(".mi-strip")?.classList.contains("on")).toBe(false);
    expect(strips().at(-1)).toBeNull();
    expect(rects().at(-1)).not.toBeNull();
  });

  it("the latch hint hides during the processing pill; a rewrite outcome shows", async () => {
    content = { width: 120, height: 48 };
    await mount();
    await emit("preview-role", "none");
    await listening();
    await emit("input-latched", true);
    const strip = () => document.querySelector(".mi-strip") as HTMLElement;
    expect([strip().textContent, strip().classList.contains("on")]).toEqual(["Press again to paste · ↵ to send", true]);
    await emit("status", "processing");
    expect(strip().classList.contains("on")).toBe(false);
    await emit("rewrite-outcome", { level: "full", model: "m", outcome: "model-failed" });
    expect([strip().textContent, strip().classList.contains("on"), strip().classList.contains("hard")]).toEqual([
      "Rewrite failed — inserted the transcript",
      true,
      true,
    ]);
    await emit("rewrite-outcome", { level: "full", model: "m", outcome: "something-else" });
    expect(strip().classList.contains("on")).toBe(false);
  });
});

describe("sizes and rectangles", () => {
  it("one resize per appearance; a late reply of an earlier set-up is dropped", async () => {
    backend.delay("resize_overlay");
    await mount();
    await emit("status", "listening");
    await emit("mic-ready", true);
    expect(pill()?.style.width).toBe("400px");
    // The reply to the request sent before the microphone was ready would shrink the pill back to the drop.
    await act(async () => {
      backend.settle("resize_overlay").resolve(null);
      await flush();
    });
    expect(pill()?.style.width).toBe("400px");
    expect(pill()?.className).not.toContain("mi-drop");
    content = { width: 400, height: 76 };
    await resized();
    await emit("status", "processing");
    expect(backend.callsOf("resize_overlay")).toHaveLength(1);
    await emit("status", "idle");
    await advance(180);
    await emit("status", "listening");
    expect(backend.callsOf("resize_overlay").map((c) => c.args)).toEqual([
      { width: 640, height: 200 },
      { width: 640, height: 200 },
    ]);
  });

  it("a refused resize still sizes the pill", async () => {
    backend.fail("resize_overlay", "command `resize_overlay` is not available in this version");
    await mount();
    // The microphone was ready before the pill appeared: its first measurement is the one that asks.
    await emit("mic-ready", true);
    await emit("status", "listening");
    expect(pill()?.style.width).toBe("400px");
    expect(pill()?.className).not.toContain("mi-pre");
  });

  it("growth applies at once, a shrink after 260 ms", async () => {
    await mount();
    await listening();
    await emit("status", "processing");
    await emit("correction-review", { nonce: 1, text: "a b", suspects: [] });
    content = { width: 400, height: 98 };
    await resized();
    expect(pill()?.style.height).toBe("98px");
    content = { width: 400, height: 50 };
    await resized();
    await advance(259);
    expect(pill()?.style.height).toBe("98px");
    await advance(1);
    expect(pill()?.style.height).toBe("50px");
    expect(pill()?.className).not.toContain("mi-multi");
  });

  it("the rectangle is sent when it changes and again after a hit refresh", async () => {
    await mount();
    await listening();
    const before = rects().length;
    await resized();
    await emit("amplitude", 0.5);
    await advance(100);
    expect(rects().length).toBe(before);
    await emit("overlay-hit-refresh", null);
    expect(rects().length).toBe(before + 1);
    expect(rects().at(-1)).toEqual(rects().at(-2));
    content = { width: 400, height: 76 };
    await resized();
    expect(rects().at(-1)).toMatchObject({ height: 76, y: 108 });
  });

  it("while an animation on the pill runs, the rectangle is measured on every frame until it ends", async () => {
    let running = false;
    const proto = HTMLElement.prototype as unknown as { getAnimations?: () => Animation[] };
    proto.getAnimations = function () {
      return running ? [{ playState: "running", pending: false } as unknown as Animation] : [];
    };
    try {
      // The pill's box as a running transition moves it, with no attribute of the pill changing.
      let frameHeight: number | null = null;
      layout.on("mi-dk", () => (frameHeight === null ? null : { x: 120, y: 184 - frameHeight, width: 400, height: frameHeight }));
      await mount();
      await listening();
      running = true;
      frameHeight = 52;
      await resized();
      const before = rects().length;
      const grow = [54, 56, 58];
      for (const h of grow) {
        frameHeight = h;
        await advance(16);
      }
      expect(rects().slice(before).map((r) => (r as { height: number }).height)).toEqual(grow);
      running = false;
      frameHeight = 60;
      await advance(16);
      const settled = rects().length;
      frameHeight = 62;
      await advance(100);
      expect(rects().length).toBe(settled);
    } finally {
      delete proto.getAnimations;
    }
  });

  it("the hit refresh is heard only while the pill shows", async () => {
    await mount();
    expect(backend.listenerCount("voxquill://overlay-hit-refresh")).toBe(0);
    await listening();
    expect(backend.listenerCount("voxquill://overlay-hit-refresh")).toBe(1);
    await emit("status", "idle");
    await advance(180);
    expect(backend.listenerCount("voxquill://overlay-hit-refresh")).toBe(0);
  });
});

describe("reduced motion", () => {
  it("the pill leaves at once and the bars rest", async () => {
    const original = window.matchMedia;
    window.matchMedia = ((q: string) => ({ matches: q.includes("reduce"), media: q, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
    try {
      await mount();
      await listening();
      await emit("amplitude", 1);
      await advance(200);
      const bars = [...document.querySelectorAll(".mi-bar")].map((b) => (b as HTMLElement).style.height);
      expect(bars).toEqual(["", "", "", ""]);
      await emit("status", "idle");
      await advance(0);
      expect(pill()).toBeNull();
      expect(rects().at(-1)).toBeNull();
    } finally {
      window.matchMedia = original;
    }
  });

  it("with motion the bars follow the level", async () => {
    await mount();
    await listening();
    await emit("amplitude", 1);
    await advance(500);
    const bars = [...document.querySelectorAll(".mi-bar")].map((b) => parseFloat((b as HTMLElement).style.height));
    expect(bars.every((h) => h > 8 && h <= 18)).toBe(true);
  });
});

describe("page and settings", () => {
  it("the page is transparent, the sheet is in place once, and the palette follows the settings", async () => {
    const view = await mount();
    expect(document.documentElement.style.background).toBe("transparent");
    expect(document.querySelectorAll("style#voxquill-dock")).toHaveLength(1);
    const root = view.container.querySelector(".mi-root") as HTMLElement;
    expect(root.style.getPropertyValue("--vq-card")).toBe("#FFFFFF");
    backend.answer("get_settings", { general: { appearance: "dark" }, shortcuts: {} });
    await emit("status", "listening");
    expect(root.style.getPropertyValue("--vq-card")).toBe("#1E1E1D");
    backend.fail("get_settings", "unreadable");
    await emit("provider-mode", "local");
    expect(root.style.getPropertyValue("--vq-card")).toBe("#1E1E1D");
  });

  it("a status event before the first answer is kept", async () => {
    backend.uninstall();
    backend = new FakeBackend("overlay");
    backend.delay("get_status");
    await mount();
    await emit("status", "listening");
    await act(async () => {
      backend.settle("get_status").resolve("idle");
      await flush();
    });
    expect(pill()).not.toBeNull();
  });
});

describe("accessibility", () => {
  it.each(["light", "dark"])("the pill with a review board, %s: axe finds no violation", async (appearance) => {
    backend.answer("get_settings", { general: { appearance }, shortcuts: {} });
    document.title = "voxquill";
    document.documentElement.lang = "en";
    await mount();
    await listening();
    await emit("status", "processing");
    await emit("correction-review", { nonce: 2, text: "naïve café", suspects: [{ start: 7, end: 12, observed: "café", candidate: "cafe" }] });
    fireEvent.click(screen.getByRole("button", { name: "café" }));
    await act(flush);
    expect(document.querySelector(".mi-board")).not.toBeNull();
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

import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { diffSpans, practiceState, type PracticeFacts } from "../src/views/main/onboarding/model";
import { type FakeBackend, flush } from "./support/fakeBackend";
import { advance, click, emit, firstRunBackend, onboardingCases, goTo, GRANTED, mountOnboarding, settle, specs } from "./support/onboarding";

let backend: FakeBackend;
// Cases that walk the real frame through several steps get room for a crowded machine.

onboardingCases(() => backend);

describe("practice state", () => {
  const base: PracticeFacts = {
    focusPermissions: { ...GRANTED },
    result: false,
    field: "",
    failed: false,
    status: "idle",
    modelReady: true,
    held: false,
    helpAsked: false,
    pressSeen: false,
    liveFor: 0,
    downloadsComplete: true,
    percentage: 100,
  };
  const noTap = { ...GRANTED, eventTapActive: false };
  // Each case also holds what a later rule needs, so it shows the rule wins over those below it.
  const cases: Array<[string, Partial<PracticeFacts>, string]> = [
    ["no focus", { focusPermissions: null, result: true, field: "hi" }, "checking"],
    ["no Accessibility", { focusPermissions: { ...GRANTED, accessibility: false }, result: true, field: "hi" }, "permission"],
    ["a result with text in the field", { result: true, field: " hi ", failed: true }, "success"],
    ["a result but an empty field", { result: true, field: "  ", failed: true }, "failed"],
    ["status failed", { status: "failed" }, "failed"],
    ["processing", { status: "processing", held: true }, "processing"],
    ["stopping", { status: "stopping" }, "processing"],
    ["listening without the model", { status: "listening", modelReady: false }, "holding"],
    ["held", { held: true, helpAsked: true }, "holding"],
    ["live 8 s without a press", { liveFor: 8000 }, "blocked"],
    ["help asked after a press", { helpAsked: true, pressSeen: true }, "blocked"],
    ["a press seen", { pressSeen: true, liveFor: 8000 }, "ready"],
    ["live, nothing yet", {}, "waiting"],
    ["no event tap", { focusPermissions: noTap, liveFor: 8000 }, "listener"],
    ["downloads complete, model not loaded", { modelReady: false, percentage: 40 }, "loading"],
    ["at 100 % before the check", { modelReady: false, downloadsComplete: false, percentage: 100 }, "loading"],
    ["downloading", { modelReady: false, downloadsComplete: false, percentage: 99, held: true }, "downloading"],
  ];
  it.each(cases)("%s → %s", (_name, facts, state) => {
    expect(practiceState({ ...base, ...facts })).toBe(state);
  });
});

describe("read comparison", () => {
  it("a filler and a number word against the capitalised next word and the digit with its full stop", () => {
    const { raw, polished } = diffSpans("um so the review moves to four", "So the review moves to 4.");
    expect(raw).toEqual([
      { text: "um so", changed: true },
      { text: " the review moves to ", changed: false },
      { text: "four", changed: true },
    ]);
    expect(polished).toEqual([
      { text: "So", changed: true },
      { text: " the review moves to ", changed: false },
      { text: "4.", changed: true },
    ]);
  });

  it.each([
    ["punctuation only counts as unchanged", "hello world", "hello, world", [{ text: "hello world", changed: false }], [{ text: "hello, world", changed: false }]],
    ["words with apostrophes and hyphens are one token", "it's well-known", "it’s well-known", [{ text: "it's", changed: true }, { text: " well-known", changed: false }], [{ text: "it’s", changed: true }, { text: " well-known", changed: false }]],
    ["Chinese characters compare one by one", "三点开会", "四点开会", [{ text: "三", changed: true }, { text: "点开会", changed: false }], [{ text: "四", changed: true }, { text: "点开会", changed: false }]],
  ])("%s", (_name, a, b, rawSpans, polishedSpans) => {
    const d = diffSpans(a, b);
    expect(d.raw).toEqual(rawSpans);
    expect(d.polished).toEqual(polishedSpans);
  });

  it("too many tokens shades nothing", () => {
    const long = "a ".repeat(800);
    const d = diffSpans(long, `${long}b`);
    expect(d.polished).toEqual([{ text: `${long}b`, changed: false }]);
  });
});

async function practice(step: "Say something" | "Read a paragraph" = "Say something") {
  backend = firstRunBackend({ permissions: GRANTED, modelsReady: true });
  backend.answer("get_system_specs", specs({ recommendedSttChain: ["nemotron"] }));
  await mountOnboarding();
  await goTo(step);
}

const statusText = () => document.querySelector(".vq-try-status")?.textContent ?? "";
const key = () => document.querySelector(".vq-try-key") as HTMLElement;

describe("say something", { timeout: 30_000 }, () => {
  it("waits for a press; without focus it is checking again", async () => {
    await practice();
    expect(backend.callsOf("unlock_dictation")).toHaveLength(1);
    expect(statusText()).toBe("Press Right Ctrl to test the shortcut");
    fireEvent.blur(window);
    await settle();
    expect(statusText()).toBe("Checking shortcut availability…");
    fireEvent.focus(window);
    await settle();
    expect(statusText()).toBe("Press Right Ctrl to test the shortcut");
  });

  it("8 s without a press is blocked with the help box; a later press makes the key ready", async () => {
    await practice();
    await advance(7999);
    expect(document.querySelector(".vq-try-help")).toBeNull();
    await advance(1);
    expect(statusText()).toBe("No Right Ctrl press in 8 seconds");
    expect(screen.getByText("Right Ctrl may be used by the system or another app")).toBeTruthy();
    expect(screen.getByText("Settings → Keyboard → make sure no system shortcut uses Right Ctrl. Or choose another shortcut.")).toBeTruthy();
    await click("Open Keyboard Settings");
    expect(within(document.querySelector(".vq-try-help") as HTMLElement).getByText("Unable to open Keyboard settings.")).toBeTruthy();
    await emit(backend, "voxquill://hold-key-pressed", true);
    expect(key().getAttribute("data-state")).toBe("holding");
    await emit(backend, "voxquill://hold-key", false);
    expect(statusText()).toBe("Key is live · hold to speak, release to finish");
    expect(document.querySelector(".vq-try-help")).toBeNull();
  });

  it("“No response? See why” shows the help box with “Check the … shortcut”", async () => {
    await practice();
    await click("No response? See why");
    expect(statusText()).toBe("Check the Right Ctrl shortcut");
    expect(document.querySelector(".vq-try-help")).not.toBeNull();
  });

  it("the on-screen key released before start_listening answers still stops once started", async () => {
    await practice();
    backend.delay("start_listening");
    fireEvent.pointerDown(key(), { button: 0, pointerId: 1 });
    await settle();
    expect(backend.callsOf("start_listening")).toHaveLength(1);
    fireEvent.pointerUp(key(), { button: 0, pointerId: 1 });
    await settle();
    expect(backend.callsOf("stop_listening_with_app")).toHaveLength(0);
    backend.settle("start_listening").resolve(null);
    await settle();
    expect(backend.callsOf("stop_listening_with_app")).toHaveLength(1);
  });

  it("a failed start says so and sends no stop", async () => {
    await practice();
    backend.fail("start_listening", "Recording failed. Try again.");
    fireEvent.pointerDown(key(), { button: 0, pointerId: 1 });
    await settle();
    expect(statusText()).toBe("That one did not make it.");
    expect(screen.getByText("Unable to start recording. Try again.")).toBeTruthy();
    fireEvent.pointerUp(key(), { button: 0, pointerId: 1 });
    await settle();
    expect(backend.callsOf("stop_listening_with_app")).toHaveLength(0);
  });

  it.each([
    { name: "nothing pasted: failed 1200 ms after idle", paste: "", state: "failed" },
    { name: "the paste lands and its entry arrives: it worked", paste: "the weather is nice today", state: "success" },
  ])("$name", async ({ paste, state }) => {
    await practice();
    await emit(backend, "voxquill://status", "listening");
    expect(key().getAttribute("data-state")).toBe("holding");
    await emit(backend, "voxquill://status", "processing");
    if (paste) {
      fireEvent.change(screen.getByRole("textbox", { name: "Try it" }), { target: { value: paste } });
      await emit(backend, "voxquill://activity", { text: ` ${paste} ` });
    }
    await emit(backend, "voxquill://status", "idle");
    await advance(1199);
    expect(key().getAttribute("data-state")).toBe(paste ? "success" : "waiting");
    await advance(1);
    expect(key().getAttribute("data-state")).toBe(state);
    if (state === "success") {
      await click("Continue");
      await goTo("Done");
      expect(screen.getByText("Your first sentence · just now")).toBeTruthy();
      expect(screen.getByText(paste)).toBeTruthy();
    } else {
      expect(screen.getByText("Hold the key and say it again.")).toBeTruthy();
      await click("Try again");
      expect(key().getAttribute("data-state")).toBe("waiting");
    }
  });

  it("a hold that starts as the empty result's 1200 ms run out is not called failed", async () => {
    await practice();
    await emit(backend, "voxquill://status", "listening");
    await emit(backend, "voxquill://status", "idle");
    await advance(1199);
    // The next hold's status arrives in the same moment as the timer: the timer runs before the view has
    // drawn the new status.
    await act(async () => {
      backend.emit("voxquill://status", "listening");
      vi.advanceTimersByTime(1);
      await flush();
    });
    await settle();
    expect(key().getAttribute("data-state")).toBe("holding");
  });

  it("a hold-key press before the key is live is not counted", async () => {
    backend = firstRunBackend({ permissions: { ...GRANTED, eventTapActive: false }, modelsReady: true });
    backend.answer("get_system_specs", specs({ recommendedSttChain: ["nemotron"] }));
    await mountOnboarding();
    await goTo("Say something");
    expect(statusText()).toBe("Can't listen for keys yet. Restart VoxQuill if this persists.");
    await emit(backend, "voxquill://hold-key-pressed", true);
    backend.answer("permissions_status", GRANTED);
    await advance(1200);
    expect(statusText()).toBe("Press Right Ctrl to test the shortcut");
  });
});

describe("read a paragraph", { timeout: 30_000 }, () => {
  async function readResult() {
    await practice("Read a paragraph");
    expect(screen.getByText("Maren Okafor")).toBeTruthy();
    await emit(backend, "voxquill://status", "listening");
    fireEvent.change(screen.getByRole("textbox", { name: "Polished" }), { target: { value: "So Voxquill moves to 4." } });
    await emit(backend, "voxquill://activity", { text: "So Voxquill moves to 4.", rawText: "um so voxquill moves to four" });
    await emit(backend, "voxquill://status", "idle");
  }

  it("shows the raw and polished texts with their changed spans and the glossary checks", async () => {
    await readResult();
    const shaded = (box: string) => [...document.querySelectorAll(`${box} mark`)].map((m) => m.textContent);
    expect(shaded(".vq-ob-raw")).toEqual(["um so", "voxquill", "four"]);
    expect(shaded(".vq-ob-shade")).toEqual(["So", "Voxquill", "4."]);
    expect(screen.getByText(/Differences are shaded\./)).toBeTruthy();
    const row = (term: string) => screen.getByRole("checkbox", { name: `Add ${term} to glossary` }).parentElement as HTMLElement;
    expect(within(row("Voxquill")).getByText("Right in both")).toBeTruthy();
    expect(within(row("Slack")).getByText("Missed in both")).toBeTruthy();
  });

  it.each([
    { name: "the default ticks", toggle: [] as string[], sent: ["Voxquill", "Slack", "Terminal"] },
    { name: "the sample name ticked, Slack unticked", toggle: ["Slack", "Maren Okafor"], sent: ["Maren Okafor", "Voxquill", "Terminal"] },
    { name: "none ticked", toggle: ["Voxquill", "Slack", "Terminal"], sent: null },
  ])("continuing sends the ticked words in the sample's order: $name", async ({ toggle, sent }) => {
    await readResult();
    for (const term of toggle) {
      const box = screen.getByRole("checkbox", { name: `Add ${term} to glossary` });
      if (term === "Slack") fireEvent.keyDown(box, { key: " " });
      else fireEvent.click(box);
      await settle(1);
    }
    await click("Continue");
    expect(backend.callsOf("glossary_add_terms").map((c) => c.args.terms)).toEqual(sent ? [sent] : []);
    expect(document.querySelector(".vq-onboarding-stepname")?.textContent).toContain("Done");
  });

  it("a history entry without rawText compares the text with itself", async () => {
    await practice("Read a paragraph");
    await emit(backend, "voxquill://status", "listening");
    fireEvent.change(screen.getByRole("textbox", { name: "Polished" }), { target: { value: "Hello there." } });
    await emit(backend, "voxquill://activity", { text: "Hello there." });
    expect(screen.getByText(/Polish had nothing to change this time\./)).toBeTruthy();
    expect(document.querySelectorAll(".vq-ob-raw mark")).toHaveLength(0);
  });
});

describe("shortcuts step", { timeout: 30_000 }, () => {
  it("the note confirms the hold key for 300 ms after its release, and Restore defaults saves hold and hands-free", async () => {
    backend = firstRunBackend();
    backend.answer("get_system_specs", specs());
    await mountOnboarding();
    await goTo("Shortcuts");
    const note = () => document.querySelector(".vq-ob-note")?.textContent;
    expect(note()).toBe("Click a key to change it · press your hold key to test it");
    expect((screen.getByRole("button", { name: "Restore defaults" }) as HTMLButtonElement).disabled).toBe(true);
    await emit(backend, "voxquill://hold-key", true);
    expect(note()).toBe("✓ Got Right Ctrl: Voxquill received the key");
    expect(document.querySelectorAll(".vq-ob-cap.is-lit").length).toBe(2); // Fn in both combinations
    await emit(backend, "voxquill://hold-key", false);
    await advance(299);
    expect(note()).toBe("✓ Got Right Ctrl: Voxquill received the key");
    await advance(1);
    expect(note()).toBe("Click a key to change it · press your hold key to test it");
    await click("Clear Hands-free Keyboard binding");
    const saved = () => backend.callsOf("save_settings").at(-1)?.args.settings as { shortcuts: { toggle: { keys: unknown } } };
    expect(saved().shortcuts.toggle.keys).toBeNull();
    await click("Restore defaults");
    expect(saved().shortcuts.toggle.keys).toEqual(["Fn", "Space"]);
    expect(note()).toBe("✓ Restored to defaults");
    await advance(2000);
    expect(note()).toBe("Click a key to change it · press your hold key to test it");
  });
});

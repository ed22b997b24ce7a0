import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { failureText, formatMb, progressFraction, sizeToMb } from "../src/views/main/onboarding/model";
import type { FakeBackend } from "./support/fakeBackend";
import { advance, click, emit, firstRunBackend, onboardingCases, goTo, GRANTED, mountOnboarding, SETS, settle, specs, stepLine } from "./support/onboarding";

let backend: FakeBackend;
// Cases that walk the real frame through several steps get room for a crowded machine.

onboardingCases(() => backend);

const savedProviders = () => backend.callsOf("save_settings").map((c) => (c.args.settings as { provider: Record<string, unknown> }).provider);
const dots = () => document.querySelectorAll(".vq-onboarding-dot").length;

describe("steps", { timeout: 30_000 }, () => {
  it.each([
    { name: "no sets", sets: [], raw: false, steps: 6 },
    { name: "no sets, raw", sets: [], raw: true, steps: 5 },
    { name: "three sets", sets: SETS, raw: false, steps: 7 },
    { name: "three sets, raw", sets: SETS, raw: true, steps: 6 },
  ])("$name: $steps steps", async ({ sets, raw, steps }) => {
    backend = firstRunBackend({ rewriteLevel: raw ? "raw" : "polish" });
    backend.answer("get_system_specs", specs({ modelSets: sets, recommendedSet: sets.length ? "compact" : null }));
    await mountOnboarding();
    expect(dots()).toBe(steps);
    expect(stepLine()).toBe(`1 / ${steps} · Welcome`);
    await goTo("Done");
    const seen = backend.callsOf("save_settings").length;
    expect(seen).toBeGreaterThan(0);
    expect(document.querySelectorAll('.vq-onboarding-dot[data-state="done"]').length).toBe(steps - 1);
  });

  it("shows nothing of the steps until the specs arrive, and no downloads start", async () => {
    backend = firstRunBackend();
    backend.delay("get_system_specs");
    await mountOnboarding();
    expect((document.querySelector(".vq-onboarding-dots") as HTMLElement).style.visibility).toBe("hidden");
    expect(backend.callsOf("stt_engine_download")).toHaveLength(0);
    backend.settle("get_system_specs").resolve(specs());
    await settle();
    expect((document.querySelector(".vq-onboarding-dots") as HTMLElement).style.visibility).toBe("visible");
  });

  it("a Continue on Welcome before the specs arrive still prepares the recommended set once they are in", async () => {
    backend = firstRunBackend();
    backend.delay("get_system_specs");
    await mountOnboarding();
    await click("Continue");
    backend.settle("get_system_specs").resolve(specs({ modelSets: SETS, recommendedSet: "compact" }));
    await settle();
    expect(stepLine()).toBe("3 / 7 · Two permissions");
    expect(backend.callsOf("stt_engine_download").map((c) => c.args.engine)).toEqual(["nemotron"]);
    expect(backend.callsOf("local_llm_download").map((c) => c.args.variant)).toEqual(["qwen35_08b"]);
    expect(document.querySelector(".vq-ob-model")?.textContent).toContain("Downloading the Compact set");
  });

  it("without model sets the download starts at once and the first step shows its progress", async () => {
    backend = firstRunBackend();
    backend.answer("get_system_specs", specs());
    await mountOnboarding();
    expect(backend.callsOf("stt_engine_download").map((c) => c.args.engine)).toEqual(["sensevoice"]);
    expect(backend.callsOf("local_llm_download").map((c) => c.args.variant)).toEqual(["qwen35_08b"]);
    expect(document.querySelector(".vq-ob-model")?.textContent).toContain("Preparing the on-device model");
    expect(savedProviders().at(-1)).toMatchObject({ mode: "offline", offlineSttEngine: "sensevoice", offlineLlm: "qwen35_08b" });
  });

  it("with every set locked: only the button, the recommended chain and text model", async () => {
    backend = firstRunBackend();
    backend.answer("get_system_specs", specs({ modelSets: SETS.map((s) => ({ ...s, locked: true })), recommendedSet: "balanced" }));
    await mountOnboarding();
    await click("Continue");
    expect(stepLine()).toBe("2 / 7 · Choose models");
    expect(screen.queryByRole("radiogroup")).toBeNull();
    expect(backend.callsOf("stt_engine_download")).toHaveLength(0);
    await click("Download and continue");
    expect(backend.callsOf("stt_engine_download").map((c) => c.args.engine)).toEqual(["sensevoice"]);
    expect(savedProviders().at(-1)).toMatchObject({ mode: "offline", offlineSttEngine: "sensevoice", offlineLlm: "qwen35_08b" });
  });

  it("a locked set cannot be picked by click, and the arrows skip it and wrap", async () => {
    backend = firstRunBackend();
    backend.answer("get_system_specs", specs({ modelSets: SETS, recommendedSet: "balanced" }));
    await mountOnboarding();
    await click("Continue");
    const checked = () => document.querySelector('.vq-model-set[aria-checked="true"]')?.getAttribute("data-set");
    const set = (id: string) => document.querySelector(`.vq-model-set[data-set="${id}"]`) as HTMLElement;
    expect(checked()).toBe("balanced");
    fireEvent.click(set("best"));
    await settle();
    expect(checked()).toBe("balanced");
    const cases: Array<[string, string]> = [
      ["ArrowDown", "compact"], // past the locked last one, around to the first
      ["ArrowRight", "balanced"],
      ["ArrowUp", "compact"],
      ["ArrowLeft", "balanced"], // backwards around, skipping the locked one
    ];
    for (const [key, expected] of cases) {
      fireEvent.keyDown(set(checked() as string), { key });
      await settle();
      expect(checked(), key).toBe(expected);
      expect(document.activeElement).toBe(set(expected));
    }
    expect(savedProviders().at(-1)).toMatchObject({ offlineSttEngine: "qwen3asr", offlineLlm: "qwen35_2b" });
    expect(screen.getByText("About 2.1 GB to download. You can finish the next steps while it downloads.")).toBeTruthy();
  });
});

describe("preparation", { timeout: 30_000 }, () => {
  it("an engine that fails to load gives way to the next, and the text model is asked for again when another one is loaded", async () => {
    backend = firstRunBackend();
    backend.answer("get_system_specs", specs());
    backend.answerWith("stt_engine_check", (a) => ({ state: a.engine === "sensevoice" ? "downloaded" : "notInstalled" }));
    backend.fail("stt_engine_load", "no recognizer");
    backend.answer("local_llm_installed_variants", ["qwen35_08b"]);
    await mountOnboarding();
    await settle();
    expect(backend.callsOf("stt_engine_load").map((c) => c.args.engine)).toContain("sensevoice");
    expect(backend.callsOf("stt_engine_download").map((c) => c.args.engine)).toEqual(["qwen3asr"]);
    expect(screen.queryByText(/the model could not be loaded/)).toBeNull();
    const loads = () => backend.callsOf("local_llm_load").map((c) => c.args.variant);
    expect(loads().length).toBeGreaterThan(0);
    const before = loads().length;
    backend.answer("local_llm_status", { state: "ready" });
    backend.answer("local_llm_loaded_variant", "qwen3_06b");
    await emit(backend, "voxquill://local-llm-state", { state: "ready" });
    expect(loads().length).toBe(before + 1);
    // The same outcome again is not acted on twice.
    await emit(backend, "voxquill://local-llm-state", { state: "ready" });
    expect(loads().length).toBe(before + 1);
  });

  it("a failed download shows its text in the footer, and Retry asks again", async () => {
    backend = firstRunBackend();
    backend.answer("get_system_specs", specs({ recommendedLlm: null, recommendedSttChain: ["nemotron"] }));
    backend.fail("stt_engine_download", { kind: "server" });
    await mountOnboarding();
    expect(screen.getByText(/Download failed: the server could not provide the model/)).toBeTruthy();
    backend.answer("stt_engine_download", null);
    await click("Retry");
    expect(backend.callsOf("stt_engine_download")).toHaveLength(2);
    expect(screen.queryByText(/Download failed/)).toBeNull();
  });

  it("progress: the engine's and the text model's fractions averaged into the footer's percentage", async () => {
    backend = firstRunBackend();
    backend.answer("get_system_specs", specs());
    backend.delay("stt_engine_download").delay("local_llm_download");
    await mountOnboarding();
    const pct = () => document.querySelector(".vq-ob-pct")?.textContent;
    expect(pct()).toBe("0%");
    await emit(backend, "voxquill://stt-engine-download-progress", { engine: "sensevoice", downloaded: 50, total: 100, phase: "download", done: false });
    expect(pct()).toBe("25%");
    await emit(backend, "voxquill://stt-engine-download-progress", { engine: "qwen3asr", downloaded: 100, total: 100, phase: "download", done: false });
    expect(pct()).toBe("25%");
    await emit(backend, "voxquill://local-llm-download-progress", { variant: "qwen35_08b", downloaded: 3, total: 0, done: false });
    expect(pct()).toBe("25%");
    await emit(backend, "voxquill://stt-engine-download-progress", { engine: "sensevoice", downloaded: 10, total: 100, phase: "extract", done: false });
    await emit(backend, "voxquill://local-llm-download-progress", { variant: "qwen35_08b", downloaded: 3, total: 0, done: true });
    expect(pct()).toBe("100%");
  });

  it.each([
    [{ downloaded: 5, total: 10, phase: "extract", done: false }, 1],
    [{ downloaded: 5, total: 0, done: false }, 0],
    [{ downloaded: 5, total: 0, done: true }, 1],
    [{ downloaded: 1, total: 4, done: false }, 0.25],
  ])("the fraction of %o is %d", (payload, fraction) => {
    expect(progressFraction(payload)).toBe(fraction);
  });

  it.each([
    ["940 MB", "1.2 GB", "2.1 GB"],
    ["230 MB", "400 MB", "630 MB"],
    ["451 MB", "510 MB", "960 MB"],
    ["no size", "400 MB", "400 MB"],
  ])("%s and %s add up to %s", (a, b, sum) => {
    expect(formatMb(sizeToMb(a) + sizeToMb(b))).toBe(sum);
  });

  it.each([
    [{ kind: "disk" as const, missingBytes: 38_000_000 }, "40 MB"],
    [{ kind: "disk" as const, missingBytes: 1_234_567_890 }, "1.2 GB"],
    [{ kind: "disk" as const, missingBytes: 1 }, "10 MB"],
    [{ kind: "disk" as const }, "940 MB"],
  ])("a disk failure %o asks to free about %s", (failure, size) => {
    expect(failureText(failure, "940 MB")).toEqual({ text: "Not enough free space. Free up about {size} and try again.", values: { size } });
  });
});

describe("permissions", { timeout: 30_000 }, () => {
  async function toPermissions() {
    backend = firstRunBackend();
    backend.answer("get_system_specs", specs());
    await mountOnboarding();
    await click("Continue");
    expect(stepLine()).toBe("2 / 6 · Two permissions");
  }

  it.each([
    { revoke: false, after: "3 / 6 · Shortcuts" },
    { revoke: true, after: "2 / 6 · Two permissions" },
  ])("granting both moves on 700 ms later (revoked in between: $revoke)", async ({ revoke, after }) => {
    await toPermissions();
    let answer: Record<string, unknown> = { ...GRANTED, accessibility: false };
    backend.answerWith("permissions_status", () => answer);
    await advance(1200);
    await advance(800);
    answer = { ...GRANTED };
    await click("Grant");
    expect(backend.callsOf("request_ax_permission")).toHaveLength(1);
    if (revoke) answer = { ...GRANTED, accessibility: false };
    await advance(400); // the poll at 2400 ms reads again
    await advance(300);
    expect(stepLine()).toBe(after);
  });

  it.each([
    { status: 1, button: "Open Settings", square: false, text: "Turned off. Dictation still works. Turn it on in Settings any time." },
    { status: 2, button: "Grant", square: true, text: "Pauses your music or video while you dictate. Dictation works without it." },
    { status: 0, button: null, square: false, text: "Pauses your music or video while you dictate. Dictation works without it." },
    { status: -1, button: undefined, square: false, text: null },
  ])("system audio $status", async ({ status, button, square, text }) => {
    await toPermissions();
    backend.answer("audio_capture_permission_status", status);
    await advance(1200);
    const row = document.querySelector('[data-permission="audio"]') as HTMLElement | null;
    if (button === undefined) {
      expect(row).toBeNull();
      expect(screen.queryByText("System audio")).toBeNull();
      return;
    }
    expect(row).not.toBeNull();
    const r = within(row as HTMLElement);
    expect(r.getByText(text as string)).toBeTruthy();
    if (button) expect(r.getByRole("button", { name: button })).toBeTruthy();
    else expect(r.getByText("Granted")).toBeTruthy();
    expect(r.queryByRole("img", { name: "System audio · Not granted" }) !== null).toBe(square);
  });

  it("a failed request says so and reads the permissions again", async () => {
    await toPermissions();
    backend.fail("request_mic_permission", "Microphone permission request did not complete");
    const reads = backend.callsOf("permissions_status").length;
    fireEvent.click(within(document.querySelector('[data-permission="microphone"]') as HTMLElement).getByRole("button", { name: "Grant" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Unable to request this permission. Try again.");
    expect(backend.callsOf("permissions_status").length).toBe(reads + 1);
  });

  it("the Done step's Open Settings for Accessibility asks the back end for it", async () => {
    backend = firstRunBackend({ permissions: { ...GRANTED, accessibility: false } });
    backend.answer("get_system_specs", specs({ recommendedLlm: null }));
    await mountOnboarding();
    await goTo("Done");
    expect(screen.getByText("Accessibility permission needed")).toBeTruthy();
    await click("Open Settings");
    expect(backend.callsOf("request_ax_permission")).toHaveLength(1);
  });
});

describe("finish", { timeout: 30_000 }, () => {
  it("Done lists the four checks and finishing saves onboarded, resets the title and locks dictation", async () => {
    backend = firstRunBackend({ permissions: GRANTED, modelsReady: true });
    backend.answer("get_system_specs", specs({ recommendedSttChain: ["nemotron"] }));
    await mountOnboarding();
    const titles = () => backend.callsOf("frame:set_title").map((c) => c.args.title);
    expect(titles()).toEqual(["Set up Voxquill"]);
    await goTo("Done");
    const rows = [...document.querySelectorAll(".vq-ob-check-row")].map((r) => [r.firstElementChild?.textContent, r.getAttribute("data-done")]);
    expect(rows).toEqual([
      ["Permissions", "true"],
      ["model", "true"],
      ["key", "true"],
      ["insertion", "false"],
    ]);
    expect(backend.callsOf("unlock_dictation")).toHaveLength(1);
    await click("Start using Voxquill");
    const last = backend.callsOf("save_settings").at(-1)?.args.settings as { general: { onboarded: boolean } };
    expect(last.general.onboarded).toBe(true);
    expect(backend.callsOf("lock_dictation")).toHaveLength(1);
    expect(titles()).toEqual(["Set up Voxquill", "Voxquill"]);
    expect(screen.getByText("overview")).toBeTruthy();
  });
});

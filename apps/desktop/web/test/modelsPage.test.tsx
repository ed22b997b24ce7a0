import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SystemSpecs } from "../src/bridge/records";
import { modelStateCache } from "../src/catalogue/modelState";
import { stopLanguage } from "../src/i18n";
import { MainFrame } from "../src/views/main/MainFrame";
import { settingsPage } from "../src/views/main/settings/SettingsPage";
import { deliver } from "./support/acts";
import { type FakeBackend, flush, mainFrameBackend } from "./support/fakeBackend";
import { emptyModelCache } from "./support/modelCache";

let backend: FakeBackend;

// Each case draws the whole main window; on a crowded machine the first one takes seconds.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  backend = mainFrameBackend();
  backend.answer("local_llm_installed_variants", []);
  backend.answerWith("cloud_key_status", (a) => a.provider === "openai");
  emptyModelCache();
});

afterEach(() => {
  backend.uninstall();
  stopLanguage();
  window.localStorage.clear();
  vi.useRealTimers();
});

const SPECS: SystemSpecs = { totalRamGb: 16, freeDiskGb: 120.4, recommendedSttChain: ["sensevoice"] };

async function settle() {
  for (let i = 0; i < 3; i++) await act(flush);
}

async function openModels({ translate = {}, provider = { mode: "online" }, specs = SPECS }: { translate?: Record<string, unknown>; provider?: Record<string, unknown>; specs?: SystemSpecs } = {}) {
  backend.answer("get_settings", { general: { onboarded: true, uiLanguage: "en" }, audio: {}, output: {}, provider, translate });
  // The specs are read once per page lifetime into the shared cache; each test starts from its own.
  modelStateCache.specs = specs;
  const view = render(<MainFrame pages={{ overview: () => <p>overview page</p> }} settingsPage={settingsPage} />);
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "Models" }));
  await settle();
  return view;
}

function row(name: string): HTMLElement {
  return screen.getByRole("radio", { name }).closest(".vq-model-row") as HTMLElement;
}

async function openList(card: "Speech" | "Text · translation & polish") {
  const section = screen.getByRole("heading", { name: card }).closest("section") as HTMLElement;
  fireEvent.click(within(section).getByRole("button", { name: /^Pick another · \d+ more$/ }));
  await settle();
}

async function emit(event: string, payload: unknown) {
  await deliver(backend, event, payload);
  await settle();
}

function lastSavedProvider(): Record<string, unknown> | undefined {
  const calls = backend.callsOf("save_settings");
  return (calls[calls.length - 1]?.args.settings as { provider: Record<string, unknown> } | undefined)?.provider;
}

describe("the models page", () => {
  it.each([
    { ram: 8, note: "中文 · English · and more · 8 GB will be slow", action: "Download", usable: true },
    { ram: 4, note: "中文 · English · and more · Won't fit · needs 24GB+", action: "Unavailable", usable: false },
  ])("grades Qwen3.5-4B against $ram GB of memory", async ({ ram, note, action, usable }) => {
    await openModels({ specs: { totalRamGb: ram, freeDiskGb: 50 } });
    await openList("Text · translation & polish");
    const r = row("Qwen3.5-4B");
    expect(r.textContent).toContain(`2.6 GB · ${note}`);
    expect(within(r).getByText(action)).toBeTruthy();
    expect(within(r).queryAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(usable ? ["Download Qwen3.5-4B"] : []);
  });

  it("measures the speech engines against the home language", async () => {
    await openModels({ translate: { languagePair: "en-ja" } });
    await openList("Speech");
    const paraformer = row("Paraformer");
    expect(paraformer.textContent).toContain("No 日本語 support");
    expect(within(paraformer).getByText("Unavailable")).toBeTruthy();
    expect(row("SenseVoice").textContent).toContain("Works with 日本語 · English");
    expect(within(row("SenseVoice")).getByRole("button", { name: "Download SenseVoice" })).toBeTruthy();
    // An engine for every language names the catalogue's language text.
    expect(row("Whisper Turbo").textContent).toContain("Works with 99+ languages");
  });

  it("shows a download's bar and percentage from the progress events, 100 % while unpacking, and picks it once installed", async () => {
    await openModels();
    // The local head row is the remembered engine, Qwen3-ASR.
    fireEvent.click(within(row("Qwen3-ASR")).getByRole("button", { name: "Download Qwen3-ASR" }));
    await settle();
    expect(backend.callsOf("stt_engine_download").map((c) => c.args)).toEqual([{ engine: "qwen3asr" }]);
    const steps: Array<[Record<string, unknown>, string, number]> = [
      [{ downloaded: 25, total: 100, phase: "download" }, "25%", 25],
      [{ downloaded: 5, total: 0, phase: "download" }, "0%", 0],
      [{ downloaded: 0, total: 0, phase: "extract" }, "100%", 100],
    ];
    for (const [p, size, now] of steps) {
      await emit("voxquill://stt-engine-download-progress", { engine: "qwen3asr", done: false, ...p });
      const r = row("Qwen3-ASR");
      expect(r.textContent, size).toContain(`${size} · switches over when it lands`);
      expect(within(r).getByRole("progressbar").getAttribute("aria-valuenow"), size).toBe(String(now));
    }
    // A done event changes nothing by itself; the state event installs it, and the page picks it.
    await emit("voxquill://stt-engine-download-progress", { engine: "qwen3asr", done: true, downloaded: 1, total: 1 });
    expect(backend.callsOf("save_settings")).toEqual([]);
    await emit("voxquill://stt-engine-state", { engine: "qwen3asr", model: { state: "downloaded" } });
    expect(lastSavedProvider()).toMatchObject({ mode: "custom", sttProvider: "qwen3asr", offlineSttEngine: "qwen3asr" });
    expect(backend.callsOf("save_settings")).toHaveLength(1);
    expect((screen.getByRole("radio", { name: "Qwen3-ASR" }) as HTMLInputElement).checked).toBe(true);
  });

  it("does not take the pick when the download could not start", async () => {
    await openModels();
    backend.fail("stt_engine_download", { kind: "network" });
    fireEvent.click(within(row("Qwen3-ASR")).getByRole("button", { name: "Download Qwen3-ASR" }));
    await settle();
    await emit("voxquill://stt-engine-state", { engine: "qwen3asr", model: { state: "downloaded" } });
    expect(backend.callsOf("save_settings")).toEqual([]);
  });

  it("keeps a state event over a check answered after it", async () => {
    backend.delay("stt_engine_check");
    await openModels();
    await emit("voxquill://stt-engine-state", { engine: "qwen3asr", model: { state: "ready" } });
    await act(async () => {
      backend.settle("stt_engine_check").resolve({ state: "notInstalled" });
      await flush();
    });
    await settle();
    expect(within(row("Qwen3-ASR")).getByRole("button", { name: "Use this Qwen3-ASR" })).toBeTruthy();
  });

  it("saves a key from a password field without autocomplete, then closes with the field emptied", async () => {
    await openModels();
    const groq = row("GPT-OSS 20B");
    fireEvent.click(within(groq).getByRole("button", { name: "Connect Groq" }));
    const dialog = screen.getByRole("dialog");
    const field = within(dialog).getByLabelText("Paste API key") as HTMLInputElement;
    expect([field.type, field.getAttribute("autocomplete")]).toEqual(["password", "off"]);
    expect((within(dialog).getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: " gsk-123 " } });
    backend.answerWith("cloud_key_status", () => true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await settle();
    expect(backend.callsOf("cloud_key_set").map((c) => c.args)).toEqual([{ provider: "groq", key: " gsk-123 " }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    // Connected now: the row is usable, and the dialog opened again shows an empty field.
    expect((screen.getByRole("radio", { name: "GPT-OSS 20B" }) as HTMLInputElement).disabled).toBe(false);
    expect(within(row("GPT-OSS 20B")).queryByRole("button", { name: "Connect Groq" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "API keys · Groq" }));
    expect((within(screen.getByRole("dialog")).getByLabelText("Paste API key") as HTMLInputElement).value).toBe("");
    expect(within(screen.getByRole("dialog")).getByText("Connected · key saved on this computer")).toBeTruthy();
  });

  it.each([
    { cmd: "cloud_key_set", answer: "emptyCloudKey", text: "Enter an API key." },
    { cmd: "cloud_key_set", answer: "unsupportedCloudProvider", text: "This cloud provider is not supported." },
    { cmd: "cloud_key_set", answer: "keyring locked", text: "Could not save the API key. Try again." },
    { cmd: "cloud_key_set", answer: "deleteCloudKeyFailed", text: "Could not remove the API key. Try again." },
    { cmd: "cloud_key_delete", answer: "deleteCloudKeyFailed", text: "Could not remove the API key. Try again." },
    { cmd: "cloud_key_delete", answer: { kind: "io" }, text: "Could not remove the API key. Try again." },
  ])("shows $cmd failing with $answer in the dialog's alert, which stays open", async ({ cmd, answer, text }) => {
    await openModels();
    backend.fail(cmd, answer);
    fireEvent.click(screen.getByRole("button", { name: "API keys · OpenAI" }));
    const dialog = screen.getByRole("dialog");
    const field = within(dialog).getByLabelText("Paste API key") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "sk-1" } });
    fireEvent.click(within(dialog).getByRole("button", { name: cmd === "cloud_key_set" ? "Save" : "Delete saved key" }));
    await settle();
    expect(within(screen.getByRole("dialog")).getByRole("alert").textContent).toBe(text);
    expect(field.value).toBe("sk-1");
  });

  it("deletes a saved key and closes once the status turned false", async () => {
    await openModels();
    fireEvent.click(screen.getByRole("button", { name: "API keys · OpenAI" }));
    backend.answerWith("cloud_key_status", () => false);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete saved key" }));
    await settle();
    expect(backend.callsOf("cloud_key_delete").map((c) => c.args)).toEqual([{ provider: "openai" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(within(row("GPT-4o mini Transcribe")).getByRole("button", { name: "Connect OpenAI" })).toBeTruthy();
  });

  it("stays open and says so when the key comes from the environment and survives the delete", async () => {
    await openModels();
    fireEvent.click(screen.getByRole("button", { name: "API keys · OpenAI" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete saved key" }));
    await settle();
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("status").textContent).toBe("This key comes from the environment and cannot be removed here.");
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it("asks before removing, takes Escape for the confirmation only, and removes on confirming", async () => {
    modelStateCache.stt.set("sensevoice", "ready");
    await openModels();
    await openList("Speech");
    fireEvent.click(within(row("SenseVoice")).getByRole("button", { name: "Remove SenseVoice" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("SenseVoice · 230 MB")).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByText("overview page")).toBeNull();
    fireEvent.click(within(row("SenseVoice")).getByRole("button", { name: "Remove SenseVoice" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove SenseVoice" }));
    await settle();
    expect(backend.callsOf("stt_engine_remove").map((c) => c.args)).toEqual([{ engine: "sensevoice" }]);
  });

  it("sums the installed models and the free disk in the footnote, and marks the recommended engine Auto", async () => {
    backend.answer("local_llm_installed_variants", ["qwen35_2b"]);
    modelStateCache.stt.set("sensevoice", "ready");
    await openModels({ provider: { mode: "offline", offlineSttEngine: "sensevoice", offlineLlm: "qwen35_2b" } });
    expect(screen.getByText("2 models on this computer · 1.42 GB · 120 GB free")).toBeTruthy();
    expect(screen.getByText("Auto · Stays on this computer")).toBeTruthy();
  });

  it("picks a cloud model from the list and writes the combo", async () => {
    await openModels({ provider: { mode: "offline", offlineSttEngine: "sensevoice", offlineLlm: "qwen35_2b" } });
    await openList("Text · translation & polish");
    fireEvent.click(within(row("GPT-4o")).getByRole("button", { name: "Use GPT-4o" }));
    await settle();
    expect(lastSavedProvider()).toMatchObject({ mode: "custom", sttProvider: "sensevoice", customLlm: "openai:gpt-4o", onlineTextModel: "openai:gpt-4o" });
    fireEvent.change(screen.getByRole("combobox", { name: "Combo" }), { target: { value: "online" } });
    await settle();
    expect(lastSavedProvider()).toMatchObject({ mode: "online", onlineSttModel: "gpt-4o-mini-transcribe", onlineTextModel: "openai:gpt-4o" });
  });
});

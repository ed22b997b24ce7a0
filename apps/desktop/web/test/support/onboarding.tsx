// The onboarding inside the real main-window frame, on the fake back end, with a first-run settings record.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { stopLanguage } from "../../src/i18n";
import { MainFrame } from "../../src/views/main/MainFrame";
import { OnboardingView } from "../../src/views/main/onboarding/OnboardingView";
import { defaultSections } from "../../src/views/main/settings";
import { advanceTimers, deliver } from "./acts";
import { type FakeBackend, flush, mainFrameBackend } from "./fakeBackend";
import { emptyModelCache } from "./modelCache";

export const PLATFORM = { version: "1", fnKey: { compact: "Right Ctrl", long: "Right Ctrl" } };

export const SETS = [
  { id: "compact", stt: "nemotron", llm: "qwen35_08b", locked: false },
  { id: "balanced", stt: "qwen3asr", llm: "qwen35_2b", locked: false },
  { id: "best", stt: "qwen3asr", llm: "qwen35_4b", locked: true },
];

export function specs(extra: Record<string, unknown> = {}) {
  return {
    totalRamGb: 16.2,
    systemLanguage: "en",
    recommendedSttChain: ["sensevoice", "qwen3asr"],
    recommendedLlm: "qwen35_08b",
    modelSets: [],
    recommendedSet: null,
    ...extra,
  };
}

export const GRANTED = { microphone: true, microphoneStatus: "authorized", accessibility: true, eventTapActive: true, inputMonitoring: true };

export function firstRunBackend(options: { rewriteLevel?: string; permissions?: Record<string, unknown>; modelsReady?: boolean } = {}): FakeBackend {
  emptyModelCache();
  const backend = mainFrameBackend(PLATFORM);
  backend.answer("get_settings", {
    general: { onboarded: false, uiLanguage: "en" },
    audio: {},
    shortcuts: defaultSections().shortcuts,
    output: { rewriteLevel: options.rewriteLevel ?? "polish" },
    provider: { mode: "online" },
    translate: {},
  });
  // With `modelsReady` the models are on the machine and loaded: the practice's key can go live.
  const ready = options.modelsReady === true;
  backend.answer("stt_engine_check", { state: ready ? "ready" : "notInstalled" });
  backend.answer("local_llm_installed_variants", ready ? ["qwen35_08b"] : []);
  backend.answer("local_llm_status", { state: ready ? "ready" : "notInstalled" });
  backend.answer("local_llm_loaded_variant", ready ? "qwen35_08b" : null);
  backend.answer("audio_capture_permission_status", -1);
  backend.answer("permissions_status", options.permissions ?? { microphone: false, microphoneStatus: "notDetermined", accessibility: false, eventTapActive: false, inputMonitoring: false });
  return backend;
}

// Each case on the fake timers at 7 March 2026, 10:00, in an English browser whose document has the focus;
// after it, the back end `current` gives is taken down and the rest restored.
export function onboardingCases(current: () => FakeBackend | undefined): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date(2026, 2, 7, 10, 0, 0));
    Object.defineProperty(window.navigator, "language", { get: () => "en-US", configurable: true });
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
  });
  afterEach(() => {
    current()?.uninstall();
    stopLanguage();
    window.localStorage.clear();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

export async function settle(times = 3) {
  for (let i = 0; i < times; i++) await act(flush);
}

export async function mountOnboarding() {
  const view = render(<MainFrame pages={{ overview: () => <p>overview</p> }} onboarding={() => <OnboardingView />} />);
  await settle();
  return view;
}

export async function advance(ms: number) {
  await advanceTimers(ms);
  await settle(2);
}

export async function emit(backend: FakeBackend, event: string, payload: unknown) {
  await deliver(backend, event, payload);
  await settle(2);
}

export function stepLine(): string {
  return document.querySelector(".vq-onboarding-stepname > [aria-hidden]")?.textContent ?? "";
}

export async function click(name: string | RegExp) {
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
}

// Presses the footer's button until the step line names `label`.
export async function goTo(label: string) {
  for (let i = 0; i < 8 && !stepLine().endsWith(label); i++) {
    const button = screen.queryByRole("button", { name: "Download and continue" }) ?? screen.queryByRole("button", { name: "Continue" }) ?? screen.getByRole("button", { name: "Skip for now" });
    fireEvent.click(button);
    await settle();
  }
  if (!stepLine().endsWith(label)) throw new Error(`never reached ${label}: ${stepLine()}`);
}

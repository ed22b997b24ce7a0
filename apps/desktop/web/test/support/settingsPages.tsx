// The main window's frame with the real settings pages over the fake back end: a stored record, the frame's
// version answer, the section opened from the sidebar, and the records the saves sent.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import type { PlatformRecord } from "../../src/bridge/host";
import { stopLanguage, t } from "../../src/i18n";
import { MainFrame } from "../../src/views/main/MainFrame";
import { SettingsPage } from "../../src/views/main/settings/SettingsPage";
import { defaultSections, type Sections } from "../../src/views/main/settings";
import { deliver } from "./acts";
import { type FakeBackend, flush, mainFrameBackend } from "./fakeBackend";

export interface Stored {
  general?: Record<string, unknown>;
  audio?: Record<string, unknown>;
  output?: Record<string, unknown>;
  provider?: Record<string, unknown>;
  translate?: Record<string, unknown>;
}

export function storedRecord(s: Stored = {}): Record<string, unknown> {
  const d = defaultSections();
  return {
    general: { ...d.general, onboarded: true, uiLanguage: "en", ...s.general },
    audio: { ...d.audio, ...s.audio },
    shortcuts: d.shortcuts,
    output: { ...d.output, ...s.output },
    provider: { ...d.provider, ...s.provider },
    translate: { ...d.translate, ...s.translate },
  };
}

export const LINUX_PLATFORM: PlatformRecord = { version: "0.0.4", fnKey: { compact: "Right Ctrl", long: "Right Ctrl" } };

// A back end with the frame's start-up queries answered; `version` answers the frame's own version query.
export function settingsBackend(platform: PlatformRecord = LINUX_PLATFORM, version = "0.0.4"): FakeBackend {
  const backend = mainFrameBackend(platform);
  backend.answer("get_build_stamp", "");
  const inner = window.__voxquill!;
  window.__voxquill = {
    ...inner,
    invoke: (cmd, args) => {
      if (cmd !== "frame:version") return inner.invoke(cmd, args);
      backend.calls.push({ cmd, args });
      return version ? Promise.resolve(version) : Promise.reject("no version");
    },
  };
  return backend;
}

// Each case of a settings test on the fake timers, `setUp` run first; after it the back end `current` gives is
// taken down and the rest restored.
export function settingsCases(current: () => FakeBackend | undefined, setUp: () => void = () => {}): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    setUp();
  });
  afterEach(() => {
    current()?.uninstall();
    stopLanguage();
    window.localStorage.clear();
    vi.useRealTimers();
  });
}

// The drop-down menu labelled `name` in the interface's language.
export function menu(name: string): HTMLSelectElement {
  return screen.getByRole("combobox", { name: t(name) }) as HTMLSelectElement;
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) await act(flush);
}

export async function openSection(backend: FakeBackend, section: string, stored: Record<string, unknown>) {
  backend.answer("get_settings", stored);
  const view = render(<MainFrame settingsPage={(s) => <SettingsPage section={s} />} />);
  await settle();
  await deliver(backend, "voxquill://navigate-settings", section);
  await settle();
  return view;
}

export function saves(backend: FakeBackend): Sections[] {
  return backend.callsOf("save_settings").map((c) => c.args.settings as Sections);
}

// The Models page shown again paints from the shared model cache; the checks it sends once more must not
// draw the page again when their answers only confirm what it already shows.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { Profiler, type ReactNode } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { stopLanguage } from "../src/i18n";
import { MainFrame } from "../src/views/main/MainFrame";
import { settingsPage } from "../src/views/main/settings/SettingsPage";
import { type FakeBackend, flush, mainFrameBackend } from "./support/fakeBackend";
import { emptyModelCache } from "./support/modelCache";

let backend: FakeBackend;

vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  backend = mainFrameBackend();
  backend.answer("get_system_specs", { totalRamGb: 16, freeDiskGb: 120, recommendedSttChain: ["sensevoice"] });
  backend.answer("get_settings", { general: { onboarded: true, uiLanguage: "en" }, audio: {}, output: {}, provider: { mode: "offline", offlineSttEngine: "sensevoice" }, translate: {} });
  emptyModelCache();
});

afterEach(() => {
  backend.uninstall();
  stopLanguage();
  window.localStorage.clear();
  vi.useRealTimers();
});

async function settle() {
  for (let i = 0; i < 4; i++) await act(flush);
}

it.each([
  { what: "answers that confirm the cache", second: "ready", variants: ["qwen35_08b"], draws: 1 },
  { what: "an engine whose state changed meanwhile", second: "notInstalled", variants: ["qwen35_08b"], draws: 2 },
  { what: "a text model removed meanwhile", second: "ready", variants: [], draws: 2 },
])("draws the page shown again once more only for news: $what", async ({ second, variants, draws }) => {
  let sensevoice = "ready";
  let installed = ["qwen35_08b"];
  backend.answerWith("stt_engine_check", (a) => ({ state: a.engine === "sensevoice" ? sensevoice : "notInstalled" }));
  backend.answerWith("local_llm_installed_variants", () => installed);
  backend.answerWith("cloud_key_status", (a) => a.provider === "openai");
  let commits = 0;
  const counted = (section: string): ReactNode => (
    <Profiler id="settings" onRender={() => void (commits += section === "engine" ? 1 : 0)}>
      {settingsPage(section)}
    </Profiler>
  );
  render(<MainFrame pages={{ overview: () => <p>overview page</p> }} settingsPage={counted} />);
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "Models" }));
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "General" }));
  await settle();

  sensevoice = second;
  installed = variants;
  commits = 0;
  fireEvent.click(screen.getByRole("button", { name: "Models" }));
  await settle();
  expect(screen.getByRole("radio", { name: "SenseVoice" })).toBeTruthy();
  expect(commits).toBe(draws);
});

import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { t } from "../src/i18n";
import type { FakeBackend } from "./support/fakeBackend";
import { LINUX_PLATFORM, menu, openSection, saves, settingsBackend, settingsCases, settle, storedRecord } from "./support/settingsPages";

let backend: FakeBackend;

settingsCases(() => backend);

describe("general settings", () => {
  it.each([
    { name: "中文 swaps with the second language and becomes the interface", pick: "zh", pair: "en-zh", ui: "zh" },
    { name: "日本語 keeps the second language and the interface", pick: "ja", pair: "zh-ja", ui: "en" },
  ])("my language: $name", async ({ pick, pair, ui }) => {
    backend = settingsBackend();
    await openSection(backend, "general", storedRecord({ translate: { languagePair: "zh-en" } }));
    fireEvent.change(menu("My language"), { target: { value: pick } });
    await settle();
    const sent = saves(backend);
    expect(sent).toHaveLength(1);
    expect([sent[0]?.translate.languagePair, sent[0]?.general.uiLanguage]).toEqual([pair, ui]);
  });

  it.each([
    { name: "theme", act: () => fireEvent.change(menu("Theme"), { target: { value: "dark" } }), field: "appearance", value: "dark" },
    { name: "task-bar hint", act: () => fireEvent.click(screen.getByRole("switch", { name: t("Hide dock icon") })), field: "hideDockIcon", value: true },
    { name: "sound", act: () => fireEvent.click(screen.getByRole("switch", { name: "Sound feedback" })), field: "soundFeedback", value: false },
    { name: "launch at login", act: () => fireEvent.click(screen.getByRole("switch", { name: "Launch at login" })), field: "launchAtLogin", value: true },
  ])("the $name goes into general and is saved", async ({ act, field, value }) => {
    backend = settingsBackend();
    await openSection(backend, "general", storedRecord());
    act();
    await settle();
    expect(saves(backend).map((s) => s.general[field])).toEqual([value]);
  });

  it("names the task-bar hint in Linux words", async () => {
    backend = settingsBackend();
    await openSection(backend, "general", storedRecord());
    expect(screen.getByRole("switch", { name: "Hide task bar icon" })).toBeTruthy();
    expect(screen.queryByText(/menu bar|Dock/)).toBeNull();
  });

  it.each([
    { name: "without a support address the entry is absent", address: undefined, version: "0.0.4", link: null },
    { name: "an empty address is no address", address: "  ", version: "0.0.4", link: null },
    { name: "with one it opens a mail link", address: "help@example.org", version: "0.0.4", link: "mailto:help@example.org?subject=Voxquill%200.0.4%20feedback" },
    { name: "without a version there is no version card", address: "help@example.org", version: "", link: null },
  ])("report an issue: $name", async ({ address, version, link }) => {
    backend = settingsBackend(address === undefined ? LINUX_PLATFORM : { ...LINUX_PLATFORM, supportAddress: address }, version);
    await openSection(backend, "general", storedRecord());
    expect(screen.queryByText("Version") !== null).toBe(version !== "");
    const entry = screen.queryByRole("button", { name: "Report an issue" });
    expect(entry !== null).toBe(link !== null);
    if (!entry) return;
    fireEvent.click(entry);
    await settle();
    expect(backend.callsOf("frame:open_url").map((c) => c.args.url)).toEqual([link]);
  });

  it("a refused mail link leaves the page as it was", async () => {
    backend = settingsBackend({ ...LINUX_PLATFORM, supportAddress: "help@example.org" });
    await openSection(backend, "general", storedRecord());
    fireEvent.click(screen.getByRole("button", { name: "Report an issue" }));
    await settle();
    expect(backend.callsOf("frame:open_url")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Report an issue" })).toBeTruthy();
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(0);
  });

  it("the combo turned off after starting online leaves offline", async () => {
    backend = settingsBackend();
    await openSection(backend, "general", storedRecord({ provider: { mode: "online" } }));
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    fireEvent.click(screen.getByRole("button", { name: /Custom engine combo/ }));
    const dialog = screen.getByRole("dialog");
    const use = within(dialog).getByRole("switch", { name: "Use this combo" });
    fireEvent.click(use);
    await settle();
    fireEvent.click(use);
    await settle();
    expect(saves(backend).map((s) => s.provider.mode)).toEqual(["custom", "offline"]);
  });

  it("with home ja the speech engines that cannot hear Japanese are refused", async () => {
    backend = settingsBackend();
    await openSection(backend, "general", storedRecord({ translate: { languagePair: "en-ja" }, provider: { mode: "custom", sttProvider: "sensevoice" } }));
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    expect(screen.getByRole("button", { name: /Custom engine combo/ }).closest(".vq-row")?.textContent).toContain("SenseVoice · ");
    fireEvent.click(screen.getByRole("button", { name: /Custom engine combo/ }));
    const options = within(screen.getByRole("dialog")).getAllByRole("option") as HTMLOptionElement[];
    const disabled = (prefix: string) => options.find((o) => o.textContent?.startsWith(prefix))?.disabled;
    expect([disabled("Paraformer"), disabled("SenseVoice"), disabled("OpenAI")]).toEqual([true, false, false]);
  });

  it("the page reset closes the combo dialog", async () => {
    backend = settingsBackend();
    await openSection(backend, "general", storedRecord());
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    fireEvent.click(screen.getByRole("button", { name: /Custom engine combo/ }));
    // Drawn outside the themed root, the dialog carries the palette itself (else it is transparent).
    expect((document.querySelector(".voxquill-dialog") as HTMLElement).style.getPropertyValue("--vq-card")).not.toBe("");
    fireEvent.doubleClick(screen.getByRole("button", { name: "General" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { FakeBackend } from "./support/fakeBackend";
import { menu, openSection, saves, settingsBackend, settingsCases, settle, storedRecord } from "./support/settingsPages";

let backend: FakeBackend;

settingsCases(() => backend, () => {
  backend = settingsBackend();
});

describe("live translation settings", () => {
  it("shows the second language of zh-en and refuses English, the home language", async () => {
    await openSection(backend, "translate", storedRecord({ translate: { languagePair: "zh-en" } }));
    const select = menu("Second language");
    expect(select.parentElement?.textContent).toContain("中文");
    const english = screen.getByRole("option", { name: "English · already home" }) as HTMLOptionElement;
    expect(english.disabled).toBe(true);
    expect((screen.getByRole("option", { name: "日本語" }) as HTMLOptionElement).disabled).toBe(false);
  });

  it.each([
    { name: "home en: the pair and the interface language", pair: "zh-en", ui: "zh", pick: "ja", wantPair: "ja-en", wantUi: "en" },
    { name: "home zh: the interface follows the home language", pair: "en-zh", ui: "en", pick: "ja", wantPair: "ja-zh", wantUi: "zh" },
    { name: "home ja: only the pair", pair: "zh-ja", ui: "zh", pick: "en", wantPair: "en-ja", wantUi: "zh" },
  ])("choosing a second language, $name, is one save", async ({ pair, ui, pick, wantPair, wantUi }) => {
    await openSection(backend, "translate", storedRecord({ general: { uiLanguage: ui }, translate: { languagePair: pair } }));
    fireEvent.change(menu("Second language"), { target: { value: pick } });
    await settle();
    const sent = saves(backend);
    expect(sent).toHaveLength(1);
    expect([sent[0]?.translate.languagePair, sent[0]?.general.uiLanguage]).toEqual([wantPair, wantUi]);
  });

  it("read-aloud saves the record first, then tells the translation window; a refusal changes nothing shown", async () => {
    backend.fail("translate_set_interpret", "no window");
    await openSection(backend, "translate", storedRecord());
    const toggle = screen.getByRole("switch", { name: "Speak translations aloud" });
    fireEvent.click(toggle);
    await settle();
    const order = backend.calls.map((c) => c.cmd).filter((c) => c === "save_settings" || c === "translate_set_interpret");
    expect(order).toEqual(["save_settings", "translate_set_interpret"]);
    expect(backend.callsOf("translate_set_interpret")[0]?.args).toEqual({ on: true });
    expect(saves(backend)[0]?.translate.interpret).toBe(true);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });

  it("keeps the fields it has no control for when it saves", async () => {
    const translate = { languagePair: "ja-en", viewMode: "caption", windowX: 40, typeOutput: true, model: "gpt-4o" };
    await openSection(backend, "translate", storedRecord({ translate }));
    fireEvent.click(screen.getByRole("switch", { name: "Keep target language as-is" }));
    await settle();
    expect(saves(backend)[0]?.translate).toMatchObject({ ...translate, skipSameLanguage: true });
  });

  it.each([
    { name: "the default binding", keys: undefined, shown: "Trigger key ⌃ Ctrl —" },
    { name: "a binding without keys", keys: [], shown: "Trigger key  —" },
  ])("the footnote names the trigger key: $name", async ({ keys, shown }) => {
    const stored = storedRecord();
    if (keys) (stored.shortcuts as { translate: { keys: string[] } }).translate.keys = keys;
    await openSection(backend, "translate", stored);
    const panel = screen.getByRole("tabpanel", { name: "Live Translate" });
    const link = within(panel).getByRole("button", { name: "Shortcuts" });
    expect(link.closest("p")?.textContent).toContain(shown);
    fireEvent.click(link);
    await settle();
    expect(screen.getByRole("tabpanel", { name: "Shortcuts" })).toBeTruthy();
  });
});

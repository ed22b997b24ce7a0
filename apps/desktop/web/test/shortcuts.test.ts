import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { ShortcutSettings } from "../src/bridge/records";
import { applyLanguage, stopLanguage } from "../src/i18n";
import {
  bindingKeys,
  conflictingActions,
  defaultShortcuts,
  formatCombo,
  formatComboLong,
  formatMouse,
  holdToggleAreDefaults,
  normalizeKeyToken,
  restoreHoldToggleDefaults,
  sameCombo,
  sameMouse,
  validateCombo,
  validateShortcutSet,
} from "../src/shortcuts";

interface Row {
  name: string;
  shortcuts: Partial<ShortcutSettings>;
  valid?: true;
  web?: string;
  native?: string;
}

const table = JSON.parse(
  readFileSync(join(__dirname, "..", "..", "tests", "data", "shortcuts", "combinations.json"), "utf8"),
) as { cases: Row[] };

function withDefaults(part: Partial<ShortcutSettings>): ShortcutSettings {
  const d = defaultShortcuts();
  const out = { ...d } as Record<string, unknown>;
  for (const [action, binding] of Object.entries(part)) {
    // A binding given in the table lists its fields; missing ones mean no binding, as the back end reads it.
    const absent: Record<string, null> = action in { hold: 1, toggle: 1, send: 1 } ? { keys: null, mouse: null } : { keys: null };
    out[action] = { ...absent, ...(binding as object) };
  }
  return out as unknown as ShortcutSettings;
}

const LINUX = { version: "0.0.4", fnKey: { compact: "R⌃", long: "Right Ctrl" } };

interface KeyNameRow {
  name: string;
  keys: string[];
  en: string;
  zh: string;
}

// The Linux key names as the back end's platform record carries them, and the texts its tray hints write
// for the same bindings (key_names_test checks the back end against this file).
const keyNames = JSON.parse(
  readFileSync(join(__dirname, "..", "..", "tests", "data", "shortcuts", "key_names.json"), "utf8"),
) as { fnKey: string; names: { en: Record<string, string>; zh: Record<string, string> }; cases: KeyNameRow[] };

function linuxHost(): void {
  const fnKey = { compact: keyNames.fnKey, long: keyNames.fnKey };
  window.__voxquill = {
    invoke: () => Promise.resolve(null),
    listen: () => Promise.resolve(() => undefined),
    platform: { version: "0.0.4", fnKey, keyNames: keyNames.names },
  };
}

afterEach(() => {
  stopLanguage();
  delete window.__voxquill;
});

describe("the table shared with the back end's check", () => {
  it("has valid and invalid rows", () => {
    expect(table.cases.some((r) => r.valid)).toBe(true);
    expect(table.cases.some((r) => !r.valid)).toBe(true);
  });
  it.each(table.cases.map((r) => [r.name, r] as const))("%s", (_name, row) => {
    expect(validateShortcutSet(withDefaults(row.shortcuts))).toBe(row.valid ? null : row.web);
  });
});

describe("one combination", () => {
  it.each([
    [["command", "v", "CONTROL"], ["Control", "Command", "V"], undefined],
    [["enter"], ["Return"], undefined],
    [[" Space "], ["Space"], undefined],
    [["V", "Shift", "Option", "Fn"], ["Fn", "Option", "Shift", "V"], undefined],
    [[], [], "Choose at least one key."],
    [["cmd"], [], "Unsupported key. Use modifiers, letters, numbers, or Return/Space/Tab/Delete/Escape."],
    [["A", "B"], [], "Choose modifiers and at most one main key."],
  ])("%j gives %j", (tokens, sorted, error) => {
    expect(validateCombo(tokens)).toEqual(error ? { tokens: [], error } : { tokens: sorted });
  });

  it.each([
    ["command", "Command"],
    ["Enter", "Return"],
    ["\u212a", null],
    ["Fn ", "Fn"],
    ["Hyper", null],
  ])("normalises %j to %j", (text, token) => {
    expect(normalizeKeyToken(text)).toBe(token);
  });

  it("compares combinations and mouse bindings after normalising", () => {
    expect(sameCombo(["command", "v"], ["V", "Command"])).toBe(true);
    expect(sameCombo(["A", "B"], ["A", "B"])).toBe(false);
    expect(sameMouse({ button: 4, mods: ["shift", "Control"] }, { button: 4, mods: ["Control", "Shift"] })).toBe(true);
    expect(sameMouse({ button: 4, mods: [] }, null)).toBe(false);
  });
});

describe("conflicts", () => {
  it.each<[string, Partial<ShortcutSettings>, string[]]>([
    ["the defaults", {}, []],
    ["paste and undo the same", { undoRewrite: { keys: ["Control", "Command", "V"] } }, ["pasteLast", "undoRewrite"]],
    ["three actions share a key", { toggle: { keys: ["Fn"], mouse: null }, translate: { keys: ["fn"] } }, ["hold", "toggle", "translate"]],
    [
      "hold and send on one mouse button",
      { hold: { keys: ["Fn"], mouse: { button: 6, mods: ["Option"] } }, send: { keys: null, mouse: { button: 6, mods: ["option"] } } },
      ["hold", "send"],
    ],
    [
      "one mouse button with other modifiers",
      { hold: { keys: ["Fn"], mouse: { button: 6, mods: ["Option"] } }, send: { keys: null, mouse: { button: 6, mods: [] } } },
      [],
    ],
  ])("%s", (_name, part, actions) => {
    expect([...conflictingActions(withDefaults(part))].sort()).toEqual([...actions].sort());
  });

  it("a conflict set given by the caller decides", () => {
    expect(validateShortcutSet(defaultShortcuts(), new Set(["send"]))).toBe("Shortcut bindings must differ.");
  });
});

describe("display forms", () => {
  it.each([
    [["Control", "Command", "V"], "⌃⌘V"],
    [["Fn", "Space"], "fn + Space"],
    [["Control", "Shift", "Command", "V"], "⌃⇧⌘V"],
    [["Option", "Fn", "A"], "⌥fn + A"],
    [["Shift"], "⇧"],
    [["toString", "constructor"], "toString + constructor"],
    [[], "—"],
    [null, "—"],
  ])("compact %j is %j", (tokens, text) => {
    expect(formatCombo(tokens)).toBe(text);
  });

  it.each([
    [["Fn", "Space"], "Fn + Space"],
    [["Control", "Option", "Shift", "Command"], "⌃ Ctrl + ⌥ Option + ⇧ Shift + ⌘ Cmd"],
    [["Enter", "Tab", "Backspace"], "↩ Enter + ⇥ Tab + ⌫"],
    [["MouseForward", "MouseBackward", "MouseMiddle"], "Mouse Fwd + Mouse Back + Mouse Mid"],
    [["Return", "Delete", "V"], "Return + Delete + V"],
  ])("long %j is %j", (tokens, text) => {
    expect(formatComboLong(tokens)).toBe(text);
  });

  it("shows the stand-in key's labels and translated key names", () => {
    window.__voxquill = { invoke: () => Promise.resolve(null), listen: () => Promise.resolve(() => undefined), platform: LINUX };
    applyLanguage("zh");
    expect(formatCombo(["Fn", "Space"])).toBe("R⌃ + 空格");
    expect(formatComboLong(["Fn", "Space"])).toBe("Right Ctrl + 空格");
  });

  it.each([
    [{ button: 2, mods: [] }, "Middle"],
    [{ button: 3, mods: ["Shift"] }, "⇧ + Back"],
    [{ button: 4, mods: ["command", "Control"] }, "⌃⌘ + Forward"],
    [{ button: 9, mods: [] }, "Mouse 9"],
    [null, "—"],
  ])("mouse %j shows %j", (mouse, text) => {
    expect(formatMouse(mouse)).toBe(text);
  });
});

describe("Linux key names", () => {
  it("cover every action's default binding", () => {
    const defaults = Object.values(defaultShortcuts())
      .map((b) => b.keys)
      .filter((k): k is string[] => Array.isArray(k));
    for (const keys of defaults) expect(keyNames.cases.some((r) => sameCombo(r.keys, keys))).toBe(true);
  });
  it.each(keyNames.cases.flatMap((r) => (["en", "zh"] as const).map((lang) => [r.name, lang, r] as const)))(
    "%s (%s) reads as the tray's hint",
    (_name, lang, row) => {
      linuxHost();
      applyLanguage(lang);
      expect(formatCombo(row.keys)).toBe(row[lang]);
    },
  );
  it.each([
    [["Control", "Option", "Shift", "Command"], "Ctrl + Alt + Shift + Super"],
    [["Fn", "Return", "Delete", "Escape"], "Right Ctrl + Enter + Backspace + Esc"],
    [["MouseForward", "Tab"], "Mouse Fwd + Tab"],
  ])("long %j is %j", (tokens, text) => {
    linuxHost();
    expect(formatComboLong(tokens)).toBe(text);
  });
  it("names a mouse binding's modifiers", () => {
    linuxHost();
    expect(formatMouse({ button: 4, mods: ["command", "Control"] })).toBe("Ctrl+Super + Forward");
  });
  it("no text shows a macOS key sign", () => {
    linuxHost();
    for (const lang of ["en", "zh"] as const) {
      applyLanguage(lang);
      for (const row of keyNames.cases) expect(formatCombo(row.keys) + formatComboLong(row.keys)).not.toMatch(/[⌘⌥⌃⇧↩⌫⇥]/);
    }
  });
  it("a record with a broken table keeps the symbols", () => {
    window.__voxquill = {
      invoke: () => Promise.resolve(null),
      listen: () => Promise.resolve(() => undefined),
      platform: { ...LINUX, keyNames: { en: { Control: 5 }, zh: {} } } as never,
    };
    expect(formatCombo(["Control", "V"])).toBe("⌃V");
  });
});

describe("hold and hands-free defaults", () => {
  it("restores the keys and keeps the mouse bindings", () => {
    const s = withDefaults({ hold: { keys: ["Option"], mouse: { button: 5, mods: [] } }, toggle: { keys: ["Option", "Space"], mouse: null } });
    expect(holdToggleAreDefaults(s)).toBe(false);
    const r = restoreHoldToggleDefaults(s);
    expect([r.hold, r.toggle.keys, holdToggleAreDefaults(r)]).toEqual([{ keys: ["Fn"], mouse: { button: 5, mods: [] } }, ["Fn", "Space"], true]);
  });
  it("the same keys in another order are not the defaults", () => {
    expect(holdToggleAreDefaults(withDefaults({ toggle: { keys: ["Space", "Fn"], mouse: null } }))).toBe(false);
    expect(bindingKeys({ keys: ["Space", "Fn", "fn"] })).toEqual(["Fn", "Space"]);
    expect(bindingKeys({ keys: null })).toEqual([]);
  });
});

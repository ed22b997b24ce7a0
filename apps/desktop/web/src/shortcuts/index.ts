// The shortcut model: the six actions with their default bindings, the key vocabulary and its canonical
// order, the checks of one combination and of the whole set, and the two display forms. The vocabulary and
// checks agree with the back end's validation that `save_settings` runs (one shared table of cases tests it).
import { platformRecord } from "../bridge/host";
import type { DeviceShortcut, KeyList, MouseBinding, ShortcutSettings } from "../bridge/records";
import { currentLanguage, t, tf } from "../i18n";

export type ShortcutAction = keyof ShortcutSettings;

export const shortcutActions: readonly ShortcutAction[] = ["hold", "toggle", "send", "pasteLast", "undoRewrite", "translate"];

export const deviceActions: readonly ShortcutAction[] = ["hold", "toggle", "send"];

export const actionLabels: Readonly<Record<ShortcutAction, string>> = {
  hold: "Hold to talk",
  toggle: "Hands-free",
  send: "Send",
  pasteLast: "Paste last transcript",
  undoRewrite: "Undo rewrite",
  translate: "Translate trigger key",
};

export function defaultShortcuts(): ShortcutSettings {
  return {
    hold: { keys: ["Fn"], mouse: null },
    toggle: { keys: ["Fn", "Space"], mouse: null },
    send: { keys: null, mouse: null },
    pasteLast: { keys: ["Control", "Command", "V"] },
    undoRewrite: { keys: ["Control", "Shift", "Command", "V"] },
    translate: { keys: ["Control"] },
  };
}

export const modifierTokens = ["Fn", "Control", "Option", "Shift", "Command"] as const;
export const mainKeyTokens: readonly string[] = [
  ..."ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789".split(""),
  "Return",
  "Space",
  "Tab",
  "Delete",
  "Escape",
  "=",
  "-",
  "]",
  "[",
  "'",
  ";",
  "\\",
  ",",
  "/",
  ".",
  "`",
];

export const MESSAGES = {
  unsupported: "Unsupported key. Use modifiers, letters, numbers, or Return/Space/Tab/Delete/Escape.",
  empty: "Choose at least one key.",
  oneMain: "Choose modifiers and at most one main key.",
  holdNeedsKeys: "Hold to talk requires a keyboard binding.",
  mouse: "Use mouse buttons 2 through 31 with modifiers only.",
  differ: "Shortcut bindings must differ.",
} as const;

// Letter case is compared on ASCII letters only, as the back end does (a Kelvin sign is not a K).
function asciiLower(s: string): string {
  return s.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

export function isModifier(token: string): boolean {
  return (modifierTokens as readonly string[]).includes(token);
}

export function normalizeKeyToken(text: string): string | null {
  const trimmed = text.trim();
  const lower = asciiLower(trimmed);
  if (lower === "enter") return "Return";
  for (const m of modifierTokens) if (asciiLower(m) === lower) return m;
  for (const k of mainKeyTokens) if (asciiLower(k) === lower) return k;
  return null;
}

function rank(token: string): number {
  const i = (modifierTokens as readonly string[]).indexOf(token);
  return i >= 0 ? i + 1 : 100;
}

export function sortKeyTokens(tokens: readonly string[]): string[] {
  return [...new Set(tokens)].sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
}

export type ComboCheck = { tokens: string[]; error?: undefined } | { tokens: []; error: string };

export function validateCombo(tokens: readonly string[]): ComboCheck {
  const normalized: string[] = [];
  for (const raw of tokens) {
    const n = normalizeKeyToken(raw);
    if (n === null) return { tokens: [], error: MESSAGES.unsupported };
    normalized.push(n);
  }
  const sorted = sortKeyTokens(normalized);
  if (sorted.length === 0) return { tokens: [], error: MESSAGES.empty };
  if (sorted.filter((k) => !isModifier(k)).length > 1) return { tokens: [], error: MESSAGES.oneMain };
  return { tokens: sorted };
}

export function sameCombo(a: readonly string[] | null | undefined, b: readonly string[] | null | undefined): boolean {
  if (!a || !b) return false;
  const x = validateCombo(a);
  const y = validateCombo(b);
  if (x.error !== undefined || y.error !== undefined) return false;
  return x.tokens.length === y.tokens.length && x.tokens.every((k, i) => k === y.tokens[i]);
}

function sortedMods(mods: readonly string[]): string[] {
  return sortKeyTokens(mods.map((m) => normalizeKeyToken(m) ?? m));
}

export function sameMouse(a: MouseBinding | null | undefined, b: MouseBinding | null | undefined): boolean {
  if (!a || !b || a.button !== b.button) return false;
  const x = sortedMods(a.mods ?? []);
  const y = sortedMods(b.mods ?? []);
  return x.length === y.length && x.every((m, i) => m === y[i]);
}

function hasKeys(keys: KeyList | undefined): keys is string[] {
  return Array.isArray(keys) && keys.length > 0;
}

export function conflictingActions(shortcuts: ShortcutSettings): Set<ShortcutAction> {
  const out = new Set<ShortcutAction>();
  for (let i = 0; i < shortcutActions.length; i++) {
    for (let j = i + 1; j < shortcutActions.length; j++) {
      const a = shortcutActions[i] as ShortcutAction;
      const b = shortcutActions[j] as ShortcutAction;
      const ka = shortcuts[a]?.keys;
      const kb = shortcuts[b]?.keys;
      let clash = hasKeys(ka) && hasKeys(kb) && sameCombo(ka, kb);
      if (!clash && deviceActions.includes(a) && deviceActions.includes(b)) {
        clash = sameMouse((shortcuts[a] as DeviceShortcut).mouse, (shortcuts[b] as DeviceShortcut).mouse);
      }
      if (clash) {
        out.add(a);
        out.add(b);
      }
    }
  }
  return out;
}

function validMouse(m: MouseBinding): boolean {
  if (!Number.isInteger(m.button) || m.button < 2 || m.button > 31) return false;
  return (m.mods ?? []).every((mod) => {
    const n = normalizeKeyToken(mod);
    return n !== null && isModifier(n);
  });
}

// The first message of the whole set (English; the caller translates), or null when the set is valid.
export function validateShortcutSet(shortcuts: ShortcutSettings, conflicts?: Set<ShortcutAction>): string | null {
  if (!hasKeys(shortcuts.hold?.keys)) return MESSAGES.holdNeedsKeys;
  for (const action of shortcutActions) {
    const binding = shortcuts[action];
    if (!binding) continue;
    if (Array.isArray(binding.keys)) {
      const check = validateCombo(binding.keys);
      if (check.error !== undefined) return check.error;
    }
    const mouse = deviceActions.includes(action) ? (binding as DeviceShortcut).mouse : null;
    if (mouse && !validMouse(mouse)) return MESSAGES.mouse;
  }
  const clash = conflicts ?? conflictingActions(shortcuts);
  return clash.size > 0 ? MESSAGES.differ : null;
}

const COMPACT_SYMBOLS: Readonly<Record<string, string>> = { Control: "⌃", Option: "⌥", Shift: "⇧", Command: "⌘" };

function symbolOf(token: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(COMPACT_SYMBOLS, token) ? COMPACT_SYMBOLS[token] : undefined;
}

function compactToken(token: string): string {
  if (token === "Fn") return platformRecord().fnKey.compact;
  return symbolOf(token) ?? t(token);
}

// The platform's names of the keys in the interface language, or null where keys show as macOS symbols.
function keyNames(): Readonly<Record<string, string>> | null {
  const names = platformRecord().keyNames;
  return names ? names[currentLanguage()] : null;
}

function ownName(names: Readonly<Record<string, string>>, token: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(names, token) ? names[token] : undefined;
}

// The compact form. With the platform's key names (Linux): each key by its name, joined with "+", as the
// back end's tray hints write them. Otherwise symbols for the four modifiers, " + " before a token that
// does not follow one of them.
export function formatCombo(tokens: readonly string[] | null | undefined): string {
  if (!tokens || tokens.length === 0) return "—";
  const names = keyNames();
  if (names) return tokens.map((token) => ownName(names, token) ?? token).join("+");
  let out = "";
  tokens.forEach((token, i) => {
    const prev = i > 0 ? (tokens[i - 1] as string) : null;
    if (prev !== null && symbolOf(prev) === undefined) out += " + ";
    out += compactToken(token);
  });
  return out;
}

const MOUSE_LONG: Readonly<Record<string, string>> = {
  MouseForward: "Mouse Fwd",
  MouseBackward: "Mouse Back",
  MouseMiddle: "Mouse Mid",
};

export function formatComboLong(tokens: readonly string[] | null | undefined): string {
  if (!tokens || tokens.length === 0) return "—";
  const names = keyNames();
  if (names) {
    const linux = (token: string): string => {
      if (token === "Fn") return platformRecord().fnKey.long;
      return ownName(names, token) ?? MOUSE_LONG[token] ?? token;
    };
    return tokens.map(linux).join(" + ");
  }
  const long = (token: string): string => {
    switch (token) {
      case "Fn":
        return platformRecord().fnKey.long;
      case "Option":
        return "⌥ Option";
      case "Command":
        return "⌘ Cmd";
      case "Control":
        return "⌃ Ctrl";
      case "Shift":
        return "⇧ Shift";
      case "Space":
        return t("Space");
      case "Enter":
        return "↩ Enter";
      case "Tab":
        return "⇥ Tab";
      case "Backspace":
        return "⌫";
      default:
        return MOUSE_LONG[token] ?? token;
    }
  };
  return tokens.map(long).join(" + ");
}

export function mouseButtonName(button: number): string {
  if (button === 2) return t("Middle");
  if (button === 3) return t("Back");
  if (button === 4) return t("Forward");
  return tf("Mouse {n}", { n: button });
}

export function formatMouse(mouse: MouseBinding | null | undefined): string {
  if (!mouse) return "—";
  const mods = sortedMods(mouse.mods ?? []);
  const name = mouseButtonName(mouse.button);
  return mods.length > 0 ? `${formatCombo(mods)} + ${name}` : name;
}

export function bindingKeys(binding: { keys: KeyList } | null | undefined): string[] {
  return binding && Array.isArray(binding.keys) ? sortKeyTokens(binding.keys.map((k) => normalizeKeyToken(k) ?? k)) : [];
}

export function restoreHoldToggleDefaults(shortcuts: ShortcutSettings): ShortcutSettings {
  const d = defaultShortcuts();
  return {
    ...shortcuts,
    hold: { ...shortcuts.hold, keys: d.hold.keys },
    toggle: { ...shortcuts.toggle, keys: d.toggle.keys },
  };
}

function sameList(a: KeyList | undefined, b: KeyList): boolean {
  if (!a || !b) return a === b;
  return a.length === b.length && a.every((k, i) => k === b[i]);
}

export function holdToggleAreDefaults(shortcuts: ShortcutSettings): boolean {
  const d = defaultShortcuts();
  return sameList(shortcuts.hold?.keys, d.hold.keys) && sameList(shortcuts.toggle?.keys, d.toggle.keys);
}

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  applyLanguage,
  currentLanguage,
  dateLocale,
  ERROR_TEXTS,
  errorText,
  fill,
  joinWords,
  languageForSetting,
  plural,
  refreshFromStorage,
  setLanguage,
  setLinuxWording,
  splitAtKey,
  startLanguage,
  stopLanguage,
  STORAGE_KEY,
  subscribe,
  t,
  tf,
} from "../src/i18n";
import { LINUX_WORDING } from "../src/i18n/linux";
import { GLOSSARY_HINT, ORGANIZE_SAMPLE, ZH } from "../src/i18n/zh";
import fixture from "./fixtures/interface-texts.json";

const SRC = join(__dirname, "..", "src");

function setBrowserLanguage(tag: string) {
  Object.defineProperty(window.navigator, "language", { get: () => tag, configurable: true });
}

beforeEach(() => {
  stopLanguage();
  localStorage.clear();
  setBrowserLanguage("en-US");
  setLinuxWording(true);
});
afterEach(() => {
  stopLanguage();
  delete window.__voxquill;
});

const listedKeys = fixture.groups.flatMap((g) => g.keys);
const errorEnglish = fixture.errors.map((e) => e.en);

function placeholders(s: string): string[] {
  return [...s.matchAll(/\{[a-z]+\}/g)].map((m) => m[0]).sort();
}

describe("the Chinese table", () => {
  it("has exactly the listed texts, the error texts and the two samples", () => {
    const expected = new Set([...listedKeys, ...errorEnglish, ORGANIZE_SAMPLE, GLOSSARY_HINT]);
    expect(new Set(Object.keys(ZH))).toEqual(expected);
  });

  it("holds the error table and the quoted rows as given", () => {
    const table = Object.entries(ERROR_TEXTS).map(([code, en]) => ({ code, en, zh: ZH[en] }));
    expect(table).toEqual(fixture.errors);
    for (const row of fixture.quoted) expect([row.en, ZH[row.en]]).toEqual([row.en, row.zh]);
  });

  it("keeps every placeholder of a key once in its Chinese text and in the Linux wording", () => {
    const bad: string[] = [];
    for (const [en, zh] of Object.entries(ZH)) if (placeholders(en).join() !== placeholders(zh).join()) bad.push(en);
    for (const [en, w] of Object.entries(LINUX_WORDING)) {
      if (placeholders(en).join() !== placeholders(w.en).join() || placeholders(en).join() !== placeholders(w.zh).join()) bad.push(en);
      expect(ZH[en], en).toBeDefined();
    }
    expect(bad).toEqual([]);
  });

  it("gives a singular and its plural the same Chinese text", () => {
    for (const [one, other] of [
      ["{n} word", "{n} words"],
      ["entries", "entries"],
    ] as const)
      expect(ZH[one]).toBe(ZH[other]);
  });

  it("has a row for every t(…) literal of the views, found with the compiler", () => {
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const p = join(dir, name);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.tsx?$/.test(name)) files.push(p);
      }
    };
    walk(SRC);
    const literals: Array<[string, string]> = [];
    for (const file of files) {
      const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);
      const visit = (node: ts.Node) => {
        if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && ["t", "tf", "plural"].includes(node.expression.text)) {
          const args = node.expression.text === "plural" ? node.arguments.slice(1) : node.arguments.slice(0, 1);
          for (const a of args) if (ts.isStringLiteral(a) || ts.isNoSubstitutionTemplateLiteral(a)) literals.push([file, a.text]);
        }
        ts.forEachChild(node, visit);
      };
      visit(source);
    }
    expect(literals.length).toBeGreaterThan(0);
    expect(literals.filter(([, text]) => !(text in ZH))).toEqual([]);
  });
});

describe("lookup and filling", () => {
  it.each([
    ["Processing...", "en", "Processing..."],
    ["Processing...", "zh", "处理中…"],
    ["Processing…", "zh", "Processing…"],
    ["A text without a row", "zh", "A text without a row"],
    ["Won't fit", "zh", "装不下"],
    ["Won’t fit", "zh", "Won’t fit"],
    ["constructor", "zh", "constructor"],
    ["__proto__", "en", "__proto__"],
    ["hasOwnProperty", "zh", "hasOwnProperty"],
  ] as const)("%j in %s shows %j", (text, lang, shown) => {
    applyLanguage(lang);
    expect(t(text)).toBe(shown);
  });

  it.each([
    ["en", "3 more also added"],
    ["zh", "另有 3 个词也已加入"],
  ] as const)("fills a count in %s", (lang, shown) => {
    applyLanguage(lang);
    expect(tf("{n} more also added", { n: 3 })).toBe(shown);
  });

  it("replaces only the first occurrence of a placeholder and leaves the ones without a value", () => {
    expect(fill("Speech: {a} · Polish: {b}", { a: "SenseVoice" })).toBe("Speech: SenseVoice · Polish: {b}");
    expect(fill("{n} and {n}", { n: 2 })).toBe("2 and {n}");
    expect(fill("{word}", { word: "$& $1" })).toBe("$& $1");
  });

  it.each([
    [1, "en", "1 word"],
    [0, "en", "0 words"],
    [2, "en", "2 words"],
    [1, "zh", "1 词"],
    [5, "zh", "5 词"],
  ] as const)("plural of %d in %s", (n, lang, shown) => {
    applyLanguage(lang);
    expect(plural(n, "{n} word", "{n} words")).toBe(shown);
  });

  it("splits a text at {key}", () => {
    applyLanguage("zh");
    expect(splitAtKey(t("Hold {key} and speak"))).toEqual(["按住 ", " 说话"]);
    expect(splitAtKey(t("Settings"))).toBeNull();
  });

  it.each([
    ["speechModelNotLoaded", "recordingFailed", "The speech model isn't loaded. Load it in Engine settings."],
    ["noSuchCode", "translationFailed", "Translation failed. Check your connection or Engine settings."],
    ["", "saveCloudKeyFailed", "Could not save the API key. Try again."],
    ["The speech model isn't loaded. Load it in Engine settings.", "deleteCloudKeyFailed", "Could not remove the API key. Try again."],
    [{ code: "speechModelNotLoaded" }, "recordingFailed", "Recording failed. Try again."],
    [null, "recordingFailed", "Recording failed. Try again."],
    ["toString", "recordingFailed", "Recording failed. Try again."],
  ] as const)("error value %j with fallback %s", (value, fallback, shown) => {
    expect(errorText(value, fallback)).toBe(shown);
    applyLanguage("zh");
    expect(errorText(value, fallback)).toBe(ZH[shown]);
  });

  it("formats dates and joins words by language", () => {
    expect([dateLocale(), joinWords(["a", "b"])]).toEqual(["en-US", "a, b"]);
    applyLanguage("zh");
    expect([dateLocale(), joinWords(["甲", "乙"])]).toEqual(["zh-CN", "甲、乙"]);
  });
});

describe("the Linux wording", () => {
  const shown = (lang: "en" | "zh") => {
    applyLanguage(lang);
    return [...listedKeys, ...errorEnglish].map((k) => t(k));
  };

  it.each(["en", "zh"] as const)("no %s text names the other machine's facilities", (lang) => {
    const offending = shown(lang).filter((s) => /⌘|System Settings|系统设置|Globe|地球仪|程序坞|\bMac\b|[Dd]ock\b/.test(s));
    expect(offending).toEqual([]);
  });

  it("changes nothing but the listed texts", () => {
    window.__voxquill = { invoke: () => Promise.resolve(null), listen: () => Promise.resolve(() => undefined), platform: { version: "", fnKey: { compact: "R⌃", long: "Right Ctrl" } } };
    setLinuxWording(false);
    const original = shown("en");
    setLinuxWording(true);
    const linux = shown("en");
    const changed = [...listedKeys, ...errorEnglish].filter((_, i) => original[i] !== linux[i]);
    expect(new Set(changed)).toEqual(new Set(Object.keys(LINUX_WORDING)));
  });

  it.each([
    [undefined, "except Fn."],
    [{ version: "0.0.4", fnKey: { compact: "R⌃", long: "Right Ctrl" } }, "except Right Ctrl."],
  ])("names the stand-in key from the platform record %j", (platform, part) => {
    window.__voxquill = { invoke: () => Promise.resolve(null), listen: () => Promise.resolve(() => undefined), ...(platform ? { platform } : {}) };
    expect(t("Press the toggle shortcut to finish and paste. Return finishes, pastes, and replays the pressed modifiers except Fn. Esc cancels.")).toContain(part);
  });
});

describe("choosing the language", () => {
  it.each([
    [null, "zh-TW", "zh"],
    [null, "ZH", "zh"],
    [null, "zh-Hans-CN", "zh"],
    [null, "en-GB", "en"],
    [null, "ja", "en"],
    [null, "fr", "en"],
    ["en", "zh-CN", "en"],
    ["zh", "en-US", "zh"],
    ["fr", "zh-CN", "zh"],
    ["system", "en-US", "en"],
  ])("stored %j in a %s web view starts in %s", (stored, tag, lang) => {
    if (stored !== null) localStorage.setItem(STORAGE_KEY, stored);
    setBrowserLanguage(tag);
    startLanguage();
    expect(currentLanguage()).toBe(lang);
    expect(document.documentElement.lang).toBe(lang === "zh" ? "zh-CN" : "en");
  });

  it("the system setting in a Chinese web view gives Chinese and stores it", () => {
    setBrowserLanguage("zh-CN");
    startLanguage();
    setLanguage(languageForSetting("system"));
    expect(localStorage.getItem(STORAGE_KEY)).toBe("zh");
    setLanguage(languageForSetting("en"));
    expect([currentLanguage(), localStorage.getItem(STORAGE_KEY)]).toEqual(["en", "en"]);
  });

  it("applies a change another window stored, without storing it again", () => {
    startLanguage();
    const seen: string[] = [];
    subscribe(() => seen.push(currentLanguage()));
    const store = vi.spyOn(Storage.prototype, "setItem");
    window.dispatchEvent(new StorageEvent("storage", { key: STORAGE_KEY, newValue: "zh" }));
    window.dispatchEvent(new StorageEvent("storage", { key: STORAGE_KEY, newValue: "klingon" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "other", newValue: "en" }));
    expect(seen).toEqual(["zh"]);
    expect(store).not.toHaveBeenCalled();
    store.mockRestore();
  });

  it("runs each subscriber once per change, and not after it unsubscribed", () => {
    startLanguage();
    let calls = 0;
    const off = subscribe(() => calls++);
    setLanguage("zh");
    setLanguage("zh");
    applyLanguage("zh");
    setLanguage("en");
    off();
    setLanguage("zh");
    expect(calls).toBe(2);
  });

  it("the notice card picks up the stored language before a card", () => {
    startLanguage();
    localStorage.setItem(STORAGE_KEY, "zh");
    refreshFromStorage();
    expect(currentLanguage()).toBe("zh");
  });
});

import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { parseGlossary, serializeGlossary } from "../src/views/main/settings/dictation/model";
import { deliver } from "./support/acts";
import type { FakeBackend } from "./support/fakeBackend";
import { openSection, saves, settingsBackend, settingsCases, settle, storedRecord } from "./support/settingsPages";

let backend: FakeBackend;

settingsCases(() => backend, () => {
  backend = settingsBackend();
});

const ALICE_BOB = "Alice, Bob\nGPT=ChatGPT";

const emit = (event: string, payload: unknown) => deliver(backend, event, payload);

function row(label: string): HTMLElement {
  return screen.getByRole("button", { name: new RegExp(`^${label}`) }).closest(".vq-row") as HTMLElement;
}

function sentVocabulary(): string[] {
  return backend.callsOf("glossary_set").map((c) => String(c.args.vocabulary));
}

describe("the glossary text", () => {
  it.each([
    { name: "terms and a rule", text: ALICE_BOB, terms: ["Alice", "Bob"], rules: [["GPT", "ChatGPT"]] },
    { name: "an equals sign first is a term", text: "=x", terms: ["=x"], rules: [] },
    { name: "an empty right side is a term", text: "x=", terms: ["x="], rules: [] },
    { name: "the full-width equals sign makes a rule", text: "A＝B", terms: [], rules: [["A", "B"]] },
    { name: "full-width comma and semicolons split", text: "甲，乙；丙;丁", terms: ["甲", "乙", "丙", "丁"], rules: [] },
    { name: "sides are trimmed, empty pieces dropped", text: " k8s = Kubernetes ,, \n ;", terms: [], rules: [["k8s", "Kubernetes"]] },
    { name: "only the first equals sign divides", text: "a=b=c", terms: [], rules: [["a", "b=c"]] },
  ])("$name", ({ text, terms, rules }) => {
    const g = parseGlossary(text);
    expect([g.terms, g.rules.map((r) => [r.heard, r.written])]).toEqual([terms, rules]);
  });

  it.each([
    { name: "terms on one line, a rule per line", terms: ["Alice", "Bob"], rules: [{ heard: "GPT", written: "ChatGPT" }], text: ALICE_BOB },
    { name: "a rule with an empty side is dropped", terms: [], rules: [{ heard: " x ", written: " " }, { heard: " a ", written: " b " }], text: "a=b" },
    { name: "nothing gives the empty text", terms: [], rules: [], text: "" },
  ])("written back: $name", ({ terms, rules, text }) => {
    expect(serializeGlossary(terms, rules)).toBe(text);
  });
});

describe("dictation settings: vocabulary", () => {
  it("counts entries and rules, and removing Bob sends the rest", async () => {
    await openSection(backend, "dictation", storedRecord({ output: { customVocabulary: ALICE_BOB } }));
    expect(row("Glossary").textContent).toContain("2 entries");
    expect(row("Replacement rules").textContent).toContain("1 rules");
    fireEvent.click(screen.getByRole("button", { name: /^Glossary/ }));
    expect((document.querySelector(".voxquill-dialog") as HTMLElement).style.getPropertyValue("--vq-card")).not.toBe("");
    const chips = within(screen.getByRole("dialog")).getByRole("list");
    const bob = within(chips).getByText("Bob").closest("li") as HTMLElement;
    fireEvent.click(within(bob).getByRole("button", { name: "Remove" }));
    await settle();
    expect(sentVocabulary()).toEqual(["Alice\nGPT=ChatGPT"]);
    // The page waits for the back end's text; its chips change only then.
    expect(within(chips).getByText("Bob")).toBeTruthy();
    await emit("voxquill://custom-vocabulary", "Alice\nGPT=ChatGPT");
    expect(within(screen.getByRole("dialog")).queryByText("Bob")).toBeNull();
  });

  it.each([
    { name: "a word already listed sends the unchanged list", typed: "Bob", via: "Enter", sent: ALICE_BOB },
    { name: "a new word is appended", typed: "Carol", via: "Add", sent: "Alice, Bob, Carol\nGPT=ChatGPT" },
    { name: "a typed rule becomes a rule", typed: "vq ＝ VoxQuill", via: "Enter", sent: "Alice, Bob\nGPT=ChatGPT\nvq=VoxQuill" },
    { name: "separators only add nothing", typed: " ，; ", via: "Enter", sent: null },
  ])("adding: $name", async ({ typed, via, sent }) => {
    await openSection(backend, "dictation", storedRecord({ output: { customVocabulary: ALICE_BOB } }));
    fireEvent.click(screen.getByRole("button", { name: /^Glossary/ }));
    const dialog = screen.getByRole("dialog");
    const field = within(dialog).getByRole("textbox", { name: "Glossary" });
    fireEvent.change(field, { target: { value: typed } });
    if (via === "Enter") fireEvent.keyDown(field, { key: "Enter" });
    else fireEvent.click(within(dialog).getByRole("button", { name: "Add" }));
    await settle();
    expect(sentVocabulary()).toEqual(sent === null ? [] : [sent]);
    expect((field as HTMLInputElement).value).toBe(sent === null ? typed : "");
  });

  it("removing an auto-learned chip undoes the learning instead of rewriting the text", async () => {
    backend.answer("learned_terms_list", [{ term: "kubernetes", observed: "cooper nettys", learnedAt: "2026-03-01T10:00:00Z" }]);
    await openSection(backend, "dictation", storedRecord({ output: { customVocabulary: "Kubernetes, Bob" } }));
    fireEvent.click(screen.getByRole("button", { name: /^Glossary/ }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("auto")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove Kubernetes and don’t learn again" }));
    await settle();
    expect(backend.callsOf("learn_undo").map((c) => c.args)).toEqual([{ ids: ["Kubernetes"] }]);
    expect(sentVocabulary()).toEqual([]);
  });

  it("switches the packs in sequence: all, zh, off, en", async () => {
    await openSection(backend, "dictation", storedRecord({ output: { lexiconMode: "all" } }));
    fireEvent.click(screen.getByRole("button", { name: /^Built-in lexicon/ }));
    const dialog = screen.getByRole("dialog");
    for (const name of ["English lexicon", "Chinese mainstream lexicon", "English lexicon"]) {
      fireEvent.click(within(dialog).getByRole("switch", { name }));
      await settle();
    }
    expect(saves(backend).map((s) => s.output.lexiconMode)).toEqual(["zh", "off", "en"]);
    expect(row("Built-in lexicon").textContent).toContain("English");
  });

  it.each([
    { rank: 150, word: "High" },
    { rank: 96, word: "Medium" },
    { rank: 95, word: "Low" },
  ])("a lookup of rank $rank reads $word", async ({ rank, word }) => {
    backend.answer("lexicon_lookup", { found: true, pack: "en", rank, pos: "" });
    await openSection(backend, "dictation", storedRecord());
    fireEvent.click(screen.getByRole("button", { name: /^Built-in lexicon/ }));
    fireEvent.click(within(screen.getByRole("dialog")).getAllByRole("button", { name: "View examples & search" })[1] as HTMLElement);
    fireEvent.change(screen.getByRole("textbox", { name: "Type a word to check if it is included" }), { target: { value: "claude" } });
    await settle();
    expect(backend.callsOf("lexicon_lookup").map((c) => c.args)).toEqual([{ word: "claude" }]);
    expect(screen.getByRole("status").textContent?.trim().endsWith(`Included · Commonness ${word}`)).toBe(true);
  });

  it("a word not in the packs can be added once, and a new search forgets that", async () => {
    backend.answer("lexicon_lookup", { found: false, rank: 0, pos: "" });
    await openSection(backend, "dictation", storedRecord({ output: { customVocabulary: "Alice" } }));
    fireEvent.click(screen.getByRole("button", { name: /^Built-in lexicon/ }));
    fireEvent.click(within(screen.getByRole("dialog")).getAllByRole("button", { name: "View examples & search" })[0] as HTMLElement);
    const field = screen.getByRole("textbox", { name: "Type a word to check if it is included" });
    fireEvent.change(field, { target: { value: " Voxquill " } });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Add to my vocabulary" }));
    await settle();
    expect(sentVocabulary()).toEqual(["Alice, Voxquill"]);
    expect(screen.getByRole("status").textContent).toContain("Added");
    fireEvent.change(field, { target: { value: " Voxquil" } });
    await settle();
    expect(screen.getByRole("button", { name: "Add to my vocabulary" })).toBeTruthy();
  });

  it("blocked words: allow, block again, and the row leaves the page once the list is empty", async () => {
    const word = { term: "claud", observed: "cloud", blockedAt: "2026-03-05T09:00:00" };
    backend.answer("learn_blocklist_list", [word]);
    await openSection(backend, "dictation", storedRecord());
    expect(row("Blocked words").textContent).toContain("1 word");
    fireEvent.click(screen.getByRole("button", { name: /^Blocked words/ }));
    await settle();
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("cloud → claud · 03-05");
    fireEvent.click(within(dialog).getByRole("button", { name: "Allow again claud" }));
    await settle();
    expect(dialog.textContent).toContain("Can be learned again");
    fireEvent.click(within(dialog).getByRole("button", { name: "Block again claud" }));
    await settle();
    expect(backend.callsOf("learn_blocklist_block").map((c) => c.args)).toEqual([{ term: "claud", observed: "cloud" }]);
    backend.answer("learn_blocklist_list", []);
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    await settle();
    expect(screen.queryByRole("button", { name: /^Blocked words/ })).toBeNull();
  });

  it("a learned-words target opens its dialog once", async () => {
    await openSection(backend, "dictation", storedRecord());
    await emit("voxquill://learn-open", "blocked");
    await settle();
    expect(screen.getByRole("dialog").textContent).toContain("Blocked words");
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Close" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("dictation settings: rewrite level", () => {
  function option(name: string): HTMLElement {
    return within(screen.getByRole("radiogroup", { name: "Rewrite level" })).getByRole("radio", { name: new RegExp(`^${name}`) });
  }

  it.each([
    { from: "raw", key: "ArrowUp", to: "organize" },
    { from: "organize", key: "ArrowDown", to: "raw" },
    { from: "polish", key: "ArrowRight", to: "organize" },
    { from: "polish", key: "ArrowLeft", to: "raw" },
  ])("$key on $from selects $to and takes the focus there", async ({ from, key, to }) => {
    await openSection(backend, "dictation", storedRecord({ output: { rewriteLevel: from } }));
    const names: Record<string, string> = { raw: "Raw", polish: "Polish", organize: "Organize" };
    const start = option(names[from] as string);
    expect(start.tabIndex).toBe(0);
    fireEvent.keyDown(start, { key });
    await settle();
    expect(saves(backend).map((s) => s.output.rewriteLevel)).toEqual([to]);
    expect(document.activeElement).toBe(option(names[to] as string));
    expect(option(names[to] as string).getAttribute("aria-checked")).toBe("true");
  });

  it("without a text model Polish keeps its choice but says it runs as Raw, until Raw is chosen", async () => {
    await openSection(backend, "dictation", storedRecord({ output: { rewriteLevel: "polish" }, provider: { mode: "custom", customLlm: "off", sttProvider: "openai" } }));
    const note = () => screen.queryByText("No text model is set, so Polish and Organize run as Raw.");
    expect(note()).toBeTruthy();
    expect(option("Polish").title).toBe("Needs a text model");
    fireEvent.click(option("Raw"));
    await settle();
    expect(note()).toBeNull();
    expect(saves(backend).map((s) => s.output.rewriteLevel)).toEqual(["raw"]);
  });
});

describe("dictation settings: audio capture", () => {
  async function openAudio(audio: Record<string, unknown>) {
    await openSection(backend, "dictation", storedRecord({ audio }));
    fireEvent.click(screen.getByRole("button", { name: "Audio capture" }));
  }
  const field = (label: string) => screen.getByRole("spinbutton", { name: label }) as HTMLInputElement;

  it("Reset stores the page's own values, not the back end's defaults", async () => {
    await openAudio({ silenceMs: 700, voiceThreshold: 0.002, minVoiceMs: 180, maxUtteranceSecs: 60 });
    fireEvent.click(screen.getByRole("button", { name: "Reset" }));
    await settle();
    expect(saves(backend).map((s) => s.audio)).toEqual([{ silenceMs: 900, voiceThreshold: 0.003, minVoiceMs: 220, maxUtteranceSecs: 60 }]);
  });

  it.each([
    { name: "a fraction in a whole-number field is rounded", label: "Max recording duration", field: "maxUtteranceSecs", typed: "12.5", commit: "blur", stored: 13 },
    { name: "a negative silence is raised to the least", label: "Silence threshold", field: "silenceMs", typed: "-100", commit: "Enter", stored: 200 },
    { name: "too long a silence is lowered to the most", label: "Silence threshold", field: "silenceMs", typed: "99999", commit: "blur", stored: 3000 },
    { name: "the voice threshold is clamped, not rounded", label: "Voice threshold", field: "voiceThreshold", typed: "0.9", commit: "Enter", stored: 0.05 },
    { name: "a short voice is rounded then raised", label: "Min voice duration", field: "minVoiceMs", typed: "12.4", commit: "blur", stored: 60 },
  ])("$name", async ({ label, field: name, typed, commit, stored }) => {
    await openAudio({ silenceMs: 900, voiceThreshold: 0.003, minVoiceMs: 220, maxUtteranceSecs: 60 });
    const input = field(label);
    fireEvent.change(input, { target: { value: typed } });
    await settle();
    if (commit === "blur") fireEvent.blur(input);
    else fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    const values = saves(backend).map((s) => s.audio[name] as number);
    for (const v of values) expect(Number.isFinite(v)).toBe(true);
    expect(values.at(-1)).toBe(stored);
    expect(saves(backend).every((s) => Object.keys(s.audio).length === 4)).toBe(true);
    expect(input.value).toBe(String(stored));
  });

  it("every value a save carries lies in its row's range while typing", async () => {
    await openAudio({ silenceMs: 900, voiceThreshold: 0.003, minVoiceMs: 220, maxUtteranceSecs: 60 });
    const input = field("Max recording duration");
    for (const text of ["1", "12", "12.", "12.5", "-", "-1", "400"]) {
      fireEvent.change(input, { target: { value: text } });
      await settle();
    }
    const values = saves(backend).map((s) => s.audio.maxUtteranceSecs as number);
    expect(values.every((v) => Number.isInteger(v) && v >= 4 && v <= 300)).toBe(true);
    fireEvent.blur(input);
    await settle();
    expect(saves(backend).at(-1)?.audio.maxUtteranceSecs).toBe(300);
  });
});

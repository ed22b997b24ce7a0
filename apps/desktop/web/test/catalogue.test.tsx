import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ProviderSettings } from "../src/bridge/records";
import { cloudModelPart, languageName, localSttEngines, localTextModels, settingsSectionOrDefault, splitLanguagePair, joinLanguagePair, systemHomeLanguage } from "../src/catalogue/catalogues";
import {
  accuracyLabel,
  applyEngineChoice,
  engineContext,
  engineModeLabel,
  engineSummary,
  fitTier,
  freezeCustomCombo,
  languageSupport,
  sizeInGb,
  speechChoice,
  sttEngineOptionLabel,
  textChoice,
} from "../src/catalogue/engine";
import { EngineNote } from "../src/catalogue/EngineNote";
import { loadSystemSpecs, modelStateCache, useOfflineReadiness } from "../src/catalogue/modelState";
import { applyLanguage, stopLanguage } from "../src/i18n";
import { FakeBackend, flush } from "./support/fakeBackend";
import { emptyModelCache } from "./support/modelCache";

const online: ProviderSettings = {
  mode: "online",
  sttProvider: "openai",
  offlineSttEngine: "sensevoice",
  onlineSttModel: "whisper-large-v3",
  offlineLlm: "qwen3_06b",
  onlineTextModel: "groq:openai/gpt-oss-20b",
  customLlm: "qwen35_4b",
};

let fake: FakeBackend | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  stopLanguage();
  emptyModelCache();
});

describe("choices in effect", () => {
  it.each<[string, Partial<ProviderSettings>, unknown, unknown]>([
    ["online", {}, { where: "cloud", id: "whisper-large-v3" }, { where: "cloud", id: "groq:openai/gpt-oss-20b" }],
    ["online without a speech model", { onlineSttModel: undefined }, { where: "cloud", id: "gpt-4o-mini-transcribe" }, { where: "cloud", id: "groq:openai/gpt-oss-20b" }],
    ["an unknown mode reads as online", { mode: "hybrid" }, { where: "cloud", id: "whisper-large-v3" }, { where: "cloud", id: "groq:openai/gpt-oss-20b" }],
    ["offline", { mode: "offline" }, { where: "local", id: "sensevoice" }, { where: "local", id: "qwen3_06b" }],
    ["custom with a local engine", { mode: "custom", sttProvider: "paraformer" }, { where: "local", id: "paraformer" }, { where: "local", id: "qwen35_4b" }],
    ["custom with groq keeps the stored cloud model", { mode: "custom", sttProvider: "groq" }, { where: "cloud", id: "whisper-large-v3" }, { where: "local", id: "qwen35_4b" }],
    ["custom with zipformer is cloud", { mode: "custom", sttProvider: "zipformer" }, { where: "cloud", id: "whisper-large-v3" }, { where: "local", id: "qwen35_4b" }],
    ["custom with text off", { mode: "custom", customLlm: "off" }, { where: "cloud", id: "whisper-large-v3" }, { where: "off" }],
    ["custom with an unknown text id is cloud", { mode: "custom", customLlm: "mistral:large" }, { where: "cloud", id: "whisper-large-v3" }, { where: "cloud", id: "mistral:large" }],
  ])("%s", (_name, change, speech, text) => {
    const p = { ...online, ...change };
    expect([speechChoice(p, engineContext), textChoice(p, engineContext)]).toEqual([speech, text]);
  });
});

describe("applyEngineChoice", () => {
  it("a local text model while online turns custom, and the cloud model again turns it back", () => {
    const custom = applyEngineChoice(online, engineContext, undefined, { where: "local", id: "qwen35_2b" });
    expect(custom).toMatchObject({ mode: "custom", sttProvider: "groq", customLlm: "qwen35_2b", offlineLlm: "qwen35_2b" });
    const back = applyEngineChoice(custom, engineContext, undefined, { where: "cloud", id: "groq:openai/gpt-oss-20b" });
    expect(back).toMatchObject({ mode: "online", customLlm: "qwen35_2b", onlineTextModel: "groq:openai/gpt-oss-20b" });
  });

  it.each<[string, Partial<ProviderSettings>, unknown, unknown, Partial<ProviderSettings>]>([
    ["both local gives offline", {}, { where: "local", id: "whisper" }, { where: "local", id: "qwen3_17b" }, { mode: "offline", offlineSttEngine: "whisper", offlineLlm: "qwen3_17b", sttProvider: "openai", customLlm: "qwen35_4b" }],
    ["a local engine with a cloud text model", {}, { where: "local", id: "funasr" }, undefined, { mode: "custom", sttProvider: "funasr", customLlm: "groq:openai/gpt-oss-20b", offlineSttEngine: "funasr" }],
    ["an OpenAI speech model with local text", { mode: "offline" }, { where: "cloud", id: "gpt-4o-transcribe" }, undefined, { mode: "custom", sttProvider: "openai", customLlm: "qwen3_06b", onlineSttModel: "gpt-4o-transcribe" }],
    ["an unknown cloud speech id counts as OpenAI", { mode: "offline" }, { where: "cloud", id: "new-model" }, undefined, { mode: "custom", sttProvider: "openai" }],
    ["text off keeps custom when speech changes", { mode: "custom", customLlm: "off" }, { where: "local", id: "sensevoice" }, undefined, { mode: "custom", customLlm: "off", sttProvider: "sensevoice" }],
    ["text off with both cloud is still custom", {}, undefined, { where: "off" }, { mode: "custom", customLlm: "off", sttProvider: "groq", onlineTextModel: "groq:openai/gpt-oss-20b" }],
  ])("%s", (_name, change, speech, text, expected) => {
    const p = { ...online, ...change };
    const out = applyEngineChoice(p, engineContext, speech as never, text as never);
    expect(out).toMatchObject(expected);
    expect(p).toEqual({ ...online, ...change });
  });

  it("freezes what is in effect into a custom combination", () => {
    expect(freezeCustomCombo(online)).toMatchObject({ mode: "custom", sttProvider: "groq", customLlm: "groq:openai/gpt-oss-20b" });
    expect(freezeCustomCombo({ ...online, mode: "offline" })).toMatchObject({ mode: "custom", sttProvider: "sensevoice", customLlm: "qwen3_06b" });
  });
});

describe("labels", () => {
  it.each<[Partial<ProviderSettings>, string, string, string]>([
    [{}, "en", "whisper-large-v3", "Groq · GPT-OSS 20B · recommended speed"],
    [{}, "zh", "whisper-large-v3", "Groq · GPT-OSS 20B · 推荐 · 速度"],
    [{ onlineSttModel: undefined, onlineTextModel: "openai:gpt-4o" }, "en", "gpt-4o-mini-transcribe", "OpenAI · GPT-4o"],
    [{ onlineTextModel: "acme:big" }, "en", "whisper-large-v3", "acme:big"],
    [{ mode: "offline" }, "en", "SenseVoice", "Qwen3-0.6B"],
    [{ mode: "custom", sttProvider: "openai", customLlm: "off" }, "en", "OpenAI", "Off — rules only"],
    [{ mode: "custom", sttProvider: "groq", customLlm: "openai:gpt-4o-mini" }, "en", "Groq", "gpt-4o-mini"],
    [{ mode: "custom", sttProvider: "zipformer", customLlm: "groq:openai/gpt-oss-120b" }, "en", "zipformer", "groq:openai/gpt-oss-120b"],
  ])("summary of %j in %s", (change, lang, stt, llm) => {
    applyLanguage(lang as "en" | "zh");
    expect(engineSummary({ ...online, ...change })).toEqual({ stt, llm });
  });

  it.each([
    ["sensevoice", "Fastest"],
    ["qwen3asr", "Most accurate"],
    ["paraformer", "Fast"],
    ["whisper", "Accurate"],
  ])("accuracy of %s is %s", (id, label) => {
    const e = localSttEngines.find((x) => x.id === id);
    expect(e && accuracyLabel(e.speed, e.quality)).toBe(label);
  });

  it("labels modes, options, languages and cloud ids", () => {
    expect([engineModeLabel("online"), engineModeLabel("custom"), engineModeLabel("offline"), engineModeLabel("?")]).toEqual(["Cloud", "Custom", "On this Mac", "On this Mac"]);
    expect([sttEngineOptionLabel("groq"), sttEngineOptionLabel("parakeet"), sttEngineOptionLabel("zipformer")]).toEqual(["Groq · cloud", "Parakeet v3 · en + 24 European", "zipformer"]);
    expect([languageName("yue"), languageName("it"), languageName("sv")]).toEqual(["粤语", "Italiano", "SV"]);
    expect([cloudModelPart("groq:openai/gpt-oss-20b"), cloudModelPart("plain")]).toEqual(["openai/gpt-oss-20b", "plain"]);
  });
});

describe("languages", () => {
  it.each<[readonly string[] | "all", string, unknown]>([
    ["all", "ko", { ok: true, kind: "all" }],
    [["zh", "en", "ja"], "en", { ok: true, kind: "codes", codes: ["en"] }],
    [["zh", "en", "ja"], "ja", { ok: true, kind: "codes", codes: ["ja", "en"] }],
    [["zh", "yue"], "zh", { ok: true, kind: "codes", codes: ["zh"] }],
    [["zh", "en"], "fr", { ok: false }],
  ])("support of %j for %s", (codes, home, result) => {
    expect(languageSupport(codes, home)).toEqual(result);
  });

  it.each([
    ["", { other: "zh", home: "en" }],
    ["ja-zh", { other: "ja", home: "zh" }],
    ["fr", { other: "fr", home: "en" }],
    ["-de", { other: "zh", home: "de" }],
  ])("the pair %j", (pair, parts) => {
    expect(splitLanguagePair(pair)).toEqual(parts);
  });

  it("joins a pair and reads the browser's home language", () => {
    expect(joinLanguagePair({ other: "ko", home: "en" })).toBe("ko-en");
    expect([systemHomeLanguage("pt-BR"), systemHomeLanguage("it-IT"), systemHomeLanguage("ZH")]).toEqual(["pt", "en", "zh"]);
    expect([settingsSectionOrDefault("command"), settingsSectionOrDefault("nope"), settingsSectionOrDefault(undefined)]).toEqual(["command", "dictation", "dictation"]);
  });
});

describe("sizes and fit", () => {
  it.each([
    ["2.6 GB", 8, 0.4875, "slow"],
    ["1.2 GB", 8, 0.225, "fit"],
    ["940 MB", 2, 0.688, "slow"],
    ["1.0 GB", 2, 0.75, "toobig"],
  ])("%s with %d GB of memory", (size, ram, ratio, tier) => {
    const gb = sizeInGb(size);
    expect((gb * 1.5) / ram).toBeCloseTo(ratio, 3);
    expect(fitTier({ totalRamGb: ram }, gb)?.tier).toBe(tier);
  });

  it.each([
    [null, 1],
    [{ totalRamGb: 0 }, 1],
    [{ totalRamGb: 8 }, 0],
  ])("no tier for specs %j and size %d", (specs, size) => {
    expect(fitTier(specs, size)).toBeNull();
  });

  it.each([
    ["230 MB", 230 / 1024],
    ["1.0 gb", 1],
    ["about 5GB", 5],
    ["big", 0],
  ])("%j is %d GB", (text, gb) => {
    expect(sizeInGb(text)).toBeCloseTo(gb, 6);
  });

  it("keeps every catalogue's ids and order", () => {
    expect(localSttEngines.map((e) => e.id)).toEqual(["sensevoice", "qwen3asr", "whisper", "funasr", "paraformer", "nemotron", "parakeet"]);
    expect(localTextModels.map((m) => m.id)).toEqual(["qwen3_06b", "qwen3_17b", "qwen35_08b", "qwen35_2b", "qwen35_4b"]);
    expect(localSttEngines.find((e) => e.id === "parakeet")?.codes).toHaveLength(25);
  });
});

function Readiness({ engine, variant }: { engine: string; variant: string | null }) {
  const r = useOfflineReadiness(engine, variant);
  return <span data-testid="r">{`${r.sttState} ${r.sttReady} ${r.llmReady} ${r.offlineReady}`}</span>;
}

describe("offline readiness", () => {
  it("starts from the cache, checks, then follows the engine's state and the installed variants", async () => {
    modelStateCache.stt.set("sensevoice", "downloaded");
    fake = new FakeBackend("main").delay("stt_engine_check").answer("local_llm_installed_variants", []);
    render(<Readiness engine="sensevoice" variant="qwen3_06b" />);
    expect(screen.getByTestId("r").textContent).toBe("downloaded true false false");
    await act(async () => {
      fake?.settle("stt_engine_check").resolve({ state: "notInstalled" });
      await flush();
    });
    expect(screen.getByTestId("r").textContent).toBe("notInstalled false false false");
    fake.answer("local_llm_installed_variants", ["qwen3_06b"]);
    await act(async () => {
      fake?.emit("voxquill://stt-engine-state", { engine: "sensevoice", model: { state: "ready" } });
      fake?.emit("voxquill://stt-engine-state", { engine: "whisper", model: { state: "loading" } });
      fake?.emit("voxquill://local-llm-state", { state: "ready" });
      await flush();
    });
    expect(screen.getByTestId("r").textContent).toBe("ready true true true");
    expect(modelStateCache.stt.get("whisper")).toBe("loading");
    expect(fake.callsOf("stt_engine_check")[0]?.args).toEqual({ engine: "sensevoice" });
  });

  it("needs no text model when none is configured, and keeps the cache when a check fails", async () => {
    modelStateCache.stt.set("paraformer", "loading");
    fake = new FakeBackend("main").fail("stt_engine_check", "boom");
    render(<Readiness engine="paraformer" variant={null} />);
    await act(flush);
    expect(screen.getByTestId("r").textContent).toBe("loading true true true");
    expect(fake.callsOf("local_llm_installed_variants")).toHaveLength(0);
  });
});

describe("the engine note", () => {
  it.each<[string, (f: FakeBackend) => void, string, boolean | undefined]>([
    ["a supported model with a key", (f) => f.answer("online_stt_provider", "groq").answer("cloud_key_status", true), "Cloud recognition, highest accuracy.", undefined],
    ["a supported model without a key", (f) => f.answer("online_stt_provider", "groq").answer("cloud_key_status", false), "Cloud needs an API key — connect one in Settings › Models", false],
    ["a failed key query", (f) => f.answer("online_stt_provider", "groq").fail("cloud_key_status", "x"), "Cloud needs an API key — connect one in Settings › Models", undefined],
    ["an unsupported provider", (f) => f.answer("online_stt_provider", "azure"), "Selected online speech model is unsupported — choose a supported model on the Engine page.", undefined],
    ["a failed provider query", (f) => f.fail("online_stt_provider", "x"), "Selected online speech model is unsupported — choose a supported model on the Engine page.", undefined],
  ])("online: %s", async (_name, script, text, groqKey) => {
    fake = new FakeBackend("main");
    script(fake);
    render(<EngineNote provider={online} openModels={() => undefined} />);
    await act(flush);
    expect(document.body.textContent).toContain(text);
    if (groqKey !== undefined) expect(modelStateCache.groqKey).toBe(groqKey);
    expect(fake.callsOf("online_stt_provider")[0]?.args).toEqual({ model: "whisper-large-v3" });
  });

  it("assumes the key is present until the answer comes", () => {
    fake = new FakeBackend("main").silence("online_stt_provider");
    render(<EngineNote provider={online} openModels={() => undefined} />);
    expect(document.body.textContent).toContain("Cloud recognition, highest accuracy.");
  });

  it("drops an answer for a model no longer shown", async () => {
    fake = new FakeBackend("main").delay("online_stt_provider").delay("online_stt_provider").answer("cloud_key_status", true);
    const view = render(<EngineNote provider={online} openModels={() => undefined} />);
    view.rerender(<EngineNote provider={{ ...online, onlineSttModel: "gpt-4o-transcribe" }} openModels={() => undefined} />);
    await act(async () => {
      fake?.settle("online_stt_provider").resolve("azure");
      fake?.settle("online_stt_provider").resolve("openai");
      await flush();
    });
    expect(document.body.textContent).toContain("Cloud recognition, highest accuracy.");
  });

  it("offline without models shows the warning that opens the models page; custom shows nothing", async () => {
    fake = new FakeBackend("main").answer("stt_engine_check", { state: "notInstalled" }).answer("local_llm_installed_variants", []);
    let opened = 0;
    const view = render(<EngineNote provider={{ ...online, mode: "offline" }} openModels={() => opened++} />);
    await act(flush);
    act(() => screen.getByRole("button").click());
    expect(opened).toBe(1);
    view.rerender(<EngineNote provider={{ ...online, mode: "custom" }} openModels={() => undefined} />);
    expect(view.container.textContent).toBe("");
  });
});

describe("system specs", () => {
  it("are asked once per page, and again after a failed ask", async () => {
    fake = new FakeBackend("main").fail("get_system_specs", "busy");
    await expect(loadSystemSpecs()).resolves.toBeUndefined();
    fake.answer("get_system_specs", { totalRamGb: 16 });
    const [a, b] = await Promise.all([loadSystemSpecs(), loadSystemSpecs()]);
    await loadSystemSpecs();
    expect([a, b, modelStateCache.specs]).toEqual([{ totalRamGb: 16 }, { totalRamGb: 16 }, { totalRamGb: 16 }]);
    expect(fake.callsOf("get_system_specs")).toHaveLength(2);
  });
});

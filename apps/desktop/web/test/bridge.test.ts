import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { bridgeFor } from "../src/bridge/contracts";
import { COMMAND_TABLE } from "../src/bridge/generated/command-table";
import { invokeRaw } from "../src/bridge/invoke";
import { ListenerSet } from "../src/bridge/listen";
import { firstLoad, LatestOnly, SerialQueue } from "../src/bridge/order";
import type { LogEntry } from "../src/bridge/records";
import { routeFromHash, WINDOW_LABELS, type WindowLabel } from "../src/bridge/route";
import { FakeBackend, flush, refusalText } from "./support/fakeBackend";

let fake: FakeBackend | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

describe("invoke", () => {
  it("sends an empty object for a command without arguments, and the arguments as given otherwise", async () => {
    fake = new FakeBackend("main").answer("get_status", "idle");
    const main = bridgeFor("main");
    await expect(main.invoke("get_status")).resolves.toBe("idle");
    await main.invoke("lexicon_sample", { pack: "zh", n: 24 });
    expect(fake.calls).toEqual([
      { cmd: "get_status", args: {} },
      { cmd: "lexicon_sample", args: { pack: "zh", n: 24 } },
    ]);
  });

  it.each([
    ["a short text", "Only the notice window may drive itself"],
    ["a shared error code", "speechModelNotLoaded"],
    ["a ModelFailure object", { kind: "network", message: "reset" }],
    ["nothing at all", null],
  ])("passes the handler's rejection through unchanged: %s", async (_name, error) => {
    fake = new FakeBackend("main").fail("stt_engine_download", error);
    const caught = await bridgeFor("main")
      .invoke("stt_engine_download", { engine: "sensevoice" })
      .then(() => "resolved", (e: unknown) => e);
    expect(caught).toBe(error);
  });

  it("rejects when there is no bridge at all", async () => {
    delete window.__voxquill;
    await expect(invokeRaw("get_status")).rejects.toBeTypeOf("string");
  });
});

describe("the fake back end refuses commands off the window's list", () => {
  const names = Object.keys(COMMAND_TABLE) as Array<keyof typeof COMMAND_TABLE>;
  const cases: Array<[WindowLabel, string]> = [];
  for (const label of WINDOW_LABELS)
    for (const name of names) if (!(COMMAND_TABLE[name].windows as readonly string[]).includes(label)) cases.push([label, name]);

  it("has off-list commands for every window", () => {
    for (const label of WINDOW_LABELS) expect(cases.some(([l]) => l === label)).toBe(true);
  });

  it.each(cases)("%s may not call %s", async (label, name) => {
    fake = new FakeBackend(label);
    await expect(invokeRaw(name, {})).rejects.toBe(refusalText(name, label));
  });

  it.each([
    ["report_overlay_dock", "main", "Only the overlay can report its hit region"],
    ["notice_show", "overlay", "Only the notice window may drive itself"],
    ["undo_rewrite_copy_raw", "translate", "Only the notice window may drive itself"],
  ] as const)("%s from %s answers %j", async (name, label, text) => {
    fake = new FakeBackend(label);
    await expect(invokeRaw(name, {})).rejects.toBe(text);
  });
});

describe("listen", () => {
  it("delivers payloads as event objects until the set is disposed", async () => {
    fake = new FakeBackend("main");
    const seen: unknown[] = [];
    const set = new ListenerSet();
    await set.add<string>("voxquill://status", (e) => seen.push([e.event, e.payload]));
    fake.emit("voxquill://status", "recording");
    set.dispose();
    fake.emit("voxquill://status", "idle");
    expect(seen).toEqual([["voxquill://status", "recording"]]);
    expect(fake.listenerCount("voxquill://status")).toBe(0);
  });

  it("removes a registration that was still pending when the view went away, as soon as it completes", async () => {
    fake = new FakeBackend("main");
    fake.holdListens = true;
    const seen: unknown[] = [];
    const set = new ListenerSet();
    const done = set.add("voxquill://log", (e) => seen.push(e.payload));
    set.dispose();
    expect(fake.listenerCount("voxquill://log")).toBe(0);
    fake.releaseListens();
    await done;
    expect(fake.unlistenCount).toBe(1);
    expect(fake.listenerCount("voxquill://log")).toBe(0);
    fake.emit("voxquill://log", { at: "1", level: "info", message: "late" });
    expect(seen).toEqual([]);
  });

  it("ignores a failed registration", async () => {
    window.__voxquill = { invoke: () => Promise.resolve(null), listen: () => Promise.reject("no events here") };
    const set = new ListenerSet();
    await expect(set.add("voxquill://status", () => undefined)).resolves.toBeUndefined();
    set.dispose();
  });
});

describe("route table", () => {
  it.each([
    ["#overlay", "overlay"],
    ["#translate", "translate"],
    ["#notice", "notice"],
    ["#Overlay", "main"],
    ["#overlay ", "main"],
    ["", "main"],
    ["#", "main"],
    ["#x", "main"],
    ["#main", "main"],
    ["#__proto__", "main"],
    ["#toString", "main"],
  ])("%j shows the %s window", (hash, label) => {
    expect(routeFromHash(hash)).toBe(label);
  });
});

describe("order rules", () => {
  it("keeps the latest answer of a repeated query when an older one arrives last", async () => {
    fake = new FakeBackend("main").delay("get_logs").delay("get_logs");
    const main = bridgeFor("main");
    const latest = new LatestOnly();
    let shown: LogEntry[] = [];
    void latest.run(() => main.invoke("get_logs"), (v) => (shown = v));
    void latest.run(() => main.invoke("get_logs"), (v) => (shown = v));
    const older = fake.settle("get_logs");
    const newer = fake.settle("get_logs");
    newer.resolve([{ at: "2", level: "info", message: "newer" }]);
    await flush();
    older.resolve([{ at: "1", level: "info", message: "older" }]);
    await flush();
    expect(shown.map((e) => e.message)).toEqual(["newer"]);
  });

  it("a first load that answers after an event keeps the event's entries", async () => {
    fake = new FakeBackend("main").delay("get_logs");
    const main = bridgeFor("main");
    let list: readonly LogEntry[] = [];
    const listeners = main.listeners();
    await listeners.on("voxquill://log", ({ payload }) => (list = [payload, ...list]));
    const load = main.invoke("get_logs").then((answer) => (list = firstLoad(list, answer)));
    fake.emit("voxquill://log", { at: "3", level: "info", message: "from the event" });
    fake.settle("get_logs").resolve([{ at: "1", level: "info", message: "from the load" }]);
    await load;
    expect(list.map((e) => e.message)).toEqual(["from the event"]);
    listeners.dispose();
  });

  it("a first load fills a list that is still empty", () => {
    expect(firstLoad([], [1, 2])).toEqual([1, 2]);
  });

  it("sends one call after another, also after a failure", async () => {
    fake = new FakeBackend("main").delay("save_settings").delay("save_settings");
    const main = bridgeFor("main");
    const queue = new SerialQueue();
    const settings = { general: {}, audio: {}, provider: { mode: "online" }, shortcuts: {}, translate: {} } as never;
    const first = queue.push(() => main.invoke("save_settings", { settings })).catch((e: unknown) => e);
    const second = queue.push(() => main.invoke("save_settings", { settings }));
    await flush();
    expect(fake.callsOf("save_settings")).toHaveLength(1);
    fake.settle("save_settings").reject("Shortcut bindings must differ.");
    await expect(first).resolves.toBe("Shortcut bindings must differ.");
    await flush();
    expect(fake.callsOf("save_settings")).toHaveLength(2);
    fake.settle("save_settings").resolve();
    await expect(second).resolves.toBeUndefined();
  });
});

describe("the page", () => {
  const html = readFileSync(join(__dirname, "..", "index.html"), "utf8");
  const inline = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? "";

  it("declares its language, title, root and fonts", () => {
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.documentElement.lang).toBe("en");
    expect(doc.title).toBe("voxquill");
    expect(doc.body.querySelector("#root")?.childNodes.length).toBe(0);
    const style = doc.head.querySelector("style")?.textContent ?? "";
    expect(style).toContain('url("/fonts/InstrumentSerif-Regular.woff2")');
    expect(style).toContain('url("/fonts/InstrumentSerif-Italic.woff2")');
    expect(style).not.toMatch(/https?:/);
  });

  describe("with the inline script run", () => {
    beforeEach(() => {
      delete window.__voxquill;
      document.body.innerHTML = `<div id="root"></div>
        <div id="plain"><span id="in-plain">text</span></div>
        <input id="field" /><textarea id="area"></textarea>
        <div id="edit" contenteditable="true"><b id="in-edit">x</b></div>
        <div id="edit-empty" contenteditable=""></div>
        <div id="not-edit" contenteditable="false"></div>
        <img id="pic" alt="" />`;
      new Function(inline)();
    });

    it("installs the preview stand-in that rejects every call", async () => {
      expect(window.__voxquill?.preview).toBe(true);
      for (const cmd of ["get_settings", "get_status", "save_settings", "no_such_command"]) {
        await expect(invokeRaw(cmd)).rejects.toBeTypeOf("string");
      }
      await expect(new ListenerSet().add("voxquill://status", () => undefined)).resolves.toBeUndefined();
    });

    it("leaves a bridge the frame installed alone", () => {
      const frame = { invoke: () => Promise.resolve(1), listen: () => Promise.resolve(() => undefined) };
      window.__voxquill = frame;
      new Function(inline)();
      expect(window.__voxquill).toBe(frame);
    });

    it.each([
      ["in-plain", "contextmenu", true],
      ["pic", "dragstart", true],
      ["not-edit", "contextmenu", true],
      ["field", "contextmenu", false],
      ["area", "dragstart", false],
      ["in-edit", "contextmenu", false],
      ["edit-empty", "dragstart", false],
    ])("on #%s a %s is cancelled: %s", (id, type, cancelled) => {
      const event = new Event(type, { bubbles: true, cancelable: true });
      document.getElementById(id)?.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(cancelled);
    });
  });
});

it("the fake refuses as the back end's dispatcher does", async () => {
  fake = new FakeBackend("notice");
  await expect(invokeRaw("get_logs", {})).rejects.toBe("command `get_logs` is not available in window `notice`");
});

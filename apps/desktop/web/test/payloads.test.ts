import { describe, expect, it } from "vitest";
import { capturePermission, commonness, downloadFraction, isRunningCapture, learnOpenList, missReason, sttVendor, viewMode } from "../src/bridge/payloads";

describe("payloads the contract gives a meaning", () => {
  it.each([
    [{ downloaded: 50, total: 0, done: false }, 0],
    [{ downloaded: 50, total: 200, done: false }, 0.25],
    [{ downloaded: 10, total: 200, done: true }, 1],
    [{ downloaded: 10, total: 200, done: false, phase: "extract" }, 1],
    [{ downloaded: 300, total: 200, done: false }, 1],
    [{ downloaded: Number.NaN, total: 200, done: false }, 0],
    [null, 0],
  ])("progress %j is %d", (p, fraction) => {
    expect(downloadFraction(p)).toBe(fraction);
  });

  it.each([
    [{ id: 4, keys: ["A"], mouse: null, cancelled: false }, 4, true],
    [{ id: 3, keys: ["A"], mouse: null, cancelled: false }, 4, false],
    [{ id: 4, keys: null, mouse: null, cancelled: true }, null, false],
  ])("capture %j while %j runs counts: %s", (r, running, counts) => {
    expect(isRunningCapture(r, running)).toBe(counts);
  });

  it("reads the list to open, the miss reason, the view mode, the permission, the vendor and the commonness", () => {
    expect([learnOpenList("blocked"), learnOpenList("terms"), learnOpenList(null)]).toEqual(["blocked", "learned", "learned"]);
    expect([missReason("edited"), missReason("other"), missReason(undefined)]).toEqual(["edited", null, null]);
    expect([viewMode("caption"), viewMode(""), viewMode("chat"), viewMode(null)]).toEqual(["caption", "chat", "chat", "chat"]);
    expect([capturePermission(2), capturePermission(3), capturePermission("0"), capturePermission(-1)]).toEqual([2, -1, -1, -1]);
    expect([sttVendor("groq"), sttVendor("azure")]).toEqual(["groq", null]);
    expect([commonness(150), commonness(149), commonness(96), commonness(95)]).toEqual(["High", "Medium", "Medium", "Low"]);
  });
});

import { describe, expect, it } from "vitest";
import type { CorrectionReviewSuspect } from "../src/bridge/records";
import { commonLetterCount, indexAfterLetters, letterCount, reviewSpans, splitLiveText, utf8OffsetMap } from "../src/livetext";

describe("letters", () => {
  it.each([
    ["Hello, world", "hello world!", 10],
    ["abc", "abd", 2],
    ["", "abc", 0],
    ["Straße", "STRASSE", 4],
    ["a-b-c", "abc", 3],
    ["你好，世界", "你好世界呀", 4],
    ["1, 2, 3", "123", 3],
    ["😀a", "a", 1],
  ])("%j and %j share %d leading letters", (a, b, n) => {
    expect(commonLetterCount(a, b)).toBe(n);
  });

  it.each([
    ["Hi, there", 2, 3],
    ["Hi there", 2, 2],
    ["...Hi", 0, 3],
    ["Hi,\tthere", 2, 4],
    ["Hi", 5, 2],
    ["😀Hi", 1, 3],
    ["a😀b", 1, 3],
  ])("in %j the position after %d letters is %d", (s, n, pos) => {
    expect(indexAfterLetters(s, n)).toBe(pos);
  });

  it("counts letters and digits of any script, a character outside the BMP once", () => {
    expect(letterCount("Ab 12 中文 ٣ 😀 𝒜")).toBe(8);
  });
});

describe("splitLiveText", () => {
  it.each([
    ["I think so", "I think so too", 0, ["", "I think so", " too"]],
    ["I think so", "I think so too", 7, ["I think s", "o", " too"]],
    ["I think so", "I think so too", 99, ["I think so too", "", ""]],
    ["", "Hello.", 0, ["", "", "Hello."]],
    ["Hello there", "Hello, where", 0, ["", "Hello,", " where"]],
    ["abc", "xyz", 2, ["xy", "", "z"]],
    ["你好", "你好世界", 1, ["你", "好", "世界"]],
  ] as const)("%j → %j with %d committed", (previous, next, committed, [dry, set, wet]) => {
    const s = splitLiveText(previous, next, committed);
    expect([s.dry, s.set, s.wet]).toEqual([dry, set, wet]);
    expect(s.dry + s.set + s.wet).toBe(next);
  });
});

describe("utf8OffsetMap", () => {
  it("maps offsets in naïve café, one inside the é to nothing", () => {
    const m = utf8OffsetMap("naïve café", [12, 7, 11, 0, 7, 3, 13]);
    expect(Object.fromEntries(m)).toEqual({ 0: 0, 3: null, 7: 6, 11: null, 12: 10, 13: null });
  });

  it("an emoji is one code point, two string positions and four bytes", () => {
    const m = utf8OffsetMap("a😀b", [0, 1, 2, 5, 6]);
    expect(Object.fromEntries(m)).toEqual({ 0: 0, 1: 1, 2: null, 5: 3, 6: 4 });
  });

  it("maps the byte length of an empty text to 0", () => {
    expect(Object.fromEntries(utf8OffsetMap("", [0, 1]))).toEqual({ 0: 0, 1: null });
  });
});

function suspect(start: number, end: number, candidate = "x"): CorrectionReviewSuspect {
  return { start, end, observed: "o", candidate };
}

describe("reviewSpans", () => {
  const text = "naïve café";
  it.each<[string, CorrectionReviewSuspect[], Array<[string, boolean]>]>([
    ["no suspects", [], [["naïve café", false]]],
    ["one suspect ending at the byte length", [suspect(7, 12)], [["naïve ", false], ["café", true]]],
    ["a suspect ending inside the é", [suspect(7, 11)], [["naïve café", false]]],
    ["overlapping suspects", [suspect(0, 6), suspect(3, 12)], [["naïve", true], [" café", false]]],
    ["a suspect before the last one", [suspect(7, 12), suspect(0, 6)], [["naïve ", false], ["café", true]]],
    ["an empty suspect", [suspect(7, 7)], [["naïve café", false]]],
    ["adjacent suspects", [suspect(0, 6), suspect(6, 7), suspect(7, 12)], [["naïve", true], [" ", true], ["café", true]]],
    ["past the end", [suspect(7, 20)], [["naïve café", false]]],
  ])("%s", (_name, suspects, spans) => {
    const out = reviewSpans({ nonce: 1, text, suspects });
    expect(out.map((s) => [s.text, s.suspect !== undefined])).toEqual(spans);
    expect(out.map((s) => s.text).join("")).toBe(text);
  });

  it("ties each suspect span to its suspect", () => {
    const s = suspect(7, 12, "cafe");
    expect(reviewSpans({ nonce: 1, text, suspects: [s] })[1]?.suspect).toBe(s);
  });
});

describe("splitLiveText against its definition", () => {
  // stable := max(committed, min(common, letters)); dry ends after `committed` letters, set after `stable`.
  function reference(previous: string, next: string, committed: number) {
    const stable = Math.max(committed, Math.min(commonLetterCount(previous, next), letterCount(next)));
    const dryEnd = indexAfterLetters(next, committed);
    const setEnd = Math.max(dryEnd, indexAfterLetters(next, stable));
    return { dry: next.slice(0, dryEnd), set: next.slice(dryEnd, setEnd), wet: next.slice(setEnd) };
  }
  const alphabet = ["a", "b", "A", " ", ",", ".", "中", "文", "😀", "1", "é", "\t", "—"];
  let seed = 7;
  const rand = (n: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const word = () => Array.from({ length: rand(12) }, () => alphabet[rand(alphabet.length)]).join("");
  const cases = Array.from({ length: 400 }, () => {
    const base = word();
    return [base + word(), base + word(), rand(10)] as const;
  });
  it("agrees on 400 generated pairs", () => {
    const differing = cases.filter(([p, n, c]) => JSON.stringify(splitLiveText(p, n, c)) !== JSON.stringify(reference(p, n, c)));
    expect(differing).toEqual([]);
  });
});

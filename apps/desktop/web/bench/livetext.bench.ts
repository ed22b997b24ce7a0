// splitLiveText and reviewSpans on a 2,000-character mixed text, against a plain code-point scan of the
// same string (the floor any text walk pays). Goal: at most 3 times the scan.
import { bench, describe } from "vitest";
import { isLetter, reviewSpans, splitLiveText } from "../src/livetext";

const piece = "Meeting at 10:30, 我们讨论预算 — naïve café ☕ 😀 then schedule; ";
let text = "";
while (text.length < 2000) text += piece;
text = text.slice(0, 2000);
const previous = text.slice(0, 1900) + "something else entirely";
const encoder = new TextEncoder();
const bytes = encoder.encode(text).length;
const suspects = [10, 300, 900, 1500].map((at) => {
  const start = encoder.encode(text.slice(0, at)).length;
  const end = encoder.encode(text.slice(0, at + 6)).length;
  return { start, end, observed: "x", candidate: "y" };
});
suspects.push({ start: bytes - 3, end: bytes, observed: "x", candidate: "y" });

let sink = 0;
// One walk by code point with the same letter test the live text functions use.
function scan(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; ) {
    const cp = s.codePointAt(i) as number;
    if (isLetter(cp)) n++;
    i += cp > 0xffff ? 2 : 1;
  }
  return n;
}

describe("live text on 2,000 mixed characters", () => {
  bench("plain code-point scan", () => {
    sink += scan(text);
  });
  bench("splitLiveText", () => {
    sink += splitLiveText(previous, text, 40).wet.length;
  });
  bench("reviewSpans", () => {
    sink += reviewSpans({ nonce: 1, text, suspects }).length;
  });
});

export { sink };

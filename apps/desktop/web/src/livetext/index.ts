// Text arithmetic of the live views: splitting a changing text into its dry (settled), set (agrees with the
// previous version) and wet (new) parts, and mapping a correction review's UTF-8 byte offsets to string
// positions. Strings are walked by code point; a code point above U+FFFF takes two string positions.
import type { CorrectionReviewPayload, CorrectionReviewSuspect } from "../bridge/records";

const LETTER = /[\p{L}\p{N}]/u;

// Letters and digits of any script; ASCII is decided without the expression.
export function isLetter(cp: number): boolean {
  if (cp < 0x80) return (cp >= 0x30 && cp <= 0x39) || ((cp | 0x20) >= 0x61 && (cp | 0x20) <= 0x7a);
  return LETTER.test(String.fromCodePoint(cp));
}

function lowerCp(cp: number): string {
  return String.fromCodePoint(cp).toLowerCase();
}

function width(cp: number): number {
  return cp > 0xffff ? 2 : 1;
}

export function letterCount(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; ) {
    const cp = s.codePointAt(i) as number;
    if (isLetter(cp)) n++;
    i += width(cp);
  }
  return n;
}

export function commonLetterCount(a: string, b: string): number {
  let i = 0;
  let j = 0;
  let n = 0;
  for (;;) {
    while (i < a.length && !isLetter(a.codePointAt(i) as number)) i += width(a.codePointAt(i) as number);
    while (j < b.length && !isLetter(b.codePointAt(j) as number)) j += width(b.codePointAt(j) as number);
    if (i >= a.length || j >= b.length) return n;
    const x = a.codePointAt(i) as number;
    const y = b.codePointAt(j) as number;
    if (lowerCp(x) !== lowerCp(y)) return n;
    n++;
    i += width(x);
    j += width(y);
  }
}

export function indexAfterLetters(s: string, n: number): number {
  return continueAfterLetters(s, 0, 0, n);
}

// From position `pos`, where `seen` letters lie before it: the position after the n-th letter and the
// punctuation that follows it (anything but a letter or the space character).
function continueAfterLetters(s: string, pos: number, seen: number, n: number): number {
  let i = pos;
  while (seen < n && i < s.length) {
    const cp = s.codePointAt(i) as number;
    if (isLetter(cp)) seen++;
    i += width(cp);
  }
  while (i < s.length) {
    const cp = s.codePointAt(i) as number;
    if (isLetter(cp) || cp === 0x20) break;
    i += width(cp);
  }
  return i;
}

export interface LiveSplit {
  dry: string;
  set: string;
  wet: string;
}

// stable = max(committed, min(shared leading letters, letters of next)); dry ends after the committed
// letters, set after the stable ones. One walk over both texts: the shared letters never outnumber the
// letters of next, and the set part ends where the walk over next stopped.
export function splitLiveText(previous: string, next: string, committed: number): LiveSplit {
  let i = 0;
  let j = 0;
  let common = 0;
  let afterCommon = 0;
  let dryEnd = committed <= 0 ? continueAfterLetters(next, 0, 0, 0) : -1;
  for (;;) {
    while (i < previous.length && !isLetter(previous.codePointAt(i) as number)) i += width(previous.codePointAt(i) as number);
    while (j < next.length && !isLetter(next.codePointAt(j) as number)) j += width(next.codePointAt(j) as number);
    if (i >= previous.length || j >= next.length) break;
    const x = previous.codePointAt(i) as number;
    const y = next.codePointAt(j) as number;
    if (x !== y && lowerCp(x) !== lowerCp(y)) break;
    common++;
    i += width(x);
    j += width(y);
    afterCommon = j;
    if (common === committed) dryEnd = continueAfterLetters(next, j, common, common);
  }
  let setEnd: number;
  if (common >= committed) {
    setEnd = Math.max(dryEnd, continueAfterLetters(next, afterCommon, common, common));
  } else {
    dryEnd = continueAfterLetters(next, afterCommon, common, committed);
    setEnd = dryEnd;
  }
  return { dry: next.slice(0, dryEnd), set: next.slice(dryEnd, setEnd), wet: next.slice(setEnd) };
}

function utf8Length(cp: number): number {
  return cp <= 0x7f ? 1 : cp <= 0x7ff ? 2 : cp <= 0xffff ? 3 : 4;
}

// Each distinct offset to its string position, or null when it falls inside a character or past the end.
export function utf8OffsetMap(text: string, offsets: readonly number[]): Map<number, number | null> {
  const wanted = [...new Set(offsets)].sort((a, b) => a - b);
  const out = new Map<number, number | null>();
  let w = 0;
  let bytes = 0;
  let pos = 0;
  while (pos < text.length && w < wanted.length) {
    const cp = text.codePointAt(pos) as number;
    const len = utf8Length(cp);
    while (w < wanted.length && (wanted[w] as number) < bytes) out.set(wanted[w++] as number, null);
    if (w < wanted.length && wanted[w] === bytes) out.set(wanted[w++] as number, pos);
    while (w < wanted.length && (wanted[w] as number) < bytes + len) out.set(wanted[w++] as number, null);
    bytes += len;
    pos += width(cp);
  }
  if (pos >= text.length) {
    // Count the bytes of whatever the walk did not reach (it stops early once every offset is placed).
    for (; w < wanted.length; w++) out.set(wanted[w] as number, wanted[w] === bytes ? text.length : null);
  }
  return out;
}

export interface ReviewSpan {
  text: string;
  suspect?: CorrectionReviewSuspect;
}

export function reviewSpans(review: CorrectionReviewPayload): ReviewSpan[] {
  const text = review.text ?? "";
  const suspects = review.suspects ?? [];
  const map = utf8OffsetMap(
    text,
    suspects.flatMap((s) => [s.start, s.end]),
  );
  const spans: ReviewSpan[] = [];
  let cursor = 0;
  for (const s of suspects) {
    const start = map.get(s.start);
    const end = map.get(s.end);
    if (start == null || end == null || start < cursor || start >= end) continue;
    if (start > cursor) spans.push({ text: text.slice(cursor, start) });
    spans.push({ text: text.slice(start, end), suspect: s });
    cursor = end;
  }
  if (cursor < text.length) spans.push({ text: text.slice(cursor) });
  return spans;
}

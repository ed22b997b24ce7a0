// The overlay pill's dictation state and what it shows, as pure functions: the state an event leaves, and
// the look derived from the state on every render.
import type { CorrectionReviewPayload, CorrectionReviewSuspect } from "../../bridge/records";
import { commonLetterCount, letterCount, splitLiveText } from "../../livetext";

export interface RewriteOutcome {
  level: string;
  model: string;
  outcome: string;
}

export interface Dictation {
  status: string;
  micReady: boolean;
  latched: boolean;
  stage: string | null;
  progress: number;
  overlayError: string | null;
  focusWarning: boolean;
  rewriteOutcome: RewriteOutcome | null;
  review: CorrectionReviewPayload | null;
  activeSuspect: CorrectionReviewSuspect | null;
  replacementText: string;
  dry: string;
  set: string;
  wet: string;
  committedLetters: number;
  lastPartial: string;
  // The role the layout follows, and the one partial transcripts are read with (back to "same" on reset).
  previewRole: string;
  partialRole: string;
}

export const INITIAL: Dictation = {
  status: "idle",
  micReady: false,
  latched: false,
  stage: null,
  progress: 0,
  overlayError: null,
  focusWarning: false,
  rewriteOutcome: null,
  review: null,
  activeSuspect: null,
  replacementText: "",
  dry: "",
  set: "",
  wet: "",
  committedLetters: 0,
  lastPartial: "",
  previewRole: "same",
  partialRole: "same",
};

function resetDictation(s: Dictation): Dictation {
  return {
    ...s,
    overlayError: null,
    stage: null,
    review: null,
    activeSuspect: null,
    rewriteOutcome: null,
    progress: 0,
    dry: "",
    set: "",
    wet: "",
    lastPartial: "",
    committedLetters: 0,
    focusWarning: false,
    partialRole: "same",
  };
}

export type DictationEvent =
  | { kind: "status"; status: string }
  | { kind: "warmup"; on: boolean }
  | { kind: "micReady"; on: boolean }
  | { kind: "latched"; on: boolean }
  | { kind: "stage"; stage: string | null }
  | { kind: "progress"; value: number }
  | { kind: "partial"; text: string }
  | { kind: "previewRole"; role: string }
  | { kind: "focusWarning"; on: boolean }
  | { kind: "rewriteOutcome"; outcome: RewriteOutcome | null }
  | { kind: "review"; review: CorrectionReviewPayload }
  | { kind: "error"; code: string | null }
  | { kind: "claimed"; nonce: number; suspect: CorrectionReviewSuspect }
  | { kind: "typed"; text: string }
  | { kind: "resolved" }
  | { kind: "left" };

export function isStatusString(v: unknown): v is string {
  return typeof v === "string";
}

export function reduce(s: Dictation, e: DictationEvent): Dictation {
  switch (e.kind) {
    case "status": {
      const next = { ...s, status: e.status };
      return e.status === "listening" ? resetDictation(next) : next;
    }
    case "warmup":
      if (e.on) {
        if (s.status !== "idle" && s.status !== "failed") return s;
        return { ...resetDictation(s), micReady: false, status: "listening" };
      }
      return s.status === "listening" ? { ...s, status: "idle" } : s;
    case "micReady":
      return e.on ? { ...s, micReady: true } : s;
    case "latched":
      return { ...s, latched: e.on };
    case "stage":
      return { ...s, stage: e.stage };
    case "progress":
      return { ...s, progress: Number.isFinite(e.value) ? e.value : 0 };
    case "partial": {
      const previous = s.lastPartial;
      const next = e.text;
      const committed =
        s.status !== "listening"
          ? letterCount(next)
          : s.partialRole === "substitute"
            ? 0
            : Math.max(s.committedLetters, commonLetterCount(previous, next));
      const split = splitLiveText(previous, next, committed);
      return { ...s, lastPartial: next, committedLetters: committed, ...split };
    }
    case "previewRole":
      return { ...s, previewRole: e.role, partialRole: e.role };
    case "focusWarning":
      return { ...s, focusWarning: e.on };
    case "rewriteOutcome":
      return { ...s, rewriteOutcome: e.outcome };
    case "review":
      return { ...s, review: e.review, activeSuspect: null, dry: e.review.text ?? "", set: "", wet: "" };
    case "error":
      return { ...s, overlayError: e.code };
    case "claimed":
      if (!s.review || s.review.nonce !== e.nonce) return s;
      return { ...s, activeSuspect: e.suspect, replacementText: e.suspect.candidate };
    case "typed":
      return { ...s, replacementText: e.text };
    case "resolved":
      return { ...s, review: null, activeSuspect: null };
    case "left":
      return { ...s, micReady: false };
  }
}

export interface Stage {
  label: string;
  lit: number;
  cancellable: boolean;
}

export function stageModel(stage: string | null): Stage {
  if (stage === "pasting") return { label: "Pasting", lit: 3, cancellable: false };
  if (stage === "polishing") return { label: "Polishing", lit: 2, cancellable: true };
  return { label: "Transcribing", lit: 1, cancellable: true };
}

export const REWRITE_TEXTS: Readonly<Record<string, string>> = {
  timeout: "Rewrite took too long — inserted the transcript",
  "model-not-ready": "Rewrite model not ready — inserted the transcript",
  "gate-rejected": "Rewrite was rejected — inserted the transcript",
  "model-failed": "Rewrite failed — inserted the transcript",
  disabled: "Rewrite is off — inserted the transcript",
};

export function rewriteText(outcome: unknown): string | null {
  return typeof outcome === "string" && Object.prototype.hasOwnProperty.call(REWRITE_TEXTS, outcome)
    ? (REWRITE_TEXTS[outcome] as string)
    : null;
}

const ACTIVE = new Set(["listening", "processing", "stopping", "failed"]);

// What the view keeps between renders and feeds back into the look.
export interface Memory {
  lastActiveStatus: string;
  lastActiveLatched: boolean;
  wide: boolean;
}

export interface LookInput {
  d: Dictation;
  hint: string | null;
  boxWidth: number | null;
  boxHeight: number | null;
  processingFaded: boolean;
  memory: Memory;
}

export type DotKind = "hint" | "bars" | "dots" | "bang" | "none";

export interface Message {
  key: "too-short" | "busy" | "focus" | "rewrite";
  hard: boolean;
}

export interface Look {
  hintPill: boolean;
  visible: boolean;
  effectiveStatus: string;
  processingLook: boolean;
  fadePhase: boolean;
  processingPill: boolean;
  shownStatus: string;
  latch: boolean;
  latchHint: boolean;
  message: Message | null;
  stripMessage: Message | null;
  compact: boolean;
  slide: boolean;
  multiLine: boolean;
  dot: DotKind;
  esc: "none" | "hint" | "button";
  hasText: boolean;
  drawBody: boolean;
  drawBox: boolean;
  failed: boolean;
}

// The look of one render, in the order each value depends on the previous ones. `memory` is updated in
// place: the last active status and latch follow the state while it is not idle, and `wide` is taken while
// the processing look is off.
export function deriveLook(input: LookInput): Look {
  const { d, hint, boxWidth, boxHeight, processingFaded, memory } = input;
  if (d.status !== "idle") {
    memory.lastActiveStatus = d.status;
    memory.lastActiveLatched = d.latched;
  }
  const hintPill = hint === "too-short" && d.status === "idle";
  const visible = ACTIVE.has(d.status) || hintPill;
  const effectiveStatus = d.status === "idle" && !hintPill ? memory.lastActiveStatus : d.status;
  const inReview = d.review !== null || d.activeSuspect !== null;
  const processingLook = (effectiveStatus === "processing" || effectiveStatus === "stopping") && !inReview && !hintPill;
  if (!processingLook) memory.wide = (boxWidth ?? 0) > 200;
  const fadePhase = processingLook && memory.wide && !processingFaded;
  const processingPill = processingLook && !fadePhase;
  const shownStatus = fadePhase ? "listening" : effectiveStatus;
  const latch = d.status === "idle" ? memory.lastActiveLatched : d.latched;
  const latchHint = shownStatus === "listening" && latch;

  let message: Message | null = null;
  if (hint === "too-short") message = { key: "too-short", hard: false };
  else if (hint === "busy") message = { key: "busy", hard: false };
  else if (d.focusWarning && shownStatus === "listening") message = { key: "focus", hard: true };
  else if (d.rewriteOutcome && shownStatus === "processing" && rewriteText(d.rewriteOutcome.outcome) !== null) {
    const o = d.rewriteOutcome.outcome;
    message = { key: "rewrite", hard: o === "gate-rejected" || o === "model-failed" };
  }
  const stripMessage = hintPill ? null : message;

  const failed = shownStatus === "failed";
  const failureText = failed && d.overlayError !== null && d.overlayError !== "";
  const compact = (d.previewRole === "none" || failed || hintPill || processingPill) && !inReview && !failureText;
  const slide = !compact && shownStatus === "listening" && !inReview;
  const multiLine = !compact && !slide && (boxHeight ?? 0) > 62;
  let dot: DotKind;
  if (hintPill) dot = "hint";
  else if (shownStatus === "listening") dot = "bars";
  else if (shownStatus === "processing" || shownStatus === "stopping") dot = "dots";
  else if (failed) dot = "bang";
  else dot = "none";
  const esc = hintPill
    ? "none"
    : shownStatus === "listening"
      ? "hint"
      : shownStatus === "processing" || shownStatus === "stopping" || failed
        ? "button"
        : "none";
  const hasText = d.dry !== "" || d.set !== "" || d.wet !== "";
  const drawBody = !compact || failed || hasText || (hintPill && message !== null);
  const drawBox = !compact || failed || hasText;
  return {
    hintPill,
    visible,
    effectiveStatus,
    processingLook,
    fadePhase,
    processingPill,
    shownStatus,
    latch,
    latchHint,
    message,
    stripMessage,
    compact,
    slide,
    multiLine,
    dot,
    esc,
    hasText,
    drawBody,
    drawBox,
    failed,
  };
}

// The level meter's bar heights at time t (seconds) for a smoothed level; heights in half pixels.
export const BAR_WEIGHTS = [0.6, 0.95, 1, 0.7] as const;

export function barHeights(t: number, smoothed: number): number[] {
  const breath = 0.5 + 0.5 * Math.sin((2 * Math.PI * t) / 1.3);
  const level = Math.min(1, 0.22 * breath + 1.5 * smoothed);
  return BAR_WEIGHTS.map((w, i) => {
    const v = Math.min(1, level * w + 0.06 * Math.sin(5 * t + i));
    return Math.round((8 + 10 * Math.max(0, v)) * 2) / 2;
  });
}

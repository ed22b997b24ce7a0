// The translation window's state and the one reducer every event, answer, timer and click goes through, so
// that they apply in arrival order on the view's single thread.
import { EMPTY, deleteRow, editRow, merge, type Transcript, type Update } from "./model";

export type ViewMode = "chat" | "caption";

export const CARD_BUDGET_MS = 14000;
export const CARD_BUDGET_WITH_SUMMARY_MS = 7000;
export const CARD_STEP_MS = 100;

export interface State {
  status: "active" | "idle";
  transcript: Transcript;
  viewMode: ViewMode;
  paused: boolean;
  pausedReason: string;
  interpret: boolean;
  ended: { id: string; duration: number } | null;
  summary: { title: string; summary: string } | null;
  closing: boolean;
  closeRequested: boolean;
  cardBudget: number;
  cardLeft: number;
  hovered: boolean;
  editingId: number | null;
  editingText: string;
  // What events have set already: a first-load answer never overwrites them.
  seen: { status: boolean; viewMode: boolean; paused: boolean; interpret: boolean };
}

export const INITIAL: State = {
  status: "idle",
  transcript: EMPTY,
  viewMode: "chat",
  paused: false,
  pausedReason: "",
  interpret: false,
  ended: null,
  summary: null,
  closing: false,
  closeRequested: false,
  cardBudget: CARD_BUDGET_MS,
  cardLeft: CARD_BUDGET_MS,
  hovered: false,
  editingId: null,
  editingText: "",
  seen: { status: false, viewMode: false, paused: false, interpret: false },
};

export type Action =
  | { type: "status"; status: "active" | "idle"; fromEvent: boolean }
  // `elapsed`: the session second the header shows as the update arrives (the session clock's reading).
  | { type: "update"; update: Update; elapsed: number }
  | { type: "error"; code: string }
  | { type: "paused"; paused: boolean; reason: string; fromEvent: boolean }
  | { type: "interpret"; on: boolean; fromEvent: boolean }
  | { type: "viewMode"; mode: ViewMode; fromEvent: boolean }
  | { type: "ended"; id: string; elapsed: number }
  | { type: "summary"; title: string; summary: string }
  | { type: "cardTick" }
  | { type: "hover"; on: boolean }
  | { type: "closeCard" }
  | { type: "edit"; id: number; text: string }
  | { type: "editText"; text: string }
  | { type: "editCancel" }
  | { type: "editSave" }
  | { type: "delete"; id: number }
  | { type: "clear" };

// The summary card shows while the status is idle and a session has ended.
export function cardShown(s: State): boolean {
  return s.status === "idle" && s.ended !== null;
}

function withCard(prev: State, next: State): State {
  if (cardShown(next) && !cardShown(prev)) {
    const budget = next.summary ? CARD_BUDGET_WITH_SUMMARY_MS : CARD_BUDGET_MS;
    return { ...next, cardBudget: budget, cardLeft: budget };
  }
  return next;
}

function reset(s: State): State {
  return {
    ...s,
    transcript: EMPTY,
    ended: null,
    summary: null,
    closing: false,
    closeRequested: false,
    cardBudget: CARD_BUDGET_MS,
    cardLeft: CARD_BUDGET_MS,
    hovered: false,
    editingId: null,
    editingText: "",
  };
}

function step(s: State, a: Action): State {
  switch (a.type) {
    case "status": {
      if (!a.fromEvent && s.seen.status) return s;
      const seen = a.fromEvent ? { ...s.seen, status: true } : s.seen;
      // A session's end, however it came, keeps its rows' start times (and the session clock its last
      // reading); the next session's start clears them.
      const next: State = a.fromEvent && a.status === "active" ? reset(s) : s;
      return { ...next, status: a.status, seen };
    }
    case "update":
      return { ...s, transcript: merge(s.transcript, a.update, a.elapsed) };
    case "error":
      return { ...s, transcript: { ...s.transcript, errorCode: a.code } };
    case "paused":
      if (!a.fromEvent && s.seen.paused) return s;
      return { ...s, paused: a.paused, pausedReason: a.reason, seen: a.fromEvent ? { ...s.seen, paused: true } : s.seen };
    case "interpret":
      if (!a.fromEvent && s.seen.interpret) return s;
      return { ...s, interpret: a.on, seen: a.fromEvent ? { ...s.seen, interpret: true } : s.seen };
    case "viewMode":
      if (!a.fromEvent && s.seen.viewMode) return s;
      return { ...s, viewMode: a.mode, seen: a.fromEvent ? { ...s.seen, viewMode: true } : s.seen };
    case "ended":
      return { ...s, ended: { id: a.id, duration: a.elapsed }, hovered: false };
    case "summary": {
      // A summary follows its session's end; one that comes in after the next session started belongs to
      // the session before and is not shown on the next card.
      if (s.ended === null) return s;
      const next = { ...s, summary: { title: a.title, summary: a.summary } };
      return cardShown(next) && !s.closing ? { ...next, cardBudget: CARD_BUDGET_WITH_SUMMARY_MS, cardLeft: CARD_BUDGET_WITH_SUMMARY_MS } : next;
    }
    case "cardTick": {
      if (!cardShown(s) || s.closing || s.hovered) return s;
      const left = Math.max(0, s.cardLeft - CARD_STEP_MS);
      const next = { ...s, cardLeft: left };
      return left === 0 ? step(next, { type: "closeCard" }) : next;
    }
    case "hover":
      return { ...s, hovered: a.on };
    case "closeCard":
      return s.closeRequested ? s : { ...s, closing: true, closeRequested: true };
    case "edit":
      return { ...s, editingId: a.id, editingText: a.text };
    case "editText":
      return { ...s, editingText: a.text };
    case "editCancel":
      return { ...s, editingId: null, editingText: "" };
    case "editSave":
      if (s.editingId === null) return s;
      return { ...s, transcript: editRow(s.transcript, s.editingId, s.editingText), editingId: null, editingText: "" };
    case "delete":
      return { ...s, transcript: deleteRow(s.transcript, a.id), editingId: s.editingId === a.id ? null : s.editingId };
    case "clear":
      return { ...s, transcript: EMPTY, editingId: null, editingText: "" };
  }
}

export function reduce(s: State, a: Action): State {
  return withCard(s, step(s, a));
}

// The notice card's state and timing: which card shows (the learned-words card, the quiet strip or the
// undo-rewrite card), the countdown on real elapsed time, the hold-back during a dictation, and the calls
// that show and hide the window. The view draws the state and measures the card.
import type { LearnedNotice, MissPayload } from "../../bridge/records";
import { missReason, type MissReason } from "../../bridge/payloads";

export interface Word {
  observed: string;
  canonical: string;
}

export interface MissCard {
  reason: MissReason;
  keys: string[] | null;
  seq: number;
  copied: boolean;
}

export type CardKind = "learned" | "strip" | "miss";

export const ROWS = 3;
export const QUIET_MAX_AGE_MS = 10000;
export const DEFER_MS = 30000;
export const BUDGET = { learned: 10000, miss: 8000, strip: 4000, action: 6000, stripAction: 4000 } as const;
export const POINTER_GRACE_MS = 1500;
export const TICK_MS = 100;
export const HIDE_DELAY_MS = 150;

const BUSY = new Set(["listening", "processing", "stopping"]);
export function isBusy(status: string): boolean {
  return BUSY.has(status);
}

// The words of the first notice, then each word of the second whose canonical form is not there yet.
export function mergeWords(a: readonly Word[] | null, b: readonly Word[]): Word[] {
  const out = [...(a ?? [])];
  const seen = new Set(out.map((w) => w.canonical));
  for (const w of b) {
    if (seen.has(w.canonical)) continue;
    seen.add(w.canonical);
    out.push(w);
  }
  return out;
}

// The words of a notice that carry both texts; anything else in the payload is left out.
export function noticeWords(payload: unknown): Word[] {
  const words = (payload as LearnedNotice | null)?.words;
  if (!Array.isArray(words)) return [];
  return words.filter((w): w is Word => !!w && typeof w.observed === "string" && typeof w.canonical === "string" && w.canonical !== "");
}

export interface Rows {
  rows: Array<Word & { undone: boolean }>;
  overflow: number;
  allUndone: boolean;
}

export function cardRows(words: readonly Word[], undone: ReadonlySet<string>): Rows {
  const rows = words.slice(0, ROWS).map((w) => ({ ...w, undone: undone.has(w.canonical) }));
  const overflow = Math.max(0, words.length - ROWS);
  return { rows, overflow, allUndone: overflow === 0 && rows.length > 0 && rows.every((r) => r.undone) };
}

export interface Deps {
  invoke(cmd: "notice_show" | "notice_hide" | "notice_cue" | "learn_undo" | "learn_restore" | "notice_open" | "undo_rewrite_copy_raw", args?: Record<string, unknown>): Promise<unknown>;
  // A card opens: the view re-reads the language and the appearance.
  onOpen(): void;
  onChange(): void;
  reducedMotion: boolean;
  now(): number;
}

export class NoticeController {
  learnedCard: Word[] | null = null;
  stripCard: Word[] | null = null;
  missCard: MissCard | null = null;
  undone = new Set<string>();
  status = "idle";
  remaining = 0;
  total = 0;
  hovered = false;
  closing = false;
  // Grows with every opening, so the view measures the card again even when its kind stays the same.
  generation = 0;

  private pendingLearned: Word[] | null = null;
  private deferTimer: ReturnType<typeof setTimeout> | undefined;
  private quietQueue: Array<{ at: number; words: Word[] }> = [];
  private shownWhileBusy = false;
  private pointerInside = false;
  private lastHeight = 0;
  private seq = 0;
  private hideTimer: ReturnType<typeof setTimeout> | undefined;
  private ticker: ReturnType<typeof setInterval> | undefined;
  private lastTick = 0;
  private statusSeen = false;
  private disposed = false;
  marked: Element | null = null;

  constructor(private readonly deps: Deps) {}

  get kind(): CardKind | null {
    return this.learnedCard ? "learned" : this.stripCard ? "strip" : this.missCard ? "miss" : null;
  }

  dispose(): void {
    this.disposed = true;
    clearTimeout(this.deferTimer);
    clearTimeout(this.hideTimer);
    clearInterval(this.ticker);
  }

  // The first status answer counts only while no status event has arrived.
  initialStatus(s: unknown): void {
    if (!this.statusSeen && typeof s === "string") this.status = s;
  }

  learnedWords(payload: unknown): void {
    const words = noticeWords(payload);
    if (words.length === 0) return;
    this.pendingLearned = mergeWords(this.pendingLearned, words);
    this.scheduleLearned();
    this.changed();
  }

  wordLearned(payload: unknown): void {
    const words = noticeWords(payload);
    if (words.length === 0) return;
    this.quietQueue.push({ at: this.deps.now(), words });
    this.flushQuiet();
    this.changed();
  }

  undoRewriteMissed(payload: unknown): void {
    const p = payload as MissPayload | null;
    const reason = missReason(p?.reason);
    if (reason === null || isBusy(this.status)) return;
    this.open(BUDGET.miss);
    this.shownWhileBusy = false;
    this.learnedCard = null;
    this.stripCard = null;
    this.seq++;
    const keys = Array.isArray(p?.keys) ? (p?.keys as unknown[]).filter((k): k is string => typeof k === "string") : null;
    this.missCard = { reason, keys, seq: this.seq, copied: false };
    this.changed();
  }

  statusChanged(s: unknown): void {
    if (typeof s !== "string") return;
    this.statusSeen = true;
    const previous = this.status;
    this.status = s;
    if (isBusy(s)) {
      if (this.stripCard || this.missCard || (this.learnedCard && !this.shownWhileBusy)) this.close(false);
    } else {
      this.shownWhileBusy = false;
      if (isBusy(previous)) {
        this.scheduleLearned();
        this.flushQuiet();
      }
    }
    this.changed();
  }

  // The shell's pointer report: whole points from the window's top-left corner, or null once it has left.
  pointer(r: unknown, root: ParentNode | null): void {
    const p = r && typeof r === "object" ? (r as { x: unknown; y: unknown }) : null;
    const inside = p !== null && typeof p.x === "number" && typeof p.y === "number";
    this.pointerInside = inside;
    this.hovered = inside;
    if (!inside && this.stripCard) this.remaining = Math.max(this.remaining, POINTER_GRACE_MS);
    this.unmark();
    if (inside && typeof document !== "undefined" && typeof document.elementFromPoint === "function") {
      const under = document.elementFromPoint(p.x as number, p.y as number);
      const button = under?.closest("button") ?? null;
      if (button && (!root || root.contains(button))) {
        button.classList.add("hv");
        this.marked = button;
      }
    }
    this.changed();
  }

  // The measured card height plus the shadow; sent when it is new and not zero.
  measured(height: number): void {
    if (this.kind === null || this.closing) return;
    const h = Math.ceil(height) + 4;
    if (!(height > 0) || h === this.lastHeight) return;
    this.lastHeight = h;
    this.deps.invoke("notice_show", { height: h, animate: !this.deps.reducedMotion }).catch(() => undefined);
  }

  close(animate: boolean): void {
    clearTimeout(this.hideTimer);
    this.hideTimer = undefined;
    this.closing = true;
    const animated = animate && !this.deps.reducedMotion;
    this.deps.invoke("notice_hide", { animate: animated }).catch(() => undefined);
    const finish = () => {
      this.hideTimer = undefined;
      this.dropAll();
      this.lastHeight = 0;
      this.hovered = false;
      this.pointerInside = false;
      this.unmark();
      this.stopTicker();
      this.changed();
    };
    if (animated) this.hideTimer = setTimeout(finish, HIDE_DELAY_MS);
    else finish();
    this.changed();
  }

  undo(word: string): void {
    this.userAction();
    this.deps.invoke("learn_undo", { ids: [word] }).then(
      () => {
        this.undone.add(word);
        this.changed();
      },
      () => undefined,
    );
  }

  restore(word: string): void {
    this.userAction();
    this.deps.invoke("learn_restore", { term: word }).then(
      (ok) => {
        if (ok === true) {
          this.undone.delete(word);
          this.changed();
        }
      },
      () => undefined,
    );
  }

  openList(target: "terms" | "blocked"): void {
    this.userAction();
    this.deps.invoke("notice_open", { target }).catch(() => undefined);
  }

  copyRaw(): void {
    this.userAction();
    const card = this.missCard;
    this.deps.invoke("undo_rewrite_copy_raw").then(
      () => {
        if (card && this.missCard && this.missCard.seq === card.seq) {
          this.missCard = { ...this.missCard, copied: true };
          this.changed();
        }
      },
      () => undefined,
    );
  }

  private userAction(): void {
    if (this.closing) return;
    this.remaining = this.total = this.stripCard ? BUDGET.stripAction : BUDGET.action;
    this.changed();
  }

  private open(budget: number): void {
    clearTimeout(this.hideTimer);
    this.hideTimer = undefined;
    if (this.closing) {
      this.lastHeight = 0;
      this.dropAll();
    }
    this.closing = false;
    this.generation++;
    this.deps.onOpen();
    this.remaining = this.total = budget;
    this.startTicker();
  }

  private dropAll(): void {
    this.learnedCard = null;
    this.stripCard = null;
    this.missCard = null;
    this.undone = new Set();
  }

  private scheduleLearned(): void {
    if (!this.pendingLearned) return;
    if (isBusy(this.status)) {
      if (this.deferTimer === undefined)
        this.deferTimer = setTimeout(() => {
          this.deferTimer = undefined;
          this.showLearned();
          this.changed();
        }, DEFER_MS);
      return;
    }
    this.showLearned();
  }

  private showLearned(): void {
    const taken = this.pendingLearned;
    this.pendingLearned = null;
    clearTimeout(this.deferTimer);
    this.deferTimer = undefined;
    if (!taken) return;
    this.open(BUDGET.learned);
    this.shownWhileBusy = isBusy(this.status);
    this.missCard = null;
    this.stripCard = null;
    if (!this.learnedCard) this.undone = new Set();
    this.learnedCard = mergeWords(this.learnedCard, taken);
  }

  private flushQuiet(): void {
    if (this.learnedCard || this.missCard) {
      this.quietQueue = [];
      return;
    }
    const now = this.deps.now();
    this.quietQueue = this.quietQueue.filter((q) => now - q.at < QUIET_MAX_AGE_MS);
    if (isBusy(this.status) || this.quietQueue.length === 0) return;
    const words = this.quietQueue.flatMap((q) => q.words);
    this.quietQueue = [];
    this.showStrip(words);
  }

  private showStrip(words: Word[]): void {
    this.open(BUDGET.strip);
    if (!this.stripCard) this.undone = new Set();
    this.stripCard = mergeWords(this.stripCard, words).slice(-2);
    this.deps.invoke("notice_cue").catch(() => undefined);
  }

  private startTicker(): void {
    this.lastTick = this.deps.now();
    if (this.ticker !== undefined) return;
    this.ticker = setInterval(() => this.tick(), TICK_MS);
  }

  private stopTicker(): void {
    clearInterval(this.ticker);
    this.ticker = undefined;
  }

  private tick(): void {
    const now = this.deps.now();
    const elapsed = Math.max(0, now - this.lastTick);
    this.lastTick = now;
    if (this.kind === null) {
      this.stopTicker();
      return;
    }
    if (this.pointerInside || this.closing) return;
    this.remaining -= elapsed;
    if (this.remaining <= 0) this.close(true);
    this.changed();
  }

  private unmark(): void {
    this.marked?.classList.remove("hv");
    this.marked = null;
  }

  private changed(): void {
    if (!this.disposed) this.deps.onChange();
  }
}

// The shortcut recorder: records the next combination through the back end's event tap. A recording listens
// for "voxquill://shortcut-captured" first and then opens a capture with `begin_shortcut_capture`; results of
// any other capture are ignored, and so are results that arrive while the caller is still handling one (its
// `onCapture` promise is pending). Escape (taken in the capture phase, so the main window's own Escape rules
// stay off) and the window losing focus end the recording; so does a result the tap reports as cancelled.
// Ending closes the capture with `end_shortcut_capture` (its failures are ignored) and returns the focus to
// the element that started the recording. The captured tokens are the stored names as the tap reports them
// (Fn stays "Fn"; the display forms of the shortcut model show the platform's label for it).
import { useCallback, useEffect, useRef, useState } from "react";
import { bridgeFor } from "../bridge/contracts";
import { listenRaw, type Unlisten } from "../bridge/listen";
import { isRunningCapture } from "../bridge/payloads";
import type { CaptureResult, DeviceShortcut, MouseBinding, ShortcutSettings } from "../bridge/records";
import { t, tf } from "../i18n";
import { useTakeEscape } from "../widgets/dialogs";
import { actionLabels, conflictingActions, deviceActions, sameCombo, sameMouse, shortcutActions, validateShortcutSet, type ShortcutAction } from "./index";

const main = bridgeFor("main");

export type CaptureDevice = "keyboard" | "mouse";

// English; show it through the translation function.
export const CAPTURE_UNAVAILABLE = "Shortcut recording is unavailable. Retry.";

export interface CapturedBinding {
  keys: string[] | null;
  mouse: MouseBinding | null;
}

export interface ShortcutRecorderOptions {
  // One captured combination (keyboard: its tokens; mouse: the tokens are empty and `captured.mouse` holds the
  // button). While a returned promise is pending, further results are ignored. The recording goes on until
  // the caller stops it.
  onCapture(tokens: string[], captured: CapturedBinding): void | Promise<unknown>;
  // The recording ended without the caller asking: Escape, the window losing focus, or the tap cancelling.
  onCancel?(): void;
}

export interface ShortcutRecorder {
  recording: boolean;
  device: CaptureDevice | null;
  // An `onCapture` promise is pending.
  busy: boolean;
  // CAPTURE_UNAVAILABLE when the capture could not be opened; the recording stays on until stopped.
  error: string | null;
  // Stops any recording in progress, then records for the device (keyboard by default). `from` gets the
  // focus now and again when the recording ends.
  start(device?: CaptureDevice, from?: HTMLElement | null): Promise<void>;
  stop(): Promise<void>;
}

interface Session {
  live: boolean;
  id: number | null;
  unlisten: Unlisten | null;
  from: HTMLElement | null;
}

export function useShortcutRecorder(options: ShortcutRecorderOptions): ShortcutRecorder {
  const [device, setDevice] = useState<CaptureDevice | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(options);
  latest.current = options;
  const session = useRef<Session | null>(null);
  const busyRef = useRef(false);
  const mounted = useRef(true);

  // Ends the session: no more results, the capture closed, the focus back where the recording started.
  const finish = useCallback((s: Session, restoreFocus: boolean): Promise<void> => {
    if (!s.live) return Promise.resolve();
    s.live = false;
    if (session.current === s) session.current = null;
    if (s.unlisten) safe(s.unlisten);
    s.unlisten = null;
    const closing = s.id !== null ? main.invoke("end_shortcut_capture", { id: s.id }).then(() => undefined, () => undefined) : Promise.resolve();
    s.id = null;
    if (mounted.current && session.current === null) {
      setDevice(null);
      setError(null);
    }
    if (restoreFocus && s.from && s.from.isConnected) s.from.focus();
    return closing;
  }, []);

  const stop = useCallback((): Promise<void> => {
    const s = session.current;
    return s ? finish(s, true) : Promise.resolve();
  }, [finish]);

  const cancel = useCallback(() => {
    const s = session.current;
    if (!s) return;
    void finish(s, true);
    latest.current.onCancel?.();
  }, [finish]);

  const onResult = useCallback(
    (s: Session, result: CaptureResult) => {
      if (!s.live || !isRunningCapture(result, s.id) || busyRef.current) return;
      if (result.cancelled) {
        cancel();
        return;
      }
      const keys = Array.isArray(result.keys) ? result.keys : null;
      const mouse = result.mouse ?? null;
      const outcome = latest.current.onCapture(keys ?? [], { keys, mouse });
      if (outcome && typeof (outcome as Promise<unknown>).then === "function") {
        busyRef.current = true;
        setBusy(true);
        const done = () => {
          busyRef.current = false;
          if (mounted.current) setBusy(false);
        };
        (outcome as Promise<unknown>).then(done, done);
      }
    },
    [cancel],
  );

  const start = useCallback(
    async (next: CaptureDevice = "keyboard", from: HTMLElement | null = null): Promise<void> => {
      const old = session.current;
      if (old) void finish(old, false);
      const s: Session = { live: true, id: null, unlisten: null, from };
      session.current = s;
      setDevice(next);
      setError(null);
      from?.focus();
      try {
        const unlisten = await listenRaw<CaptureResult>("voxquill://shortcut-captured", (e) => onResult(s, e.payload));
        if (!s.live) {
          safe(unlisten);
          return;
        }
        s.unlisten = unlisten;
        const id = await main.invoke("begin_shortcut_capture", { device: next });
        if (!s.live) {
          // Stopped (or gone) while the capture opened: close it at once.
          main.invoke("end_shortcut_capture", { id: Number(id) }).catch(() => undefined);
          return;
        }
        s.id = Number(id);
      } catch {
        if (s.live && mounted.current) setError(CAPTURE_UNAVAILABLE);
      }
    },
    [finish, onResult],
  );

  const recording = device !== null;
  useTakeEscape(recording, cancel);
  useEffect(() => {
    if (!recording) return;
    const onBlur = () => cancel();
    window.addEventListener("blur", onBlur);
    return () => window.removeEventListener("blur", onBlur);
  }, [recording, cancel]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const s = session.current;
      if (s) void finish(s, false);
    };
  }, [finish]);

  return { recording, device, busy, error, start, stop };
}

function safe(f: Unlisten): void {
  try {
    f();
  } catch {
    // Nothing left to undo.
  }
}

// The recorder of a page of bindings (the shortcuts page, the onboarding's shortcut step): which cell records,
// the notice on a cell, the running save and the undo offer of a cleared cell. A captured combination is
// checked against the whole set before it is saved; a refused one leaves the cell recording with its notice.
// `change` is the main window's change of the shortcuts record: it resolves once the save succeeded and the
// record became current. Notices are already translated.
export interface RecorderCell {
  action: ShortcutAction;
  device: CaptureDevice;
}

export interface ShortcutSheetOptions {
  shortcuts: ShortcutSettings;
  change(next: ShortcutSettings): Promise<void>;
  // English labels of the actions, in place of the shortcut model's.
  labels?: Partial<Record<ShortcutAction, string>>;
}

export interface ShortcutSheet {
  cell: RecorderCell | null;
  notice: (RecorderCell & { text: string }) | null;
  saving: boolean;
  undoOffer: (RecorderCell & { previous: ShortcutSettings }) | null;
  start(cell: RecorderCell, button?: HTMLElement | null): Promise<void>;
  stop(): Promise<void>;
  save(next: ShortcutSettings, at: RecorderCell, followUp: () => void): Promise<boolean>;
  clear(cell: RecorderCell): Promise<void>;
  undo(): Promise<void>;
}

export const SAVE_FAILED = "Save failed; the previous binding is still active. Retry.";
export const ALREADY_USED = "Already used for “{action}”; choose another binding.";

export function sameCell(a: RecorderCell | null | undefined, b: RecorderCell | null | undefined): boolean {
  return !!a && !!b && a.action === b.action && a.device === b.device;
}

// The record with one cell's binding replaced.
export function withBinding(shortcuts: ShortcutSettings, cell: RecorderCell, value: CapturedBinding): ShortcutSettings {
  const binding = shortcuts[cell.action];
  const next = cell.device === "keyboard" ? { ...binding, keys: value.keys } : { ...(binding as DeviceShortcut), mouse: value.mouse };
  return { ...shortcuts, [cell.action]: next };
}

function clashes(shortcuts: ShortcutSettings, a: ShortcutAction, b: ShortcutAction): boolean {
  const ka = shortcuts[a]?.keys;
  const kb = shortcuts[b]?.keys;
  if (Array.isArray(ka) && ka.length > 0 && Array.isArray(kb) && kb.length > 0 && sameCombo(ka, kb)) return true;
  if (!deviceActions.includes(a) || !deviceActions.includes(b)) return false;
  return sameMouse((shortcuts[a] as DeviceShortcut).mouse, (shortcuts[b] as DeviceShortcut).mouse);
}

// Why a candidate record cannot be saved for this cell (translated), or null.
export function candidateProblem(candidate: ShortcutSettings, action: ShortcutAction, labels?: Partial<Record<ShortcutAction, string>>): string | null {
  const conflicts = conflictingActions(candidate);
  if (conflicts.has(action)) {
    const other = shortcutActions.find((a) => a !== action && clashes(candidate, a, action));
    if (other) return tf(ALREADY_USED, { action: t(labels?.[other] ?? actionLabels[other]) });
  }
  const message = validateShortcutSet(candidate, conflicts);
  return message ? t(message) : null;
}

export function useShortcutSheet({ shortcuts, change, labels }: ShortcutSheetOptions): ShortcutSheet {
  const [cell, setCell] = useState<RecorderCell | null>(null);
  const [notice, setNotice] = useState<ShortcutSheet["notice"]>(null);
  const [saving, setSaving] = useState(false);
  const [undoOffer, setUndoOffer] = useState<ShortcutSheet["undoOffer"]>(null);
  const current = useRef(shortcuts);
  current.current = shortcuts;
  const opts = useRef({ change, labels });
  opts.current = { change, labels };
  const cellRef = useRef<RecorderCell | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const save = useCallback(async (next: ShortcutSettings, at: RecorderCell, followUp: () => void): Promise<boolean> => {
    setNotice(null);
    setSaving(true);
    try {
      // The main window's check of the whole set comes before its save.
      const message = validateShortcutSet(next);
      if (message) throw new Error(t(message));
      await opts.current.change(next);
      if (alive.current) followUp();
      return true;
    } catch {
      if (alive.current) setNotice({ ...at, text: t(SAVE_FAILED) });
      return false;
    } finally {
      if (alive.current) setSaving(false);
    }
  }, []);

  const ended = () => {
    cellRef.current = null;
    setCell(null);
    setNotice(null);
  };

  const recorder = useShortcutRecorder({
    onCapture: (_tokens, captured) => {
      const at = cellRef.current;
      if (!at) return;
      if (at.device === "mouse" ? !captured.mouse : !captured.keys) return;
      const candidate = withBinding(current.current, at, captured);
      const problem = candidateProblem(candidate, at.action, opts.current.labels);
      if (problem) {
        setNotice({ ...at, text: problem });
        return;
      }
      return save(candidate, at, () => {
        void recorder.stop();
        ended();
      });
    },
    onCancel: ended,
  });

  const start = useCallback(
    async (at: RecorderCell, button: HTMLElement | null = null) => {
      setUndoOffer(null);
      setNotice(null);
      cellRef.current = at;
      setCell(at);
      await recorder.start(at.device, button);
    },
    [recorder],
  );

  const stop = useCallback(async () => {
    await recorder.stop();
    ended();
  }, [recorder]);

  const clear = useCallback(
    async (at: RecorderCell) => {
      await stop();
      const previous = current.current;
      const next = withBinding(previous, at, { keys: null, mouse: null });
      await save(next, at, () => setUndoOffer({ ...at, previous }));
    },
    [save, stop],
  );

  const undo = useCallback(async () => {
    const offer = undoOffer;
    if (!offer) return;
    await save(offer.previous, offer, () => setUndoOffer(null));
  }, [save, undoOffer]);

  const shownNotice = notice ?? (recorder.error && cell ? { ...cell, text: t(recorder.error) } : null);
  return { cell, notice: shownNotice, saving, undoOffer, start, stop, save, clear, undo };
}

// The shortcuts step: the two main bindings (keyboard only) recorded through the shared recorder, a note that
// also confirms the hold key arrives, the defaults, and how the keys work.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { bridgeFor } from "../../../bridge/contracts";
import type { ShortcutSettings } from "../../../bridge/records";
import { t, tf } from "../../../i18n";
import { actionLabels, bindingKeys, conflictingActions, formatCombo, isModifier, restoreHoldToggleDefaults, shortcutActions, type ShortcutAction } from "../../../shortcuts";
import { ALREADY_USED, sameCell, useShortcutSheet, type RecorderCell, type ShortcutSheet } from "../../../shortcuts/recorder";
import { useFrame } from "../MainFrame";

const main = bridgeFor("main");

const ROWS: ReadonlyArray<{ action: "hold" | "toggle"; hint: string }> = [
  { action: "hold", hint: "Release to paste; press Space while holding to go hands-free." },
  { action: "toggle", hint: "Press once to start, and again to finish." },
];

function Caps({ keys, lit }: { keys: readonly string[]; lit?: ReadonlySet<string> }) {
  return (
    <span className="vq-ob-caps">
      {keys.map((k, i) => (
        <span key={`${k}${i}`}>
          {i > 0 ? <span className="vq-ob-plus">+</span> : null}
          <kbd className={lit?.has(k) ? "vq-ob-cap is-lit" : "vq-ob-cap"}>{formatCombo([k])}</kbd>
        </span>
      ))}
    </span>
  );
}

// The hold key as the tap reports it: down, and for 300 ms after its release.
function useHoldKeyHeld(): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const listeners = main.listeners();
    void listeners.on("voxquill://hold-key", ({ payload }) => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      if (payload === true) setHeld(true);
      else timer = setTimeout(() => setHeld(false), 300);
    });
    return () => {
      if (timer !== undefined) clearTimeout(timer);
      listeners.dispose();
    };
  }, []);
  return held;
}

function BindingRow({ sheet, shortcuts, action, hint }: { sheet: ShortcutSheet; shortcuts: ShortcutSettings; action: "hold" | "toggle"; hint: string }) {
  const cell: RecorderCell = { action, device: "keyboard" };
  const label = t(actionLabels[action]);
  const device = t("Keyboard");
  const keys = bindingKeys(shortcuts[action]);
  const recording = sameCell(sheet.cell, cell);
  const value = keys.length > 0 ? formatCombo(keys) : "—";
  let slot = null;
  if (recording) slot = <button type="button" className="vq-ob-link" onClick={() => void sheet.stop()}>{t("Cancel")}</button>;
  else if (sameCell(sheet.undoOffer, cell)) slot = <button type="button" className="vq-ob-link" onClick={() => void sheet.undo()}>{t("Undo")}</button>;
  else if (action === "toggle" && keys.length > 0)
    slot = (
      <button type="button" className="vq-ob-clear" aria-label={tf("Clear {action} {device} binding", { action: label, device })} disabled={sheet.saving}
        onClick={() => void sheet.clear(cell)}>
        ×
      </button>
    );
  return (
    <div className="vq-ob-binding">
      <div>
        <div className="vq-ob-perm-name">{label}</div>
        <div className="vq-ob-perm-text">{t(hint)}</div>
      </div>
      <span className="vq-ob-perm-act">
        <button type="button" className="vq-ob-value" data-recording={recording ? "true" : undefined} disabled={sheet.saving}
          title={tf("Re-record {action} {device} binding", { action: label, device })}
          aria-label={tf("Record {action} {device} binding: {value}", { action: label, device, value: keys.length > 0 ? value : t("Not set") })}
          onClick={(e: MouseEvent<HTMLButtonElement>) => void sheet.start(cell, e.currentTarget)}>
          {recording ? t(sheet.saving ? "Saving…" : "Press a key…") : value}
        </button>
        <span className="vq-ob-slot">{slot}</span>
      </span>
    </div>
  );
}

export function ShortcutsStep() {
  const frame = useFrame();
  const shortcuts = frame.sections.shortcuts;
  const sheet = useShortcutSheet({ shortcuts, change: (next) => frame.change("shortcuts", next) });
  const held = useHoldKeyHeld();
  const [restored, setRestored] = useState(false);
  const [restoreNote, setRestoreNote] = useState<string | null>(null);
  const restoredTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(restoredTimer.current), []);

  const hold = bindingKeys(shortcuts.hold);
  const toggle = bindingKeys(shortcuts.toggle);
  const atDefaults = hold.join("+") === "Fn" && toggle.join("+") === "Fn+Space";

  const restore = async () => {
    await sheet.stop();
    setRestoreNote(null);
    const next = restoreHoldToggleDefaults(frame.sections.shortcuts);
    const clash = conflictingActions(next);
    if (clash.size > 0) {
      const inOrder = shortcutActions.filter((a) => clash.has(a));
      const other: ShortcutAction = inOrder.find((a) => a !== "hold" && a !== "toggle") ?? (inOrder[0] as ShortcutAction);
      setRestoreNote(tf(ALREADY_USED, { action: t(actionLabels[other]) }));
      return;
    }
    await sheet.save(next, { action: "hold", device: "keyboard" }, () => {
      setRestored(true);
      clearTimeout(restoredTimer.current);
      restoredTimer.current = setTimeout(() => setRestored(false), 2000);
    });
  };

  let note: string;
  let alert = false;
  if (sheet.notice || restoreNote) {
    note = sheet.notice?.text ?? (restoreNote as string);
    alert = true;
  } else if (sheet.cell) note = t("Modifiers allowed · Esc to cancel");
  else if (restored) note = t("✓ Restored to defaults");
  else if (held) note = tf("✓ Got {key}: Voxquill received the key", { key: formatCombo(hold) });
  else note = t(hold.length > 0 && hold.every(isModifier) ? "Click a key to change it · press your hold key to test it" : "Click a key to change it");

  const lit = held ? new Set(hold) : undefined;
  return (
    <>
      <h1 className="vq-ob-h1">{t("Set your shortcuts")}</h1>
      <p className="vq-ob-text">{t("Hold to talk, release to paste. Change the keys now, or later in Settings → Shortcuts.")}</p>
      <div className="vq-card vq-ob-perms">
        {ROWS.map((r) => <BindingRow key={r.action} sheet={sheet} shortcuts={shortcuts} action={r.action} hint={r.hint} />)}
      </div>
      <div className="vq-ob-note-line">
        <span className="vq-ob-note" data-kind={alert ? "alert" : undefined} role={alert ? "alert" : "status"}>{note}</span>
        <button type="button" className="vq-ob-link" disabled={sheet.saving || atDefaults} onClick={() => void restore()}>{t("Restore defaults")}</button>
      </div>
      <div className="vq-ob-col-label">{t("How it works")}</div>
      <div className="vq-ob-how">
        <div><Caps keys={hold} lit={lit} /> <span>{t("Hold to talk, release to paste")}</span></div>
        <div><Caps keys={toggle} lit={lit} /> <span>{t("Hands-free: let go after starting, press again to finish")}</span></div>
        <div><Caps keys={["Esc", "↵"]} /> <span>{t("Esc cancels · Return pastes and sends")}</span></div>
      </div>
    </>
  );
}

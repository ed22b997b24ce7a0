// The shortcuts page: a keyboard and a mouse binding for the three dictation actions, a keyboard binding for
// the other three. A value records a new binding through the recorder; × clears a cell and offers Undo.
import { useEffect, useState, type MouseEvent } from "react";
import type { DeviceShortcut, ShortcutSettings } from "../../../../bridge/records";
import { t, tf } from "../../../../i18n";
import { useLanguage } from "../../../../i18n/useLanguage";
import { actionLabels, bindingKeys, deviceActions, formatCombo, formatMouse, type ShortcutAction } from "../../../../shortcuts";
import { sameCell, useShortcutSheet, type RecorderCell, type ShortcutSheet } from "../../../../shortcuts/recorder";
import { injectSheet } from "../../../../theme/sheets";
import { Card, Footnote, LinkButton, Row } from "../../../../widgets";
import { useFrame } from "../../MainFrame";
import sheetCss from "./shortcuts.css?raw";

const HINTS: Partial<Record<ShortcutAction, string>> = {
  send: "Return only; does not end recording",
  undoRewrite: "Swap in the raw text; press again to swap back",
};

const TOOLTIPS: Partial<Record<ShortcutAction, string>> = {
  hold: "Release to paste; press Space while holding to go hands-free.",
  toggle: "Press once to start, and again to finish.",
  pasteLast: "Paste the final text from the previous dictation, including polishing.",
  undoRewrite: "Replace the last paste with its un-rewritten text. Press again to switch back.",
};

const KEYS_WHILE_RECORDING = "Esc cancels; Return finishes, pastes, and presses Return. Chords such as ⌘↩ are replayed unchanged.";

function hasBinding(shortcuts: ShortcutSettings, cell: RecorderCell): boolean {
  const b = shortcuts[cell.action];
  if (cell.device === "keyboard") return b?.keys !== null && b?.keys !== undefined;
  return !!(b as DeviceShortcut | undefined)?.mouse;
}

function display(shortcuts: ShortcutSettings, cell: RecorderCell): string {
  const b = shortcuts[cell.action];
  if (cell.device === "mouse") return formatMouse((b as DeviceShortcut | undefined)?.mouse);
  return formatCombo(bindingKeys(b));
}

function deviceName(device: RecorderCell["device"]): string {
  return t(device === "keyboard" ? "Keyboard" : "Mouse");
}

function KeyIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" focusable="false">
      <rect x="1" y="3" width="12" height="8" rx="1.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <path d="M3.5 5.5h1M6.5 5.5h1M9.5 5.5h1M4.5 8.5h5" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" />
    </svg>
  );
}

function MouseIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" focusable="false">
      <rect x="3.5" y="1" width="7" height="12" rx="3.5" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <path d="M7 3v2.5" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" />
    </svg>
  );
}

function AlertIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" focusable="false" style={{ flex: "none", marginTop: 1 }}>
      <circle cx="7" cy="7" r="6" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <path d="M7 3.8v3.8M7 9.6v.4" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
    </svg>
  );
}

function Cell({ sheet, shortcuts, cell }: { sheet: ShortcutSheet; shortcuts: ShortcutSettings; cell: RecorderCell }) {
  const label = t(actionLabels[cell.action]);
  const device = deviceName(cell.device);
  const recording = sameCell(sheet.cell, cell);
  const present = hasBinding(shortcuts, cell);
  const value = display(shortcuts, cell);
  const shown = present && value !== "—" ? value : null;
  const prompt = sheet.saving ? t("Saving…") : t(cell.device === "keyboard" ? "Press a key…" : "Press a button…");
  const onValue = (e: MouseEvent<HTMLButtonElement>) => void sheet.start(cell, e.currentTarget);
  let slot = null;
  if (recording) slot = <LinkButton text="Cancel" onClick={() => void sheet.stop()} />;
  else if (sameCell(sheet.undoOffer, cell)) slot = <LinkButton text="Undo" onClick={() => void sheet.undo()} />;
  else if (present && !(cell.action === "hold" && cell.device === "keyboard"))
    slot = (
      <button type="button" className="shortcut-clear" aria-label={tf("Clear {action} {device} binding", { action: label, device })}
        disabled={sheet.saving} onClick={(e) => { e.stopPropagation(); void sheet.clear(cell); }}>
        ×
      </button>
    );
  return (
    <div className="shortcut-cell" data-device={cell.device} data-notice={sameCell(sheet.notice, cell) ? "true" : undefined}>
      <button type="button" className="shortcut-value" data-recording={recording ? "true" : undefined}
        data-empty={!recording && !present ? "true" : undefined} disabled={sheet.saving}
        title={tf("Re-record {action} {device} binding", { action: label, device })}
        aria-label={tf("Record {action} {device} binding: {value}", { action: label, device, value: shown ?? t("Not set") })}
        onClick={onValue}>
        {recording ? prompt : value}
      </button>
      <span className="shortcut-slot">{slot}</span>
    </div>
  );
}

function ShortcutRow({ sheet, shortcuts, action }: { sheet: ShortcutSheet; shortcuts: ShortcutSettings; action: ShortcutAction }) {
  const withMouse = deviceActions.includes(action);
  const notice = sheet.notice?.action === action ? sheet.notice.text : null;
  const recordingHere = sheet.cell?.action === action;
  return (
    <div className="shortcut-row" title={t(TOOLTIPS[action] ?? actionLabels[action])}>
      <Row label={actionLabels[action]} hint={HINTS[action]}
        control={
          <div className="shortcut-cells">
            <Cell sheet={sheet} shortcuts={shortcuts} cell={{ action, device: "keyboard" }} />
            {withMouse ? <Cell sheet={sheet} shortcuts={shortcuts} cell={{ action, device: "mouse" }} /> : null}
          </div>
        } />
      {notice ? (
        <div className="shortcut-note" data-kind="alert" role="alert"><AlertIcon />{notice}</div>
      ) : recordingHere ? (
        <div className="shortcut-note" role="status">{t("Modifiers allowed · Esc to cancel")}</div>
      ) : null}
    </div>
  );
}

export function ShortcutsPage() {
  useLanguage();
  const frame = useFrame();
  const shortcuts = frame.sections.shortcuts;
  const sheet = useShortcutSheet({ shortcuts, change: (next) => frame.change("shortcuts", next) });
  const [keysOpen, setKeysOpen] = useState(false);
  useEffect(() => injectSheet("shortcuts", sheetCss), []);
  return (
    <div className="shortcut-sheet">
      <div className="shortcut-columns" aria-hidden="true">
        <span className="shortcut-col-kb"><KeyIcon />{t("Keyboard")}</span>
        <span className="shortcut-col-mouse"><MouseIcon />{t("Mouse")}</span>
      </div>
      <div className="vq-card">
        {(["hold", "toggle", "send"] as const).map((a) => <ShortcutRow key={a} sheet={sheet} shortcuts={shortcuts} action={a} />)}
      </div>
      <Footnote top={14}>Click a value to record; × clears. Mouse bindings take over the original action.</Footnote>
      <button type="button" className="shortcut-disclosure" aria-expanded={keysOpen} onClick={() => setKeysOpen((o) => !o)}>
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false">
          <path d="M3.5 1.5L7 5l-3.5 3.5" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
        </svg>
        {t("Keys while recording")}
      </button>
      {keysOpen ? <p className="shortcut-keys-text">{t(KEYS_WHILE_RECORDING)}</p> : null}
      <div className="shortcut-second">
        <Card first>
          {(["pasteLast", "undoRewrite", "translate"] as const).map((a) => <ShortcutRow key={a} sheet={sheet} shortcuts={shortcuts} action={a} />)}
        </Card>
      </div>
    </div>
  );
}

// The settings pages' frame and widgets. Labels, hints, headings and link texts are English and pass through
// the translation function here; menu options arrive translated from the pages.
import { useId, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { t } from "../i18n";
import { useTakeEscape } from "./dialogs";

export { useTakeEscape, useOpenDialogCount, openDialogCount } from "./dialogs";

export type MarkKind = "solid" | "frame" | "crack" | "pool" | "check" | "blank";

const MARK_TITLES: Record<Exclude<MarkKind, "blank">, string> = {
  solid: "In use",
  frame: "Ready",
  crack: "Unavailable",
  pool: "Downloading",
  check: "Done",
};

// The status square shared by the main window's pages, in five kinds: solid (ready, in use), check (filled,
// with a tick in the cut colour), frame (outline only: missing or available), pool (outline with a wavy fill in
// its lower part: preparing, downloading) and crack (left half a solid outline, right half dashed: degraded).
export function StatusSquare({ kind, title, size = 12, cut = "var(--vq-card)" }: { kind: Exclude<MarkKind, "blank">; title?: string; size?: number; cut?: string }) {
  const shown = title ?? t(MARK_TITLES[kind]);
  const ink = "var(--vq-ink)";
  return (
    <svg role="img" aria-label={shown} data-kind={kind} width={size} height={size} viewBox="0 0 12 12" style={{ display: "inline-block", flex: "none", verticalAlign: "middle" }}>
      <title>{shown}</title>
      {kind === "solid" || kind === "check" ? <rect x="0.75" y="0.75" width="10.5" height="10.5" rx="2.5" fill={ink} stroke={ink} strokeWidth="1.5" /> : null}
      {kind === "check" ? <path d="M3.4 6.2l1.8 1.8 3.4-3.8" fill="none" stroke={cut} strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" /> : null}
      {kind === "frame" || kind === "pool" ? <rect x="0.75" y="0.75" width="10.5" height="10.5" rx="2.5" fill="none" stroke={ink} strokeWidth="1.5" /> : null}
      {kind === "pool" ? <path d="M1.5 7 q1.1 -1.2 2.25 0 t2.25 0 t2.25 0 t2.25 0 V9 a1.75 1.75 0 0 1 -1.75 1.75 H3.25 A1.75 1.75 0 0 1 1.5 9 Z" fill={ink} /> : null}
      {kind === "crack" ? (
        <>
          <path d="M6 0.75 H3.25 A2.5 2.5 0 0 0 0.75 3.25 V8.75 A2.5 2.5 0 0 0 3.25 11.25 H6" fill="none" stroke={ink} strokeWidth="1.5" />
          <path d="M6 0.75 H8.75 A2.5 2.5 0 0 1 11.25 3.25 V8.75 A2.5 2.5 0 0 1 8.75 11.25 H6" fill="none" stroke={ink} strokeWidth="1.5" strokeDasharray="1.5 1.5" />
        </>
      ) : null}
    </svg>
  );
}

export function CardHeading({ title, meta }: { title: string; meta?: ReactNode }) {
  return (
    <div style={{ display: "flex", alignItems: "baseline", justifyContent: "space-between" }}>
      <h2 style={{ margin: 0, fontSize: 15, fontWeight: 700 }}>{t(title)}</h2>
      {meta !== undefined ? <span style={{ color: "var(--vq-t3)", fontVariantNumeric: "tabular-nums" }}>{meta}</span> : null}
    </div>
  );
}

export function Card({ title, meta, first, children }: { title?: string; meta?: ReactNode; first?: boolean; children: ReactNode }) {
  return (
    <section style={{ marginTop: first ? 0 : 32 }}>
      {title ? <CardHeading title={title} meta={meta} /> : null}
      <div className="vq-card" style={{ marginTop: title ? 12 : 0 }}>{children}</div>
    </section>
  );
}

function ChevronIcon({ down }: { down?: boolean }) {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" focusable="false"
      style={{ transform: down ? "rotate(90deg)" : undefined }}>
      <path d="M3.5 1.5L7 5l-3.5 3.5" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

export function CollapsibleCard({ title, open, onToggle, children }: { title: string; open: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <section style={{ marginTop: 32 }}>
      <button type="button" aria-expanded={open} onClick={onToggle}
        style={{ display: "flex", alignItems: "center", gap: 6, border: 0, background: "transparent", color: "var(--vq-ink)", padding: 0, fontSize: 15, fontWeight: 700 }}>
        <ChevronIcon down={open} />
        {t(title)}
      </button>
      {open ? <div className="vq-card" style={{ marginTop: 12 }}>{children}</div> : null}
    </section>
  );
}

export interface RowProps {
  label: string;
  hint?: string;
  control?: ReactNode;
  onClick?: () => void;
  dim?: boolean;
  strong?: boolean;
  mark?: MarkKind | "radio";
  markTitle?: string;
  tag?: string;
}

// A row; with a click action the whole row takes clicks, and its label part is the focusable button
// (Enter or Space; Space does not scroll). The control stays outside that button, so a switch or a menu in
// a clickable row is not nested inside another control.
export function Row({ label, hint, control, onClick, dim, strong, mark, markTitle, tag }: RowProps) {
  const clickable = !!onClick;
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!onClick || e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      if (!e.repeat) onClick();
    }
  };
  return (
    <div className="vq-row" onClick={onClick} style={{ cursor: clickable ? "pointer" : undefined }}>
      <div role={clickable ? "button" : undefined} tabIndex={clickable ? 0 : undefined} onKeyDown={clickable ? onKeyDown : undefined}
        style={{ display: "flex", alignItems: "center", minWidth: 0, flex: 1, alignSelf: "stretch" }}>
        {mark === "radio" ? (
          <span style={{ width: 32, flex: "none" }}><span className="vq-radio" data-checked={strong ? "true" : "false"} /></span>
        ) : mark ? (
          <span style={{ width: 20, flex: "none" }}>{mark === "blank" ? null : <StatusSquare kind={mark} title={markTitle} />}</span>
        ) : null}
        <div style={{ minWidth: 0 }}>
          <div style={{ fontSize: 14.5, fontWeight: strong ? 700 : undefined, color: dim ? "var(--vq-t3)" : undefined }}>
            {t(label)}
            {tag ? <span className="vq-tag" data-selected="true" style={{ marginLeft: 8 }}>{t(tag)}</span> : null}
          </div>
          {hint ? <div style={{ fontSize: 12.5, color: "var(--vq-t3)", maxWidth: "46ch" }}>{t(hint)}</div> : null}
        </div>
      </div>
      {control !== undefined ? <div>{control}</div> : null}
    </div>
  );
}

export function ValueText({ text }: { text: string }) {
  return <span style={{ display: "block", textAlign: "right", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{text}</span>;
}

export function Chevron() {
  return <ChevronIcon />;
}

function stop(e: MouseEvent) {
  e.stopPropagation();
}

export function Switch({ checked, label, onChange }: { checked: boolean; label: string; onChange: (next: boolean) => void }) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={t(label)}
      onClick={(e) => { stop(e); onChange(!checked); }}
      onKeyDown={(e) => e.stopPropagation()}
      style={{ width: 44, height: 26, borderRadius: 13, border: "1.5px solid var(--vq-edge)", padding: 2,
        background: checked ? "var(--vq-lime)" : "var(--vq-hair)", display: "inline-flex", justifyContent: checked ? "flex-end" : "flex-start" }}>
      <span aria-hidden="true" style={{ width: 19, height: 19, borderRadius: "50%", background: checked ? "#121212" : "var(--vq-card)" }} />
    </button>
  );
}

export interface MenuOption {
  value: string;
  label: string;
  disabled?: boolean;
}

// Shows the display text, else the selected option's label, else the raw value; a transparent native select
// over the box sets the value.
export function Menu({ value, options, label, display, dim, onChange }: { value: string; options: readonly MenuOption[]; label: string; display?: string; dim?: boolean; onChange: (v: string) => void }) {
  const shown = display ?? options.find((o) => o.value === value)?.label ?? value;
  return (
    <span className="vq-select" onClick={stop}
      style={{ position: "relative", display: "inline-flex", alignItems: "center", gap: 6, height: 32, padding: "0 10px",
        border: "1.5px solid var(--vq-edge)", borderRadius: 9, background: "var(--vq-card)", color: dim ? "var(--vq-t3)" : "var(--vq-ink)" }}>
      <span aria-hidden="true">{shown}</span>
      <ChevronIcon down />
      <select aria-label={t(label)} value={value} onChange={(e) => onChange(e.target.value)}
        style={{ position: "absolute", inset: 0, opacity: 0, width: "100%", height: "100%", cursor: "pointer" }}>
        {options.some((o) => o.value === value) ? null : <option value={value} hidden>{value}</option>}
        {options.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled}>{o.label}</option>
        ))}
      </select>
    </span>
  );
}

// Passes on each change that parses as a finite number; a partial entry such as a lone "-" changes nothing.
// With `clamp`, only a value inside [min, max] (and whole, with `integer`) is passed while typing; leaving
// the field or Enter commits the typed value clamped to the range (and rounded, with `integer`), so a value
// outside the range never reaches the caller.
export function NumberField({ value, min, max, step, label, clamp, integer, onChange }: { value: number; min?: number; max?: number; step?: number; label: string; clamp?: boolean; integer?: boolean; onChange: (n: number) => void }) {
  const [text, setText] = useState(String(value));
  const [shownFor, setShownFor] = useState(value);
  if (shownFor !== value) {
    setShownFor(value);
    setText(String(value));
  }
  const parse = (raw: string): number => {
    const trimmed = raw.trim();
    return trimmed === "" ? NaN : Number(trimmed);
  };
  const fits = (n: number) => (min === undefined || n >= min) && (max === undefined || n <= max) && (!integer || Number.isInteger(n));
  const commit = () => {
    if (!clamp) return;
    const n = parse(text);
    if (!Number.isFinite(n)) {
      setText(String(value));
      return;
    }
    let v = integer ? Math.round(n) : n;
    if (min !== undefined) v = Math.max(min, v);
    if (max !== undefined) v = Math.min(max, v);
    setText(String(v));
    if (v !== value) onChange(v);
  };
  return (
    <input type="number" aria-label={t(label)} value={text} min={min} max={max} step={step} onClick={stop}
      onChange={(e) => {
        setText(e.target.value);
        const n = parse(e.target.value);
        if (Number.isFinite(n) && (!clamp || fits(n))) onChange(n);
      }}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
      }}
      style={{ width: 84, height: 30, boxSizing: "border-box", padding: "0 6px", textAlign: "right", fontVariantNumeric: "tabular-nums",
        border: "1.5px solid var(--vq-edge)", borderRadius: 8, background: "var(--vq-card)", color: "var(--vq-ink)" }} />
  );
}

export function LinkButton({ text, onClick, muted, label }: { text: string; onClick?: () => void; muted?: boolean; label?: string }) {
  if (!onClick || muted) return <span style={{ fontSize: 12.5, color: "var(--vq-t3)" }}>{t(text)}</span>;
  return (
    <button type="button" aria-label={label ? t(label) : undefined} onClick={(e) => { stop(e); onClick(); }}
      onKeyDown={(e) => e.stopPropagation()}
      style={{ border: 0, background: "transparent", padding: 0, fontSize: 12.5, fontWeight: 600, textDecoration: "underline", color: "var(--vq-ink)" }}>
      {t(text)}
    </button>
  );
}

export function Footnote({ children, top = 16, onClick }: { children: ReactNode; top?: number; onClick?: () => void }) {
  return (
    <p onClick={onClick} style={{ marginTop: top, marginBottom: 0, fontSize: 12.5, color: "var(--vq-t3)", cursor: onClick ? "pointer" : undefined }}>
      {typeof children === "string" ? t(children) : children}
    </p>
  );
}

export interface DialogProps {
  width: number;
  padding?: number;
  onClose: () => void;
  labelledBy?: string;
  describedBy?: string;
  takesEscape?: boolean;
  variables?: Record<string, string>;
  children: ReactNode;
}

// Drawn at the document root over a scrim, above the page's own stacked rows; a click on the backdrop closes
// it, a click inside does not.
// Only dialogs that take Escape (takesEscape) count as open dialogs.
export function Dialog({ width, padding = 20, onClose, labelledBy, describedBy, takesEscape = false, variables, children }: DialogProps) {
  useTakeEscape(takesEscape, onClose);
  return createPortal(
    <div className="voxquill-dialog" onClick={onClose}
      style={{ ...variables, position: "fixed", inset: 0, zIndex: 1000, background: "rgba(18,18,18,0.32)", display: "flex", alignItems: "center", justifyContent: "center" }}>
      <div role="dialog" aria-modal="true" aria-labelledby={labelledBy} aria-describedby={describedBy}
        onClick={(e) => e.stopPropagation()}
        style={{ width: `min(${width}px, 92vw)`, maxHeight: "86vh", overflowY: "auto", padding, background: "var(--vq-card)",
          color: "var(--vq-ink)", border: "1.5px solid var(--vq-edge)", borderRadius: 14 }}>
        {children}
      </div>
    </div>,
    document.body,
  );
}

export function DialogTitle({ title, meta, onClose, id }: { title: string; meta?: ReactNode; onClose: () => void; id?: string }) {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
      <div id={id} style={{ flex: 1 }}><CardHeading title={title} meta={meta} /></div>
      <button type="button" aria-label={t("Close")} onClick={onClose} style={{ border: 0, background: "transparent", color: "var(--vq-ink)", padding: 0 }}>
        <svg width="24" height="24" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
          <path d="M7 7l10 10M17 7L7 17" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
        </svg>
      </button>
    </div>
  );
}

export interface ModelRowProps {
  mark: Exclude<MarkKind, "blank">;
  markTitle: string;
  selected: boolean;
  group: string;
  onSelect?: () => void;
  name: string;
  size: string;
  accuracy: string;
  note?: string;
  id?: string;
  actions?: ReactNode;
  dim?: boolean;
}

export function ModelRow({ markTitle, selected, group, onSelect, name, size, accuracy, note, id, actions, dim }: ModelRowProps) {
  // A row without a size (a cloud model) starts its details with the note.
  const detail = size ? `${size} ·${note ? ` ${note}` : ""}${id ? ` · ${id}` : ""}` : `${note ?? ""}${id ? `${note ? " · " : ""}${id}` : ""}`;
  return (
    <div className="vq-model-row" style={{ opacity: dim ? 0.6 : undefined }}>
      <input type="radio" className="vq-model-radio" name={group} aria-label={name} title={markTitle}
        checked={selected} disabled={!onSelect} onChange={() => onSelect?.()} />
      <div style={{ minWidth: 0 }}>
        <div className="vq-model-name">{name}</div>
        <div style={{ fontSize: 12.5, color: "var(--vq-t3)" }}>{detail}</div>
      </div>
      <span className="vq-tag" data-selected={selected ? "true" : "false"}>{t(accuracy)}</span>
      <div className="vq-model-actions">{actions}</div>
    </div>
  );
}

export function progressPercent(value: number): number {
  const v = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
  return Math.round(v * 100);
}

export function ProgressBar({ value, label = "Downloading" }: { value: number; label?: string }) {
  const pct = progressPercent(value);
  return (
    <span role="progressbar" aria-label={t(label)} aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}
      style={{ display: "inline-block", width: 56, height: 2, background: "var(--vq-hair)" }}>
      <span style={{ display: "block", height: "100%", width: `${pct}%`, background: "var(--vq-ink)", transition: "width 0.3s" }} />
    </span>
  );
}

export function Expander({ label, open, onToggle }: { label: string; open: boolean; onToggle: () => void }) {
  return (
    <button type="button" aria-expanded={open} onClick={onToggle}
      style={{ marginLeft: 32, border: 0, background: "transparent", padding: 0, fontSize: 12.5, color: "var(--vq-t3)", display: "inline-flex", alignItems: "center", gap: 4 }}>
      {t(label)}
      <ChevronIcon down={open} />
    </button>
  );
}

export function useIds(): string {
  return useId();
}

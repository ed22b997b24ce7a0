// The confirmation before an on-device model is removed. It takes Escape for itself: Escape cancels.
import { useEffect, useId, useRef } from "react";
import { t } from "../../../../i18n";
import { Dialog } from "../../../../widgets";

export function RemoveDialog({ name, size, variables, onCancel, onConfirm }: { name: string; size: string | null; variables?: Record<string, string>; onCancel(): void; onConfirm(): void }) {
  const id = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <Dialog width={400} padding={24} onClose={onCancel} labelledBy={`${id}-title`} describedBy={`${id}-text`} takesEscape variables={variables}>
      <h2 id={`${id}-title`} style={{ margin: 0, fontSize: 15, fontWeight: 700 }}>{t("Remove this model?")}</h2>
      <p style={{ margin: "8px 0 0", fontSize: 13.5, fontWeight: 600 }}>{size ? `${name} · ${size}` : name}</p>
      <p id={`${id}-text`} style={{ margin: "8px 0 0", fontSize: 13, color: "var(--vq-t2)" }}>
        {t("Frees the disk on this Mac. It can be downloaded again any time — the only cost is the wait.")}
      </p>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, marginTop: 20 }}>
        <button type="button" ref={cancel} className="vq-dialog-button" onClick={onCancel}>{t("Cancel")}</button>
        <button type="button" className="vq-dialog-button" data-danger="true" aria-label={`${t("Remove")} ${name}`} onClick={onConfirm}>
          {t("Remove")}
        </button>
      </div>
    </Dialog>
  );
}

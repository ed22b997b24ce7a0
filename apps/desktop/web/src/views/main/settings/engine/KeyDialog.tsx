// A cloud provider's API key: its status, a password field to save a key and the removal of the saved one.
// A key the back end reads from the environment keeps the status connected after a removal: the dialog stays
// open and says so, since only the environment can take it away.
import { useId, useState } from "react";
import { bridgeFor } from "../../../../bridge/contracts";
import type { CloudProvider, Vendor } from "../../../../catalogue/catalogues";
import { cloudProviderHint } from "../../../../catalogue/catalogues";
import { errorText, t } from "../../../../i18n";
import { Dialog, DialogTitle, LinkButton, StatusSquare } from "../../../../widgets";

const main = bridgeFor("main");

export const KEY_FROM_ENVIRONMENT = "This key comes from the environment and cannot be removed here.";

export interface KeyDialogProps {
  provider: CloudProvider;
  connected: boolean;
  // Asks both key statuses again; resolves with this provider's (undefined when its query failed).
  rereadKeys(vendor: Vendor): Promise<boolean | undefined>;
  onClose(): void;
  // The window's palette, for a dialog drawn outside the window's root.
  variables?: Record<string, string>;
}

export function KeyDialog({ provider, connected, rereadKeys, onClose, variables }: KeyDialogProps) {
  const id = useId();
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fromEnvironment, setFromEnvironment] = useState(false);
  const blank = key.trim() === "";

  const save = async () => {
    if (busy || blank) return;
    setBusy(true);
    setError(null);
    try {
      await main.invoke("cloud_key_set", { provider: provider.id, key });
    } catch (err) {
      setError(errorText(err, "saveCloudKeyFailed"));
      setBusy(false);
      return;
    }
    setKey("");
    await rereadKeys(provider.id);
    setBusy(false);
    onClose();
  };

  const remove = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await main.invoke("cloud_key_delete", { provider: provider.id });
    } catch (err) {
      setError(errorText(err, "deleteCloudKeyFailed"));
      setBusy(false);
      return;
    }
    const still = await rereadKeys(provider.id);
    setBusy(false);
    if (still === true) setFromEnvironment(true);
    else onClose();
  };

  return (
    <Dialog width={440} padding={24} onClose={onClose} labelledBy={`${id}-title`} variables={variables}>
      <DialogTitle id={`${id}-title`} title={provider.name} onClose={onClose} />
      <p style={{ margin: "6px 0 0", fontSize: 13, color: "var(--vq-t2)" }}>{t(provider.description)}</p>
      <div style={{ marginTop: 16, display: "flex", alignItems: "center", gap: 8, fontSize: 13.5, fontWeight: 600 }}>
        <StatusSquare kind={connected ? "solid" : "frame"} title={t(connected ? "Connected" : "Not connected")} />
        <span>{t(connected ? "Connected · key saved on this Mac" : "Not connected")}</span>
      </div>
      <p style={{ margin: "4px 0 0 20px", fontSize: 12.5, color: "var(--vq-t3)" }}>
        {connected ? `${provider.models.length} ${t("models ready to pick on the feature pages")}` : t(cloudProviderHint)}
      </p>
      {fromEnvironment && connected ? (
        <p role="status" style={{ margin: "8px 0 0 20px", fontSize: 12.5, color: "var(--vq-ink)" }}>{t(KEY_FROM_ENVIRONMENT)}</p>
      ) : null}
      <form style={{ display: "flex", gap: 8, marginTop: 16 }} onSubmit={(e) => { e.preventDefault(); void save(); }}>
        <input type="password" autoComplete="off" spellCheck={false} placeholder={t("Paste API key")} aria-label={t("Paste API key")}
          value={key} onChange={(e) => setKey(e.target.value)}
          style={{ flex: 1, minWidth: 0, height: 34, padding: "0 10px", border: "1.5px solid var(--vq-edge)", borderRadius: 9, background: "var(--vq-card)", color: "var(--vq-ink)" }} />
        <button type="submit" className="vq-dialog-button" data-primary={!busy && !blank ? "true" : undefined} disabled={busy || blank}>{t("Save")}</button>
      </form>
      {connected ? (
        <div style={{ marginTop: 12 }}>
          <LinkButton text="Delete saved key" muted={busy} onClick={() => void remove()} />
        </div>
      ) : null}
      {error ? (
        <div role="alert" style={{ marginTop: 12, padding: "8px 10px", border: "1.5px solid var(--vq-danger)", borderRadius: 9, fontSize: 12.5, color: "var(--vq-danger)" }}>
          {error}
        </div>
      ) : null}
    </Dialog>
  );
}

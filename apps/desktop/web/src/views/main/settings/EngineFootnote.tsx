// The line under the dictation and live-translation pages: where the engines run, which ones are in effect and
// a link to the models page; the live-translation page adds its trigger key and a link to the shortcuts.
import type { ReactNode } from "react";
import type { ProviderSettings } from "../../../bridge/records";
import { engineModeLabel, engineSummary } from "../../../catalogue/engine";
import { t } from "../../../i18n";
import { Footnote, LinkButton } from "../../../widgets";

export function EngineFootnote({ provider, openModels, tail }: { provider: ProviderSettings; openModels: () => void; tail?: ReactNode }) {
  const summary = engineSummary(provider);
  return (
    <Footnote>
      {t(engineModeLabel(provider.mode))} · {summary.stt} · {summary.llm} — <LinkButton text="Models" onClick={openModels} />
      {tail}
    </Footnote>
  );
}

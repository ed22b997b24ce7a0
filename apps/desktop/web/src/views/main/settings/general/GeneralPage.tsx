// The general settings: the user's own language, appearance, sound and login, the version with "Report an
// issue" (only when the build names a support address), and under "Advanced" the custom engine combination.
import { useEffect, useId, useState } from "react";
import { invokeRaw } from "../../../../bridge/invoke";
import { customTextModelOptions, homeLanguages, localSttEngines, splitLanguagePair } from "../../../../catalogue/catalogues";
import { engineSummary, sttEngineOptionLabel, supportsLanguage } from "../../../../catalogue/engine";
import { t } from "../../../../i18n";
import { Card, Chevron, CollapsibleCard, Dialog, DialogTitle, LinkButton, Menu, Row, Switch, ValueText } from "../../../../widgets";
import { useFrame } from "../../MainFrame";
import { useDialogVariables } from "../dialogTheme";
import { reportIssueLink, supportAddress } from "./support";

const THEMES = [
  { value: "system", label: "Follow system" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export function GeneralPage() {
  const frame = useFrame();
  const { general, provider, translate } = frame.sections;
  const [advanced, setAdvanced] = useState(false);
  const [comboOpen, setComboOpen] = useState(false);
  useEffect(() => setComboOpen(false), [frame.resetCounter]);

  const pair = splitLanguagePair(translate.languagePair as string | undefined);
  const setGeneral = (field: string, value: unknown) => void frame.change("general", { ...general, [field]: value }).catch(() => undefined);
  const chooseHome = (code: string) => {
    const second = code === pair.other ? pair.home : pair.other;
    void frame.setHomeLanguage(code, second).catch(() => undefined);
  };
  const address = supportAddress();
  const summary = engineSummary(provider);

  return (
    <>
      <Card first>
        <Row label="My language" hint="Dictation, translation and the interface"
          control={<Menu label="My language" value={pair.home} options={homeLanguages.map((l) => ({ value: l.code, label: l.name }))} onChange={chooseHome} />} />
      </Card>
      <Card title="Appearance">
        <Row label="Theme"
          control={<Menu label="Theme" value={general.appearance} options={THEMES.map((o) => ({ value: o.value, label: t(o.label) }))}
            onChange={(v) => setGeneral("appearance", v)} />} />
        <Row label="Hide dock icon" hint="Runs from the menu bar only"
          control={<Switch label="Hide dock icon" checked={Boolean(general.hideDockIcon)} onChange={(on) => setGeneral("hideDockIcon", on)} />} />
      </Card>
      <Card title="Sound & login">
        <Row label="Sound feedback" control={<Switch label="Sound feedback" checked={Boolean(general.soundFeedback)} onChange={(on) => setGeneral("soundFeedback", on)} />} />
        <Row label="Launch at login" control={<Switch label="Launch at login" checked={Boolean(general.launchAtLogin)} onChange={(on) => setGeneral("launchAtLogin", on)} />} />
      </Card>
      {frame.version ? (
        <Card>
          <Row label="Version"
            control={
              <span style={{ display: "inline-flex", alignItems: "baseline", gap: 12 }}>
                <span style={{ userSelect: "none", fontVariantNumeric: "tabular-nums" }}>
                  {frame.version}
                  {frame.buildStamp ? ` (${frame.buildStamp})` : ""}
                </span>
                {address ? (
                  <LinkButton text="Report an issue"
                    onClick={() => void invokeRaw("frame:open_url", { url: reportIssueLink(address, frame.version) }).catch(() => undefined)} />
                ) : null}
              </span>
            } />
        </Card>
      ) : null}
      <CollapsibleCard title="Advanced" open={advanced} onToggle={() => setAdvanced((o) => !o)}>
        <Row label="Custom engine combo" hint="Pick engines by hand, for troubleshooting" onClick={() => setComboOpen(true)}
          control={
            <span style={{ display: "inline-flex", alignItems: "center", gap: 8, maxWidth: 260 }}>
              <ValueText text={provider.mode === "custom" ? `${summary.stt} · ${summary.llm}` : t("Not set")} />
              <Chevron />
            </span>
          } />
      </CollapsibleCard>
      {comboOpen ? <ComboDialog home={pair.home} onClose={() => setComboOpen(false)} /> : null}
    </>
  );
}

function ComboDialog({ home, onClose }: { home: string; onClose: () => void }) {
  const frame = useFrame();
  const provider = frame.sections.provider;
  const titleId = useId();
  const variables = useDialogVariables();
  const on = provider.mode === "custom";
  const setProvider = (patch: Partial<typeof provider>) => void frame.change("provider", { ...provider, ...patch }).catch(() => undefined);
  const speechOptions = [
    { value: "openai", label: sttEngineOptionLabel("openai") },
    { value: "groq", label: sttEngineOptionLabel("groq") },
    ...localSttEngines.map((e) => ({ value: e.id, label: sttEngineOptionLabel(e.id), disabled: !supportsLanguage(e, home) })),
  ];
  const textOptions = customTextModelOptions.map((o) => ({ value: o.value, label: o.value === "off" ? t("Off — rules only") : o.label }));
  const offHint = "Turn on the combo above to pick";
  return (
    <Dialog width={460} padding={24} onClose={onClose} labelledBy={titleId} variables={variables}>
      <DialogTitle id={titleId} title="Custom engine combo" onClose={onClose} />
      <p style={{ fontSize: 12.5, color: "var(--vq-t3)" }}>{t("Turning this on overrides the processing choice on the Models tab.")}</p>
      <Row label="Use this combo" control={<Switch label="Use this combo" checked={on} onChange={(next) => setProvider({ mode: next ? "custom" : "offline" })} />} />
      <Row label="Speech engine" hint={on ? undefined : offHint} dim={!on} mark={on ? undefined : "crack"} markTitle={on ? undefined : t(offHint)}
        control={<Menu label="Speech engine" value={provider.sttProvider ?? ""} options={speechOptions} dim={!on} onChange={(v) => setProvider({ sttProvider: v })} />} />
      <Row label="Text model" hint={on ? "Used for both polish and translation" : offHint} dim={!on} mark={on ? undefined : "crack"} markTitle={on ? undefined : t(offHint)}
        control={<Menu label="Text model" value={provider.customLlm ?? ""} options={textOptions} dim={!on} onChange={(v) => setProvider({ customLlm: v })} />} />
    </Dialog>
  );
}

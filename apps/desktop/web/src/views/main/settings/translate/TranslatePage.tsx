// The live-translation settings: the second language, read-aloud and the same-language rule, with a summary of
// the engines (shared with dictation) and of the trigger key.
import { bridgeFor } from "../../../../bridge/contracts";
import { homeLanguages, splitLanguagePair } from "../../../../catalogue/catalogues";
import { EngineNote } from "../../../../catalogue/EngineNote";
import { languageName } from "../../../../catalogue/catalogues";
import { t } from "../../../../i18n";
import { bindingKeys, formatComboLong } from "../../../../shortcuts";
import { Card, LinkButton, Menu, Row, Switch } from "../../../../widgets";
import { useFrame } from "../../MainFrame";
import { EngineFootnote } from "../EngineFootnote";

const main = bridgeFor("main");

export function TranslatePage() {
  const frame = useFrame();
  const { translate, provider, shortcuts } = frame.sections;
  const pair = splitLanguagePair(translate.languagePair as string | undefined);
  const options = homeLanguages.map((l) =>
    l.code === pair.home ? { value: l.code, label: `${l.name} · ${t("already home")}`, disabled: true } : { value: l.code, label: l.name },
  );
  const keys = bindingKeys(shortcuts.translate);

  const setInterpret = (on: boolean) => {
    // The record's save first, then the translation window (which also stops speech in progress).
    void frame
      .change("translate", { ...translate, interpret: on })
      .catch(() => undefined)
      .then(() => main.invoke("translate_set_interpret", { on }))
      .catch(() => undefined);
  };

  return (
    <>
      <Card title="Language & read-aloud" first>
        <Row label="Second language" hint="The other end is always your language"
          control={<Menu label="Second language" value={pair.other} display={languageName(pair.other)} options={options}
            onChange={(code) => void frame.setHomeLanguage(pair.home, code).catch(() => undefined)} />} />
        <Row label="Speak translations aloud" hint="Reads each translation, ducks other audio"
          control={<Switch label="Speak translations aloud" checked={Boolean(translate.interpret)} onChange={setInterpret} />} />
        <Row label="Keep target language as-is" hint="Speech in that language is not translated back"
          control={<Switch label="Keep target language as-is" checked={Boolean(translate.skipSameLanguage)}
            onChange={(on) => void frame.change("translate", { ...translate, skipSameLanguage: on }).catch(() => undefined)} />} />
      </Card>
      <div style={{ marginTop: 16 }}>
        <EngineNote provider={provider} openModels={() => frame.openSettings("engine")} />
      </div>
      <EngineFootnote provider={provider} openModels={() => frame.openSettings("engine")}
        tail={
          <>
            {" · "}
            {t("Trigger key")} {keys.length > 0 ? formatComboLong(keys) : ""} — <LinkButton text="Shortcuts" onClick={() => frame.openSettings("command")} />
          </>
        } />
    </>
  );
}

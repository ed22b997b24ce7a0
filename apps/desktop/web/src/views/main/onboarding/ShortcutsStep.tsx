// The shortcuts step: the two main bindings and how they work.
import { t } from "../../../i18n";
import { bindingKeys, formatCombo } from "../../../shortcuts";
import { useFrame } from "../MainFrame";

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

export function ShortcutsStep() {
  const { shortcuts } = useFrame().sections;
  const hold = bindingKeys(shortcuts.hold);
  const toggle = bindingKeys(shortcuts.toggle);
  return (
    <>
      <h1 className="vq-ob-h1">{t("Set your shortcuts")}</h1>
      <p className="vq-ob-text">{t("Hold to talk, release to paste. Change the keys now, or later in Settings → Shortcuts.")}</p>
      <div className="vq-ob-col-label">{t("How it works")}</div>
      <div className="vq-ob-how">
        <div><Caps keys={hold} /> <span>{t("Hold to talk, release to paste")}</span></div>
        <div><Caps keys={toggle} /> <span>{t("Hands-free: let go after starting, press again to finish")}</span></div>
        <div><Caps keys={["Esc", "↵"]} /> <span>{t("Esc cancels · Return pastes and sends")}</span></div>
      </div>
    </>
  );
}

// A language switch over 300 text nodes against a re-render of the same 300 nodes with unchanged texts.
// Goal: at most 1.5 times the plain re-render.
import { act, useState } from "react";
import { createRoot } from "react-dom/client";
import { bench, describe } from "vitest";
import { applyLanguage, currentLanguage, t } from "../src/i18n";
import { useLanguage } from "../src/i18n/useLanguage";
import { ZH } from "../src/i18n/zh";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const keys = Object.keys(ZH).slice(0, 300);

function Text({ text }: { text: string }) {
  useLanguage();
  return <span>{t(text)}</span>;
}

let rerender: () => void = () => undefined;
function Page() {
  const [n, setN] = useState(0);
  rerender = () => setN((x) => x + 1);
  return (
    <div data-n={n}>
      {keys.map((k) => (
        <Text key={k} text={k} />
      ))}
    </div>
  );
}

const host = document.createElement("div");
document.body.appendChild(host);
const root = createRoot(host);
act(() => root.render(<Page />));

describe("300 text nodes", () => {
  bench("re-render with unchanged texts", () => {
    act(() => rerender());
  });
  bench("switch the language", () => {
    act(() => applyLanguage(currentLanguage() === "en" ? "zh" : "en"));
  });
});

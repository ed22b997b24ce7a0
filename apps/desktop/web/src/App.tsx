// The root of each window's view. The views themselves are built on this frame: every window gets its root
// element with its class and its palette variables; the main window also carries the shared style sheet.
import { useEffect } from "react";
import type { WindowLabel } from "./bridge/route";
import { useLanguage } from "./i18n/useLanguage";
import { useTheme } from "./theme/hooks";
import { injectSheet } from "./theme/sheets";
import appSheet from "./theme/app.css?raw";
import { MainFrame } from "./views/main/MainFrame";
import { HistoryPage } from "./views/main/history/HistoryPage";
import { OverviewPage } from "./views/main/overview/OverviewPage";
import { OnboardingView } from "./views/main/onboarding/OnboardingView";
import { settingsPage } from "./views/main/settings/SettingsPage";
import { NoticeView } from "./views/notice/NoticeView";
import { OverlayView } from "./views/overlay/OverlayView";
import { TranslateView } from "./views/translate/TranslateView";

const ROOT_CLASS: Record<WindowLabel, string> = {
  main: "voxquill-app",
  overlay: "mi-root",
  translate: "tx-root",
  notice: "lt-root",
};

const MAIN_PAGES = { overview: () => <OverviewPage />, history: () => <HistoryPage /> };
// First-run setup.
const ONBOARDING = () => <OnboardingView />;

export function App({ label }: { label: WindowLabel }) {
  if (label === "overlay") return <OverlayView />;
  if (label === "notice") return <NoticeView />;
  if (label === "translate") return <TranslateView />;
  if (label === "main") return <MainFrame pages={MAIN_PAGES} settingsPage={settingsPage} onboarding={ONBOARDING} />;
  return <Frame label={label} />;
}

function Frame({ label }: { label: WindowLabel }) {
  const lang = useLanguage();
  const theme = useTheme("system");
  useEffect(() => {
    if (label === "main") injectSheet("app", appSheet);
  }, [label]);
  return <div className={ROOT_CLASS[label]} data-window={label} lang={lang === "zh" ? "zh-CN" : "en"} style={{ ...theme.variables, height: "100%" }} />;
}

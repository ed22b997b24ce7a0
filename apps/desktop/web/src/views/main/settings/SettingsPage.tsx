// The settings page of a section key; a key without a page leaves the area empty.
import type { ReactNode } from "react";
import { ShortcutsPage } from "./command/ShortcutsPage";
import { DictationPage } from "./dictation/DictationPage";
import { ModelsPage } from "./engine/ModelsPage";
import { GeneralPage } from "./general/GeneralPage";
import { TranslatePage } from "./translate/TranslatePage";

const PAGES: Readonly<Record<string, () => ReactNode>> = {
  dictation: () => <DictationPage />,
  translate: () => <TranslatePage />,
  engine: () => <ModelsPage />,
  command: () => <ShortcutsPage />,
  general: () => <GeneralPage />,
};

export function SettingsPage({ section }: { section: string }) {
  const page = Object.prototype.hasOwnProperty.call(PAGES, section) ? PAGES[section] : undefined;
  return page ? <>{page()}</> : null;
}

// The frame's `settingsPage`: the page of a section key.
export function settingsPage(section: string): ReactNode {
  return <SettingsPage section={section} />;
}

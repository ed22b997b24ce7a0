// The settings area of the main window: the page of each section key.
import type { ReactNode } from "react";
import { ShortcutsPage } from "./command/ShortcutsPage";

const SETTINGS_PAGES: Readonly<Record<string, () => ReactNode>> = {
  command: () => <ShortcutsPage />,
};

export function settingsPage(section: string): ReactNode {
  const page = Object.prototype.hasOwnProperty.call(SETTINGS_PAGES, section) ? SETTINGS_PAGES[section] : undefined;
  return page ? page() : null;
}

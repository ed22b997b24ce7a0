// Which view a window shows, from its URL fragment: read once at start, compared exactly (letter case and
// spaces included); anything else, also no fragment, is the main window.
export type WindowLabel = "main" | "overlay" | "translate" | "notice";

export const WINDOW_LABELS: readonly WindowLabel[] = ["main", "overlay", "translate", "notice"];

const ROUTES: Readonly<Record<string, WindowLabel>> = {
  "#overlay": "overlay",
  "#translate": "translate",
  "#notice": "notice",
};

export function routeFromHash(hash: string): WindowLabel {
  return Object.prototype.hasOwnProperty.call(ROUTES, hash) ? (ROUTES[hash] as WindowLabel) : "main";
}

// The window URL the back end opens for each label.
export function windowUrl(label: WindowLabel): string {
  return label === "main" ? "index.html" : `index.html#${label}`;
}

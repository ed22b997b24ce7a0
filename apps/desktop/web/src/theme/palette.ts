// The palette in its light and dark variants, the CSS variables the style sheets use, and the main window's
// token object with its semantic aliases.
export interface Palette {
  isDark: boolean;
  bg: string;
  sidebar: string;
  card: string;
  ink: string;
  t2: string;
  t3: string;
  hair: string;
  edge: string;
  lime: string;
  keyBg: string;
  keyFg: string;
  lip: string;
  shadow: string;
  danger: string;
  fontStack: string;
}

// The system fonts of the stack, then WenQuanYi Micro Hei so Latin and Chinese share one family on Linux;
// its curly quotes are full width, so those few characters come first from a Latin face (index.html).
export const FONT_STACK =
  '"VQ Latin Quotes", -apple-system, BlinkMacSystemFont, "SF Pro Text", "PingFang SC", "Helvetica Neue", "WenQuanYi Micro Hei", sans-serif';

export const LIGHT: Palette = {
  isDark: false,
  bg: "#FAFAF8",
  sidebar: "#F2F2EF",
  card: "#FFFFFF",
  ink: "#121212",
  t2: "#45453F",
  t3: "#66665F",
  hair: "#DAD9D3",
  edge: "#121212",
  lime: "#C8F03C",
  keyBg: "#121212",
  keyFg: "#C8F03C",
  lip: "#000000",
  shadow: "#121212",
  danger: "#B42318",
  fontStack: FONT_STACK,
};

export const DARK: Palette = {
  isDark: true,
  bg: "#161615",
  sidebar: "#121212",
  card: "#1E1E1D",
  ink: "#F4F4F2",
  t2: "#CFCFC9",
  t3: "#A3A39C",
  hair: "#34342F",
  edge: "#F4F4F2",
  lime: "#C8F03C",
  keyBg: "#C8F03C",
  keyFg: "#121212",
  lip: "#7E9A14",
  shadow: "#7E9A14",
  danger: "#FF8A80",
  fontStack: FONT_STACK,
};

// Text on a lime fill, in both variants.
export const LIME_INK = "#121212";

const VARIABLES: ReadonlyArray<[Exclude<keyof Palette, "isDark">, string]> = [
  ["bg", "--vq-bg"],
  ["sidebar", "--vq-sidebar"],
  ["card", "--vq-card"],
  ["ink", "--vq-ink"],
  ["t2", "--vq-t2"],
  ["t3", "--vq-t3"],
  ["hair", "--vq-hair"],
  ["edge", "--vq-edge"],
  ["lime", "--vq-lime"],
  ["keyBg", "--vq-key-bg"],
  ["keyFg", "--vq-key-fg"],
  ["lip", "--vq-lip"],
  ["shadow", "--vq-shadow"],
  ["danger", "--vq-danger"],
  ["fontStack", "--vq-font"],
];

// The 16 variables a view's root carries: the 15 palette tokens and the hover wash.
export function cssVariables(p: Palette): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [token, name] of VARIABLES) out[name] = p[token];
  out["--vq-hv"] = p.isDark ? "rgba(244,244,242,.08)" : "rgba(18,18,18,.06)";
  return out;
}

export interface Tokens extends Palette {
  text: string;
  textTertiary: string;
  separator: string;
  ruleEdge: string;
  focus: string;
  cardBorder: string;
  inputBg: string;
  inputBorder: string;
  keycapBg: string;
  keycapBorder: string;
  keycapText: string;
  ghostBorder: string;
  chip: string;
  slot: string;
  cast: string;
  teal: string;
  tealbg: string;
  blue: string;
  groundFail: string;
  lift: string;
  scrim: string;
}

export function tokens(p: Palette): Tokens {
  return {
    ...p,
    text: p.ink,
    textTertiary: p.t3,
    separator: p.hair,
    ruleEdge: p.edge,
    focus: p.lime,
    cardBorder: p.edge,
    inputBg: p.card,
    inputBorder: p.edge,
    keycapBg: p.card,
    keycapBorder: p.edge,
    keycapText: p.ink,
    ghostBorder: p.edge,
    chip: p.sidebar,
    slot: p.hair,
    cast: p.sidebar,
    teal: p.ink,
    tealbg: p.card,
    blue: p.t2,
    groundFail: p.card,
    lift: "none",
    scrim: "rgba(18,18,18,0.32)",
  };
}

// "dark" and "light" as they say; anything else follows the system.
export function paletteFor(appearance: unknown, systemDark: boolean): Palette {
  if (appearance === "dark") return DARK;
  if (appearance === "light") return LIGHT;
  return systemDark ? DARK : LIGHT;
}

export const SPACING: Readonly<Record<string, string>> = {
  "--sp-1": "4px",
  "--sp-2": "8px",
  "--sp-3": "12px",
  "--sp-4": "16px",
  "--sp-5": "24px",
  "--sp-6": "32px",
};

export const PAGE_PADDING = { top: 52, sides: 32, bottom: 32 } as const;

import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { CheckBadge, ProductMark } from "../src/theme/graphics";
import { useTheme } from "../src/theme/hooks";
import { cssVariables, DARK, FONT_STACK, LIGHT, paletteFor, tokens } from "../src/theme/palette";

// A media query the test can switch, with change notifications like the web view's.
function installScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    media: "(prefers-color-scheme: dark)",
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  window.matchMedia = (() => query) as unknown as typeof window.matchMedia;
  return {
    set(next: boolean) {
      query.matches = next;
      for (const l of [...listeners]) l();
    },
    listeners,
  };
}

const original = window.matchMedia;
afterEach(() => {
  window.matchMedia = original;
});

describe("palettes", () => {
  it.each([
    ["--vq-bg", "#FAFAF8", "#161615"],
    ["--vq-sidebar", "#F2F2EF", "#121212"],
    ["--vq-card", "#FFFFFF", "#1E1E1D"],
    ["--vq-ink", "#121212", "#F4F4F2"],
    ["--vq-t2", "#45453F", "#CFCFC9"],
    ["--vq-t3", "#66665F", "#A3A39C"],
    ["--vq-hair", "#DAD9D3", "#34342F"],
    ["--vq-edge", "#121212", "#F4F4F2"],
    ["--vq-lime", "#C8F03C", "#C8F03C"],
    ["--vq-key-bg", "#121212", "#C8F03C"],
    ["--vq-key-fg", "#C8F03C", "#121212"],
    ["--vq-lip", "#000000", "#7E9A14"],
    ["--vq-shadow", "#121212", "#7E9A14"],
    ["--vq-danger", "#B42318", "#FF8A80"],
    ["--vq-hv", "rgba(18,18,18,.06)", "rgba(244,244,242,.08)"],
    ["--vq-font", FONT_STACK, FONT_STACK],
  ])("%s is %s light and %s dark", (name, light, dark) => {
    expect([cssVariables(LIGHT)[name], cssVariables(DARK)[name]]).toEqual([light, dark]);
  });

  it("has 16 variables, and the Chinese font before the generic family", () => {
    expect(Object.keys(cssVariables(LIGHT))).toHaveLength(16);
    expect(FONT_STACK).toMatch(/"PingFang SC".*"WenQuanYi Micro Hei", sans-serif$/);
  });

  it.each([
    ["text", "ink"],
    ["textTertiary", "t3"],
    ["separator", "hair"],
    ["focus", "lime"],
    ["keycapBg", "card"],
    ["chip", "sidebar"],
    ["teal", "ink"],
    ["blue", "t2"],
  ] as const)("the alias %s is the token %s in both variants", (alias, token) => {
    for (const p of [LIGHT, DARK]) expect(tokens(p)[alias]).toBe(p[token]);
  });

  it("has the same scrim and no lift in both variants", () => {
    expect([tokens(LIGHT).scrim, tokens(DARK).scrim, tokens(DARK).lift]).toEqual(["rgba(18,18,18,0.32)", "rgba(18,18,18,0.32)", "none"]);
  });

  it.each([
    ["dark", false, DARK],
    ["light", true, LIGHT],
    ["system", true, DARK],
    ["system", false, LIGHT],
    ["sepia", true, DARK],
    [undefined, false, LIGHT],
  ])("appearance %j with a dark system %s", (appearance, systemDark, palette) => {
    expect(paletteFor(appearance, systemDark)).toBe(palette);
  });
});

function Root({ appearance }: { appearance: unknown }) {
  const theme = useTheme(appearance);
  return <div data-testid="root" data-dark={String(theme.palette.isDark)} style={theme.variables} />;
}

describe("following the system", () => {
  it("re-renders the other variant when the scheme changes, without a remount", () => {
    const scheme = installScheme(true);
    const view = render(<Root appearance="system" />);
    const el = view.getByTestId("root");
    expect(el.dataset.dark).toBe("true");
    act(() => scheme.set(false));
    expect(view.getByTestId("root")).toBe(el);
    expect(el.dataset.dark).toBe("false");
    expect(el.style.getPropertyValue("--vq-bg")).toBe("#FAFAF8");
    view.unmount();
    expect(scheme.listeners.size).toBe(0);
  });

  it("a fixed appearance ignores the scheme", () => {
    const scheme = installScheme(true);
    const view = render(<Root appearance="light" />);
    act(() => scheme.set(true));
    expect(view.getByTestId("root").dataset.dark).toBe("false");
  });

  it("is dark when the query facility is missing", () => {
    // @ts-expect-error the facility is missing in this web view
    window.matchMedia = undefined;
    const view = render(<Root appearance="system" />);
    expect(view.getByTestId("root").dataset.dark).toBe("true");
  });
});

describe("graphics", () => {
  it("draws the check badge at the size asked, hidden from assistive technology", () => {
    const view = render(<CheckBadge size={40} />);
    const svg = view.container.querySelector("svg");
    expect([svg?.getAttribute("width"), svg?.getAttribute("aria-hidden"), svg?.querySelector("path")?.getAttribute("d")]).toEqual(["40", "true", "M4.5 8.4l2.4 2.4 4.6-5"]);
  });

  it.each([
    [LIGHT, "#C8F03C", "#000000", "#F4F4F2"],
    [DARK, "#121212", "#7E9A14", "#C8F03C"],
  ])("the product mark's ground, bubble and face", (palette, ground, bubble, face) => {
    const view = render(<ProductMark palette={palette} />);
    const rects = [...view.container.querySelectorAll("rect")].map((r) => r.getAttribute("fill"));
    expect(rects).toEqual([ground, bubble, face]);
  });
});

import { useEffect, useMemo, useState } from "react";
import { cssVariables, paletteFor, tokens, type Palette, type Tokens } from "./palette";

const QUERY = "(prefers-color-scheme: dark)";

function darkQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(QUERY) : null;
}

// Whether the system prefers a dark scheme, followed live; dark when the query facility is missing.
export function useSystemDark(): boolean {
  const [dark, setDark] = useState(() => darkQuery()?.matches ?? true);
  useEffect(() => {
    const q = darkQuery();
    if (!q) return;
    const onChange = () => setDark(q.matches);
    setDark(q.matches);
    q.addEventListener("change", onChange);
    return () => q.removeEventListener("change", onChange);
  }, []);
  return dark;
}

export interface Theme {
  palette: Palette;
  tokens: Tokens;
  variables: Record<string, string>;
}

// The variant for an appearance setting, re-rendered when the system scheme changes.
export function useTheme(appearance: unknown): Theme {
  const systemDark = useSystemDark();
  return useMemo(() => {
    const palette = paletteFor(appearance, systemDark);
    return { palette, tokens: tokens(palette), variables: cssVariables(palette) };
  }, [appearance, systemDark]);
}

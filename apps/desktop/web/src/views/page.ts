// What the panel views (the overlay pill, the notice card) do to their page: a transparent page and document,
// and the reduced-motion preference, read once.
export function clearPageBackground(): void {
  if (typeof document === "undefined") return;
  document.documentElement.style.background = "transparent";
  if (document.body) document.body.style.background = "transparent";
}

export function reducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia("(prefers-reduced-motion: reduce)").matches
    : false;
}

// What the views do to and read from their page: a transparent page and document for the panel views (the
// overlay pill, the notice card), the reduced-motion preference, read once, and polls that run only while
// the page is on screen.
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

// Runs `read` every `ms` while the page is on screen, and at once each time it comes back: a hidden window
// (the main window while a session runs from the key or the tray) is asked nothing, since each call is a
// round trip through the back end and a script run in the page. Answers the function that stops it.
export function pollWhileShown(read: () => void, ms: number): () => void {
  const shown = () => typeof document === "undefined" || document.visibilityState !== "hidden";
  let timer: ReturnType<typeof setInterval> | undefined;
  const sync = () => {
    if (shown() && timer === undefined) {
      read();
      timer = setInterval(read, ms);
    } else if (!shown() && timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
    }
  };
  if (shown()) timer = setInterval(read, ms);
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", sync);
  return () => {
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", sync);
    if (timer !== undefined) clearInterval(timer);
  };
}

// The main window's open-dialog count: modal dialogs that take Escape and running shortcut captures each add
// one while open. The frame's own Escape rules apply only while the count is zero.
import { useEffect, useRef, useSyncExternalStore } from "react";

let count = 0;
const subscribers = new Set<() => void>();

function change(delta: number): void {
  count += delta;
  for (const s of [...subscribers]) s();
}

export function openDialogCount(): number {
  return count;
}

export function subscribeDialogCount(callback: () => void): () => void {
  subscribers.add(callback);
  return () => {
    subscribers.delete(callback);
  };
}

export function useOpenDialogCount(): number {
  return useSyncExternalStore(subscribeDialogCount, openDialogCount, openDialogCount);
}

// While `active`, takes Escape for the calling component: a capture-phase listener on the window stops the key
// (default prevented, propagation stopped) and runs `onEscape`; the component counts as an open dialog.
export function useTakeEscape(active: boolean, onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      latest.current();
    };
    window.addEventListener("keydown", onKey, true);
    change(1);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      change(-1);
    };
  }, [active]);
}

import { useSyncExternalStore } from "react";
import { currentLanguage, subscribe, type Language } from "./index";

// Re-renders the calling component whenever the interface language changes.
export function useLanguage(): Language {
  return useSyncExternalStore(subscribe, currentLanguage, currentLanguage);
}

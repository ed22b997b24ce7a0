import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { routeFromHash } from "./bridge/route";
import { startLanguage } from "./i18n";
import { App } from "./App";

// The window's view is chosen once from the fragment and kept for the page's whole life.
startLanguage();
const label = routeFromHash(window.location.hash);
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App label={label} />
    </StrictMode>,
  );
}

// The system panes the onboarding offers to open. Accessibility has a form of its own on this desktop (the
// back end asks for it); the others go to the frame's URL opener, which refuses what the desktop cannot open,
// and the caller shows its failure text.
import { bridgeFor } from "../../../bridge/contracts";
import { invokeRaw } from "../../../bridge/invoke";

const main = bridgeFor("main");

export const PANES = {
  microphone: "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
  accessibility: "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
  systemAudio: "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
  keyboard: "x-apple.systempreferences:com.apple.Keyboard-Settings.extension",
} as const;

export type Pane = keyof typeof PANES;

export const PANE_FAILURES: Readonly<Record<Pane, string>> = {
  microphone: "Unable to open Microphone settings.",
  accessibility: "Unable to open Accessibility settings.",
  systemAudio: "Unable to open System Audio settings.",
  keyboard: "Unable to open Keyboard settings.",
};

export function openPane(pane: Pane): Promise<void> {
  if (pane === "accessibility") return main.invoke("request_ax_permission").then(() => undefined);
  return invokeRaw("frame:open_url", { url: PANES[pane] }).then(() => undefined);
}

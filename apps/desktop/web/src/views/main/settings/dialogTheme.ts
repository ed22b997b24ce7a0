// Dialogs are drawn at the document root, outside the main window's themed root: they take the palette's
// variables of the window's appearance themselves.
import { useTheme } from "../../../theme/hooks";
import { useFrame } from "../MainFrame";

export function useDialogVariables(): Record<string, string> {
  return useTheme(useFrame().sections.general.appearance).variables;
}

// Compiled by `tsc` (part of `npm test` and of the build): a view cannot call what its window may not, and
// arguments are checked against the command table. Each expected error must occur, or tsc fails.
import { bridgeFor } from "../src/bridge/contracts";

export function contractChecks(): void {
  const overlay = bridgeFor("overlay");
  const notice = bridgeFor("notice");
  const main = bridgeFor("main");
  const translate = bridgeFor("translate");

  void overlay.invoke("resize_overlay", { width: 640, height: 200 });
  void overlay.invoke("report_overlay_dock", { rect: null });
  void notice.invoke("notice_show", { height: 120, animate: false });
  void main.invoke("local_llm_load");
  void main.invoke("local_llm_load", { variant: "qwen3_06b" });
  void translate.invoke("edit_current_segment", { segId: 3, translated: "hi" });

  // @ts-expect-error the overlay may not read the main window's log
  void overlay.invoke("get_logs");
  // @ts-expect-error only the notice card drives itself
  void main.invoke("notice_show", { height: 1, animate: true });
  // @ts-expect-error a required argument is missing
  void main.invoke("cloud_key_set", { provider: "openai" });
  // @ts-expect-error an argument of the wrong type
  void translate.invoke("translate_set_paused", { paused: "yes" });
  // @ts-expect-error the notice card does not hear the translation window's events
  void notice.listeners().on("voxquill://translate-update", () => undefined);

  void main.invoke("get_settings").then((s) => s.general.appearance);
  void main.listeners().on("voxquill://stt-engine-state", (e) => e.payload.model.state);
}

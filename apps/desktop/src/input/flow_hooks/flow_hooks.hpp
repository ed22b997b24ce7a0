// Calls from the hot keys, the paste machinery and the engine commands into the dictation flow, the
// application shell and live translation, which install them later. Those subsystems fill one `FlowHooks`
// record at start-up; until a hook is installed its call gives the answer the process can honestly give
// without that subsystem: no warm start is possible (`prewarm_input_recording` refuses), and every other
// call has nothing to act on and does nothing.
//
// Thread rules: the installed record is guarded by its own mutex, held only to copy a hook; the hook runs
// after it is released, on the caller's thread. Calls made on the event-tap thread (prewarm, stop, cancel,
// the overlay hint, the translation toggle) must return quickly; paste-last and undo-rewrite run on
// short-lived threads of their own and may block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/app/app_handle.hpp"
#include "persist/state/runtime_state.hpp"

namespace dictation_pipeline {

// The accessibility element of a confirmed field, retained by the accessibility backend that made it.
using FieldElement = std::shared_ptr<const void>;

struct FlowHooks {
  // Starts the warm start of a dictation (the overlay after `overlay_delay_ms`); false when it refuses.
  std::function<bool(const app::AppHandle*, const state::SharedRuntimeState&, uint64_t overlay_delay_ms)>
      prewarm_input_recording;
  // Gives up a warm start that has not begun recording.
  std::function<void()> prewarm_cancel;
  // Ends the dictation normally, with the send combination (modifier bits) when the user asked for one.
  std::function<void(const state::SharedRuntimeState&, const app::AppHandle*, std::optional<uint64_t> send)>
      stop_recording;
  // Aborts the dictation, logging `reason`.
  std::function<void(const state::SharedRuntimeState&, const app::AppHandle*, const std::string& reason)>
      cancel_active_recording;
  // Pastes the last dictated text again.
  std::function<void(const state::SharedRuntimeState&)> paste_last;
  // Swaps the last rewritten insertion with its raw transcript.
  std::function<void(const app::AppHandle*, const state::SharedRuntimeState&)> undo_rewrite;
  // Starts the learning watch of a confirmed paste (called only while learning from edits is on). `field`
  // holds the platform::AxElement of the confirmed field; `state` (may be empty) receives the log lines.
  std::function<void(const app::AppHandle*, int32_t pid, FieldElement field, const std::string& text,
                     uint64_t generation, const state::SharedRuntimeState& state)>
      start_learning_watch;
  // Logs the hint and shows it on the overlay ("too-short", "busy").
  std::function<void(const app::AppHandle*, const state::SharedRuntimeState&, const std::string& hint)>
      show_overlay_hint;
  // Starts live translation, or stops it when it runs.
  std::function<void(const app::AppHandle*, const state::SharedRuntimeState&)> translate_toggle;
  // Ends the live-translation session, if one runs (translate::stop).
  std::function<void()> translate_stop;
};

// Replaces the installed hooks (start-up installs them once; tests install recorders).
void install_flow_hooks(FlowHooks hooks);

bool prewarm_input_recording(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                             uint64_t overlay_delay_ms);
void prewarm_cancel();
void stop_recording(const state::SharedRuntimeState& state, const app::AppHandle* handle,
                    std::optional<uint64_t> send = std::nullopt);
void cancel_active_recording(const state::SharedRuntimeState& state, const app::AppHandle* handle,
                             const std::string& reason);
void paste_last(const state::SharedRuntimeState& state);
void undo_rewrite(const app::AppHandle* handle, const state::SharedRuntimeState& state);
void show_overlay_hint(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                       const std::string& hint);
// The installed `translate_stop` (translation/translate/session_seams.hpp's `translate::stop` calls it).
void translate_stop();

}  // namespace dictation_pipeline

namespace learning {

// After a confirmed paste: moves the paste generation on (so an older watch ends) and, when
// `learning_enabled`, starts the learning watch of this paste with the new generation. `field` holds the
// platform::AxElement of the confirmed field; the watch logs what it learned into `state` when given.
void watch_paste(const app::AppHandle* handle, int32_t pid, dictation_pipeline::FieldElement field,
                 const std::string& text, bool learning_enabled, const state::SharedRuntimeState& state = {});

}  // namespace learning

namespace translate {

// Starts live translation, or stops it when it runs.
void toggle(const app::AppHandle* handle, const state::SharedRuntimeState& state);

}  // namespace translate

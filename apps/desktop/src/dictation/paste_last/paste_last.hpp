// Paste-last (a module of its own: it shows failures through dictation control, which sits above the
// dictation flow): the text of the last confirmed dictation (the raw text after an undo of its rewrite, else
// the polished text) pasted again into whatever application has the focus now, through the pasteboard with
// the user's pasteboard restored after a confirmed paste. A confirmed re-paste only moves the paste
// generation on (a learning watch of an earlier paste ends); it changes no record, sends no key and starts no
// watch. A failed one is logged and, while no dictation runs, shown with the "failed" cue and an overlay
// error.
//
// Thread rules: runs on the hot keys' short-lived thread. LAST_PASTED is held only to copy the text; the
// insertion holds the paste lock inside paste_text; the runtime-state lock is taken afterwards, only to
// read the status and show the failure.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "base/desktop/desktop.hpp"
#include "persist/state/runtime_state.hpp"

namespace paste_last {

inline constexpr std::string_view NOTHING_PASTED_LOG = "Paste last: no dictation pasted yet";
inline constexpr std::string_view PASTE_LAST_FAILED_PREFIX = "Paste last: ";

struct PasteLastEnv {
  std::optional<desktop::Desktop> desktop;  // nothing: the paste cannot be made and fails
  const app::AppHandle* app = nullptr;      // nothing: the failure is only logged
  std::function<void(std::string_view cue)> play_cue;
};

// The installed desktop, the stored APP_HANDLE and the cue player.
PasteLastEnv process_paste_last_env();

void paste_last(const state::SharedRuntimeState& state, const PasteLastEnv& env);
void paste_last(const state::SharedRuntimeState& state);

}  // namespace paste_last

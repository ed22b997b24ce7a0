// Undoing a rewrite in the other application's field: the undo-rewrite key finds the text that was pasted
// last inside the frontmost application's focused field, selects it and pastes the other version over it
// (the raw transcript in place of the rewrite, and on the next press the rewrite again). A swap plays the
// "done" cue and shows nothing; an attempt that cannot swap safely leaves the field as it was, plays the
// "failed" cue and tells the notice window why (`voxquill://undo-rewrite-missed`), whose card may then copy
// the raw text to the pasteboard instead (`undo_rewrite_copy_raw`). A swap whose paste went out but could
// not be confirmed (the field could not be read back) counts as made, as a dictation's paste does.
//
// Positions inside the field travel in UTF-16 code units at the accessibility role and in UTF-8 bytes
// here; the text arithmetic (what to find and put, where the shown text lies) is the text core's
// (voxquill/undo_rewrite.hpp). A terminal field (subrole "AXTerminal") is never swapped: its paste inserts
// at the cursor and does not replace a selection, so both texts would end up in it.
//
// Thread rules: `undo_rewrite` runs on a short-lived thread of the hot keys, never on the event-tap thread,
// and blocks it for up to 1.5 s of field polling plus the paste. Lock order: the runtime state alone (the
// status check), then SWAP_LOCK for the whole attempt, inside it LAST_PASTED briefly, then the paste lock
// of `paste_text` with LAST_PASTED again inside (the swap's bookkeeping), then the runtime state and the
// settings lock, each briefly. `undo_rewrite_copy_raw` takes LAST_PASTED and then the paste lock, never
// both at once.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "base/desktop/desktop.hpp"
#include "input/ax_text/ax_text.hpp"
#include "input/flow_hooks/flags.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/state/runtime_state.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace undo_rewrite {

inline constexpr std::string_view MISSED_EVENT = "voxquill://undo-rewrite-missed";
// The window that explains a miss; no other window receives the event or may copy the raw text.
inline constexpr std::string_view NOTICE_WINDOW = "notice";
// How long a just-woken application may take to expose its focused field.
inline constexpr std::chrono::milliseconds FIELD_WAIT{1500};
// The subrole of a terminal's text area.
inline constexpr std::string_view TERMINAL_SUBROLE = "AXTerminal";

// Held for the whole of one attempt, so that two presses never overlap.
extern std::mutex SWAP_LOCK;

// Why an attempt did not swap.
enum class Miss : std::uint8_t {
  Nothing = 0,       // nothing has been pasted since the program started
  NotRewritten = 1,  // raw and polished text are equal once trimmed
  Edited = 2,        // the shown text is not in the field, or several copies and none nearest the caret
  Unreadable = 3,    // no usable field or application, the selection did not take, or the paste failed
};
// "nothing", "notRewritten", "edited", "unreadable".
std::string_view miss_json(Miss m);
// "Nothing", "NotRewritten", "Edited", "Unreadable".
std::string_view miss_log_name(Miss m);

// The payload of MISSED_EVENT: {"reason": ..., "keys": [...] or null}.
struct MissPayload {
  Miss reason = Miss::Nothing;
  std::optional<settings::KeyList> keys;  // the undo-rewrite shortcut as stored; nothing when unset
};
vq::json::Value miss_payload_json(const MissPayload& p);

// What gives the user back the selection when a swap is abandoned after the field was touched.
struct Selection {
  ax_text::Element element;
  std::string text;                           // the field's text as read before the attempt selected
  std::optional<platform::AxRange> previous;  // the user's selection before the attempt
  platform::AxRange selected;                 // the range the attempt selected

  // Puts `previous` back, only while the field still shows exactly `text` with `selected` selected and
  // its role is still readable; with no previous selection the selection is left alone.
  void restore() const;
};

// What an attempt runs on: the desktop roles (and the clock its waits use), the cue player and the settings
// that hold the shortcut.
struct UndoEnv {
  desktop::Desktop desktop;
  std::function<void(std::string_view cue)> play_cue;
  settings::SettingsHolder* settings = &settings::USER_SETTINGS;
  dictation_pipeline::LastPastedCell* last_pasted = &dictation_pipeline::LAST_PASTED;
};

// What one press did: nothing at all (a dictation was running), a swap, or a miss with its reason.
struct Attempt {
  bool ran = false;
  std::optional<Miss> miss;  // nothing after a swap
  bool swapped() const { return ran && !miss; }
};

// One press of the undo-rewrite key on `env`.
Attempt undo_rewrite_with(const UndoEnv& env, const app::AppHandle* handle,
                          const state::SharedRuntimeState& state);

// The hot key's action on the process's desktop with the cue sounds; does nothing before a platform is
// installed.
void undo_rewrite(const app::AppHandle* handle, const state::SharedRuntimeState& state);

// The notice card's copy of the raw text: only `window` "notice" may ask ("Only the notice window may drive
// itself"); the trimmed raw text of the last paste goes to the pasteboard ("Nothing to copy" without a
// record or with nothing but white space), or the pasteboard's error text is the answer ("The pasteboard is
// not available" without a desktop).
vq::Result<void> undo_rewrite_copy_raw(
    const desktop::Desktop* d, std::string_view window,
    dictation_pipeline::LastPastedCell& cell = dictation_pipeline::LAST_PASTED);

}  // namespace undo_rewrite

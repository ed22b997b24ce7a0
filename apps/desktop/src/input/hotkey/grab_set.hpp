// What the tap may swallow, computed from the bindings and the gesture state (backends where only grabbed
// keys can be swallowed need it; the others ignore it):
// - always: the key-based toggle, send, paste-last, undo-rewrite and translate combinations, and the bound
//   mouse buttons with their modifiers;
// - while a keyboard or mouse hold, a latch or a listening dictation exists: Return, Space and Escape with
//   any modifiers (handed on again whenever the decision hands them on);
// - while a shortcut capture is open: the whole keyboard and every other-mouse button.
// Thread rules: `update_grab_set` runs on the tap thread (after each event) and on the watchdog (every
// tick); one mutex keeps the last set given, so the role hears only of changes.
#pragma once

#include "input/hotkey/tap_state.hpp"
#include "platform/event_tap.hpp"

namespace hotkey {

struct GestureView {
  bool hold = false;  // a keyboard or mouse hold in progress
  bool latched = false;
  bool listening = false;
  bool capture = false;
};

// The set for these bindings (read from the statics) and this gesture state.
platform::GrabSet compute_grab_set(const GestureView& g);
GestureView gesture_view(const TapState& s);
// Gives the role the current set when it differs from the last one given, then writes "TAP grab refused "
// and the combination to the debug log for each grab the role newly reports refused (each once).
void update_grab_set(const TapState& s, platform::EventTap& tap);
// Forgets the last set given (a new tap takes the whole set).
void forget_grab_set();

}  // namespace hotkey

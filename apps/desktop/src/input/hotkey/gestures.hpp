// The gestures besides the hold: the keys that steer a dictation while it is held, prewarmed or recorded
// (Space latches it hands-free, Return stops it and sends Return after the paste, Escape cancels it, the
// toggle binding starts, latches or stops a hands-free one), the send binding, the mouse-button triggers,
// the paste-last, undo-rewrite and live-translation hot keys. The decisions here are pure; the tap callback
// (hotkey/listener.cpp) computes their inputs and applies their results.
// Thread rules: the pure functions run anywhere; `finish_mouse_hold` and `send_verified_return` run on the
// tap thread (the latter starts a thread of its own); the send hook is installed before the listener starts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "persist/state/runtime_state.hpp"

namespace hotkey {

inline constexpr uint16_t SPACE_KEY = 49;
inline constexpr uint16_t ESCAPE_KEY = 53;
// A hands-free dictation whose recording never began is unlatched this long after the latch.
inline constexpr uint64_t LATCH_UNUSED_MS = 3000;
// The warm-up overlay of a mouse hold waits this long.
inline constexpr uint64_t MOUSE_OVERLAY_DELAY_MS = 100;

enum class KeyActionKind { StartLatched, LatchAndGo, Latch, Stop, StopAndSend, Cancel };

struct KeyAction {
  KeyActionKind kind = KeyActionKind::Stop;
  uint64_t send_flags = 0;  // StopAndSend only
  bool operator==(const KeyAction&) const = default;
};

struct KeySituation {
  bool holding = false;  // a keyboard hold in progress, prewarmed, untainted, engaged, its keys still down
  bool hold_started = false;
  bool mouse_started = false;
  bool mouse_prewarmed = false;
  bool listening = false;  // listening, and not for live translation
  bool latched = false;
  bool can_start = false;
  bool engaged = false;
};

// What a candidate key-down does during a dictation; nothing hands it on.
std::optional<KeyAction> decide_key_during_input(uint16_t key_code, bool is_toggle_combo,
                                                 const KeySituation& s, uint64_t event_flags);

// The rising edge of a modifier-only binding: false for a binding with a main key (key code ≥ 0), for no
// flags, or when the event's modifiers differ (the edge state then drops); otherwise true when the session
// holds exactly the flags now and did not before. `edge` is updated.
bool modifier_pressed(int32_t key_code, uint64_t flags, bool& edge, uint64_t event_flags,
                      uint64_t session_flags);

// One flags-changed step of the live-translation tap (a modifier-only binding meant to be tapped alone).
struct TranslateStep {
  bool pressing = false;
  bool tainted = false;
  bool fire = false;
  bool operator==(const TranslateStep&) const = default;
};
TranslateStep translate_modifier_step(uint64_t required, uint64_t modifiers, bool pressing, bool tainted);

// What a pressed mouse button belongs to, from press to release.
enum class MouseOwner { Hold, Toggle, Send, Consumed };

// The end of a mouse hold: a started one stops, a prewarmed one is given up.
void finish_mouse_hold(bool started, bool prewarmed, const state::SharedRuntimeState& state,
                       const app::AppHandle* app);

// Presses "send" in the focused field of the frontmost application through the verified key sending, with
// no requested combination and no pasted text, on a thread of its own.
void send_verified_return();
// The default sender: the verified send in the process desktop's frontmost application, with no field.
void send_in_frontmost();

}  // namespace hotkey

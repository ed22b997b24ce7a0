// Shortcut capture: the shortcuts page records a binding by pressing it. `begin_shortcut_capture` opens a
// capture for the keyboard or the mouse; while it is open the tap callback hands every event to
// `capture_event` first (no gesture fires), which swallows it and assembles the combination; each result
// goes out as voxquill://shortcut-captured. The capture stays open (collecting afresh) until
// `end_shortcut_capture`, a newer capture, Escape (reported as cancelled, and the keyboard is released at
// once), or its deadline 30 s after the start, which the watchdog reports once as cancelled even when no
// event arrives.
// Keyboard results list their tokens in rank order — Fn, Control, Option, Shift, Command, then the keys in
// the order they went down — the order the settings validation stores, whatever order they were pressed in.
// Thread rules: CAPTURE is one mutex around the open capture, taken briefly by the command thread, the tap
// thread and the watchdog, never together with another lock; CAPTURE_ACTIVE is read without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "persist/settings/shortcuts.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/event_tap.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace hotkey {

inline constexpr std::string_view SHORTCUT_CAPTURED_EVENT = "voxquill://shortcut-captured";
inline constexpr uint64_t CAPTURE_LIFETIME_MS = 30000;
// A mouse capture takes these buttons (our numbering); others are swallowed without effect.
inline constexpr uint8_t CAPTURE_FIRST_BUTTON = 2;
inline constexpr uint8_t CAPTURE_LAST_BUTTON = 31;

struct ShortcutCapture {
  uint64_t id = 0;
  std::string device;  // "keyboard" or "mouse"
  uint64_t deadline = 0;
  std::vector<std::string> keys;  // what the keyboard capture has so far (modifiers, then keys)
  std::optional<settings::MouseBinding> pending_mouse;
  std::set<uint16_t> held;
  std::set<uint16_t> preheld;  // down when the capture began: ignored until released
};

struct CaptureCell {
  std::mutex mutex;
  std::optional<ShortcutCapture> capture;
};
extern CaptureCell CAPTURE;
extern std::atomic<bool> CAPTURE_ACTIVE;
extern std::atomic<uint64_t> CAPTURE_ID;

struct CaptureResult {
  uint64_t id = 0;
  std::optional<std::vector<std::string>> keys;
  std::optional<settings::MouseBinding> mouse;
  bool cancelled = false;
  bool operator==(const CaptureResult&) const = default;
};
// {"id", "keys", "mouse", "cancelled"} in this order.
vq::json::Value capture_result_json(const CaptureResult& r);

// The token of a key code: a letter or digit, else Return, Space, Tab, Delete, Escape or a punctuation key,
// else "Keycode" and the number.
std::string capture_key_token(uint16_t key_code);
// The modifier tokens of a flag word in rank order: Fn, Control, Option, Shift, Command.
std::vector<std::string> capture_modifier_tokens(uint64_t flags);

inline constexpr std::string_view UNKNOWN_DEVICE = "Unknown shortcut device";
inline constexpr std::string_view FINISH_RECORDING_FIRST = "Finish recording before editing shortcuts.";

// Opens a capture (replacing any open one): refused while a dictation is busy or latched; the keys the
// session reports down (codes 0 to 127) are preheld; the pending prewarm of a key press is given up.
// `tap` (none: nothing is preheld) answers the session's keys.
vq::Result<uint64_t> begin_shortcut_capture(std::string_view device, const state::SharedRuntimeState& state,
                                            platform::EventTap* tap, uint64_t now_ms);
// Closes the capture with this id; nothing when another (or none) is open.
void end_shortcut_capture(uint64_t id);

// What the capture did with one event: nothing when no capture is open (the event goes on through the
// callback); otherwise whether the event was swallowed.
std::optional<platform::TapVerdict> capture_event(const platform::TapEvent& e, uint64_t now_ms,
                                                  bool button_owned, const app::AppHandle* app);

// The watchdog's rule: true while an unexpired capture is open (the tick skips its gestures); an expired
// one is closed and reported cancelled.
bool capture_watchdog(uint64_t now_ms, const app::AppHandle* app);

}  // namespace hotkey

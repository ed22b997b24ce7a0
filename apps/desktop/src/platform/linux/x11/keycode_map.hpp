// X keycodes and macOS key codes (kVK), matched by XKB key name (AC01 is kVK_ANSI_A, 0, wherever the layout
// puts the letter), so no layout moves a binding. Keys without a kVK code get 128 + their X keycode. One key,
// named by VOXQUILL_FN_KEY (an XKB name or "none"; Right Control, RCTL, by default), stands for Fn: it is
// reported as kVK 63 with the Fn flag and is no longer Control. The flag word of a set of keys down follows
// from the kVK codes: Shift, Control, Option = Alt, Command = Super, Fn.
// Thread rules: a built map is immutable; `read_keycode_map` uses the display on the calling thread.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "voxquill/result.hpp"

namespace platform::x11 {

// The kVK code of an XKB key name (nothing for a name without one).
std::optional<uint16_t> kvk_for_xkb_name(std::string_view name);

// The name of the Fn stand-in from VOXQUILL_FN_KEY: nothing for "none", RCTL when unset or empty.
std::optional<std::string> fn_key_name(const char* setting);

class KeycodeMap {
 public:
  static constexpr uint16_t NO_KVK_BASE = 128;

  // From the XKB name of each keycode (empty where none); `fn_name` is the Fn stand-in (nothing: none). A
  // name not in the keymap falls back to RCTL, with one line on standard error.
  static KeycodeMap from_names(const std::array<std::string, 256>& names, std::optional<std::string> fn_name);

  uint16_t kvk_of(uint8_t keycode) const { return kvk_[keycode]; }
  // The X keycode that posts the kVK code (nothing when this keymap has none).
  std::optional<uint8_t> keycode_of(uint16_t kvk) const;
  // 0: none. Read only by the keymap's table tests (a pure value; `keycode_of` is what posting uses).
  uint8_t fn_keycode() const { return fn_keycode_; }

 private:
  std::array<uint16_t, 256> kvk_{};
  std::array<uint8_t, NO_KVK_BASE + 256> keycode_{};  // 0: none
  uint8_t fn_keycode_ = 0;
};

// The map of the display's keymap, with the Fn stand-in from the environment.
vq::Result<KeycodeMap> read_keycode_map(Display* display);

}  // namespace platform::x11

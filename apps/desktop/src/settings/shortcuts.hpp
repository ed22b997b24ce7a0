// The `shortcuts` section of the settings record: a key combination for each of six actions and, for three of
// them, optionally a mouse button with modifiers. Key lists hold key tokens as strings; the modifier tokens
// keep the names of the machine the program was designed for ("Fn", "Control", "Option", "Shift", "Command"),
// because they are the stored file format and what the front end shows. `validate_hotkey_combo` and
// `validate_shortcuts` turn user input into the one canonical spelling and order and reject what the hot-key
// listener could not bind, each with a fixed English message.
//
// Also here: `DockRect`, the rectangle through which the overlay reports its clickable region.
//
// Pure data and functions; no lock, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace settings {

using KeyList = std::vector<std::string>;

// A mouse button (valid buttons are 2 to 31; reading accepts 0 to 255) with the modifiers held with it.
struct MouseBinding {
  uint8_t button = 0;
  KeyList mods;

  bool operator==(const MouseBinding&) const = default;
};

// An action that can be bound to keys and to a mouse button. Absent keys or mouse: no such binding.
struct DeviceShortcut {
  std::optional<KeyList> keys;
  std::optional<MouseBinding> mouse;

  bool operator==(const DeviceShortcut&) const = default;
};

// An action bound to keys only. Absent keys: the action has no binding.
struct KeyboardShortcut {
  std::optional<KeyList> keys;

  bool operator==(const KeyboardShortcut&) const = default;
};

struct ShortcutSettings {
  DeviceShortcut hold{KeyList{"Fn"}, std::nullopt};             // dictate while held
  DeviceShortcut toggle{KeyList{"Fn", "Space"}, std::nullopt};  // start with one press, stop with the next
  DeviceShortcut send{std::nullopt, std::nullopt};              // finish, paste, then press Return
  KeyboardShortcut paste_last{KeyList{"Control", "Command", "V"}};
  KeyboardShortcut undo_rewrite{KeyList{"Control", "Shift", "Command", "V"}};
  KeyboardShortcut translate{KeyList{"Control"}};  // start or stop live translation

  bool operator==(const ShortcutSettings&) const = default;
};

// The overlay's clickable region in points, with the radius of its rounded corners.
struct DockRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;

  bool operator==(const DockRect&) const = default;
};

// ---- key tokens ---------------------------------------------------------------------------------------

// The modifier tokens in rank order (rank = index).
inline constexpr std::array<std::string_view, 5> MODIFIER_TOKENS{"Fn", "Control", "Option", "Shift", "Command"};

// The main-key tokens in table order; a main key ranks after every modifier.
inline constexpr std::array<std::string_view, 52> MAIN_KEY_TOKENS{
    "A",      "B",     "C",   "D",      "E",      "F", "G", "H", "I", "J", "K", "L", "M", "N",
    "O",      "P",     "Q",   "R",      "S",      "T", "U", "V", "W", "X", "Y", "Z", "0", "1",
    "2",      "3",     "4",   "5",      "6",      "7", "8", "9", "Return", "Space", "Tab", "Delete",
    "Escape", "=",     "-",   "]",      "[",      "'", ";", "\\", ",", "/", ".", "`"};

inline constexpr int MAIN_KEY_RANK = 99;

}  // namespace settings

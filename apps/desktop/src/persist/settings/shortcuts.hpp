// The `shortcuts` section of the settings record: a key combination for each of six actions and, for three of
// them, optionally a mouse button with modifiers. Key lists hold key tokens as strings; the modifier tokens
// keep the names of the machine the program was designed for ("Fn", "Control", "Option", "Shift", "Command"),
// because they are the stored file format and what the front end shows. `validate_hotkey_combo` and
// `validate_shortcuts` turn user input into the one canonical spelling and order and reject what the hot-key
// listener could not bind, each with a fixed English message.
//
// Also here: `DockRect`, the rectangle through which the overlay reports its clickable region.
//
// Thread rules: pure data and functions; no lock, no I/O.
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

// The modifier tokens and their rank order are the event tap's (platform::ranked_modifier_tokens).

// The main-key tokens in table order; a main key ranks after every modifier.
inline constexpr std::array<std::string_view, 52> MAIN_KEY_TOKENS{
    "A",      "B",      "C", "D", "E", "F", "G", "H", "I",  "J", "K",      "L",     "M",
    "N",      "O",      "P", "Q", "R", "S", "T", "U", "V",  "W", "X",      "Y",     "Z",
    "0",      "1",      "2", "3", "4", "5", "6", "7", "8",  "9", "Return", "Space", "Tab",
    "Delete", "Escape", "=", "-", "]", "[", "'", ";", "\\", ",", "/",      ".",     "`"};

inline constexpr int MAIN_KEY_RANK = 99;

// The sort rank of a canonical token: a modifier's index in the ranked modifier tokens, MAIN_KEY_RANK for a
// main key.
int token_rank(std::string_view canonical);

// The canonical token for one token as typed, or nothing when it is not supported. The word enter (exactly
// five bytes, any letter case, not trimmed) is "Return"; otherwise the token is trimmed of Unicode white
// space and matched, ignoring ASCII letter case, against the modifiers and then the main keys.
std::optional<std::string_view> canonical_token(std::string_view token);

// Normalises one key combination: canonical tokens, each once (the first occurrence keeps its place), at most
// one main key, sorted by rank (stable). Errors: "hotkey requires at least one key", "unsupported hotkey
// token: <trimmed token>", "hotkey allows at most one main key".
vq::Result<KeyList> validate_hotkey_combo(const KeyList& tokens);

// Checks the whole section and, on success, replaces every key list and every mouse modifier list by its
// normalised form. The first failure ends the check; after a failure the section may be partly normalised,
// so callers check a copy or discard the section. Messages are the fixed texts the front end shows.
vq::Result<void> validate_shortcuts(ShortcutSettings& shortcuts);

}  // namespace settings

// JSON forms. Writing always writes every key: {"keys": [...] | null, "mouse": {...} | null}, {"keys": ...},
// {"button": n, "mods": [...]}. Reading (object or array by position; unknown keys ignored):
// - ShortcutSettings: a missing action takes its default; null is an error; an array of up to six elements,
//   missing trailing actions defaulted.
// - DeviceShortcut / KeyboardShortcut: missing or null keys (and mouse) mean no binding; an array must have
//   exactly two / one element(s). An empty object is no binding at all, not the default.
// - MouseBinding: both keys required, not null; `button` an integer 0 to 255; an array of exactly two.
// - DockRect: all five numbers required (integers accepted); an array of exactly five.
template <>
struct vq::json::Codec<settings::MouseBinding> {
  static vq::Result<settings::MouseBinding> read(const Value& v);
  static Value write(const settings::MouseBinding& m);
};
template <>
struct vq::json::Codec<settings::DeviceShortcut> {
  static vq::Result<settings::DeviceShortcut> read(const Value& v);
  static Value write(const settings::DeviceShortcut& d);
};
template <>
struct vq::json::Codec<settings::KeyboardShortcut> {
  static vq::Result<settings::KeyboardShortcut> read(const Value& v);
  static Value write(const settings::KeyboardShortcut& k);
};
template <>
struct vq::json::Codec<settings::ShortcutSettings> {
  static vq::Result<settings::ShortcutSettings> read(const Value& v);
  static Value write(const settings::ShortcutSettings& s);
};
template <>
struct vq::json::Codec<settings::DockRect> {
  static vq::Result<settings::DockRect> read(const Value& v);
  static Value write(const settings::DockRect& r);
};

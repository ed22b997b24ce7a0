// The names of the shortcut key tokens as a Linux keyboard prints them: the one table the back end's hints
// (tray menu) use and the pages receive in their platform record, so a binding reads the same in the tray
// and on every page. Control is "Ctrl", Option "Alt", Command "Super" (the key the Command flag stands for
// on this desktop), Return "Enter", Delete "Backspace" (the token names the key left of the Return key),
// Escape "Esc"; Fn is the key that stands for it (VOXQUILL_FN_KEY, Right Ctrl by default). Letters, digits
// and signs read as written. A combination joins its names with "+" ("Ctrl+Shift+Super+V").
// Thread rules: pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "persist/settings/shortcuts.hpp"

namespace hotkey {

struct KeyName {
  std::string_view token, en, zh;
};

// Every token whose name differs from the token in one language at least (Fn is not among them: its name
// is the stand-in's label).
std::span<const KeyName> linux_key_names();

// The labels of the key that stands for Fn, from VOXQUILL_FN_KEY's value as the tap reads it (an XKB key
// name; unset or empty: Right Control; "none": no key, the plain "fn"/"Fn"). A name without a label of its
// own is shown as written (letters, digits, "_" and "-" only; FK13 … read F13 …).
struct FnLabels {
  std::string compact, full;
};
FnLabels fn_key_labels(const char* setting);

// One token's name in the language; Fn is `fn_label`, a token outside the table reads as written.
std::string key_name(std::string_view token, bool chinese, std::string_view fn_label);

// The keys' names in the given order, joined with "+"; empty for no keys.
std::string format_keys(const settings::KeyList& keys, bool chinese, std::string_view fn_label);

}  // namespace hotkey

#include "input/hotkey/key_names.hpp"

namespace hotkey {

namespace {

constexpr KeyName NAMES[] = {
    {"Control", "Ctrl", "Ctrl"},          {"Option", "Alt", "Alt"},
    {"Command", "Super", "Super"},        {"Return", "Enter", "Enter"},
    {"Delete", "Backspace", "Backspace"}, {"Escape", "Esc", "Esc"},
    {"Space", "Space", "空格"},
};

struct FnLabel {
  std::string_view xkb, compact, full;
};
constexpr FnLabel FN_LABELS[] = {
    {"RCTL", "Right Ctrl", "Right Ctrl"},
    {"LCTL", "Left Ctrl", "Left Ctrl"},
    {"RALT", "Right Alt", "Right Alt"},
    {"LALT", "Left Alt", "Left Alt"},
    {"RWIN", "Right Super", "Right Super"},
    {"LWIN", "Left Super", "Left Super"},
    {"RTSH", "Right Shift", "Right Shift"},
    {"LFSH", "Left Shift", "Left Shift"},
    {"CAPS", "Caps Lock", "Caps Lock"},
    {"MENU", "Menu", "Menu"},
    {"COMP", "Menu", "Menu"},
};

}  // namespace

std::span<const KeyName> linux_key_names() { return NAMES; }

FnLabels fn_key_labels(const char* setting) {
  const std::string_view name = setting && *setting ? std::string_view(setting) : std::string_view("RCTL");
  if (name == "none") return {"fn", "Fn"};
  for (const FnLabel& l : FN_LABELS) {
    if (l.xkb == name) return {std::string(l.compact), std::string(l.full)};
  }
  // XKB names are a few letters and digits; anything else in the setting is left out.
  std::string shown;
  for (char ch : name.substr(0, 16)) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
        ch == '-')
      shown.push_back(ch);
  }
  if (shown.size() > 2 && shown.compare(0, 2, "FK") == 0) shown = "F" + shown.substr(2);
  if (shown.empty()) return {"fn", "Fn"};
  return {shown, shown};
}

std::string key_name(std::string_view token, bool chinese, std::string_view fn_label) {
  if (token == "Fn") return std::string(fn_label);
  for (const KeyName& n : NAMES) {
    if (n.token == token) return std::string(chinese ? n.zh : n.en);
  }
  return std::string(token);
}

std::string format_keys(const settings::KeyList& keys, bool chinese, std::string_view fn_label) {
  std::string out;
  for (const auto& token : keys) {
    if (!out.empty()) out += '+';
    out += key_name(token, chinese, fn_label);
  }
  return out;
}

}  // namespace hotkey

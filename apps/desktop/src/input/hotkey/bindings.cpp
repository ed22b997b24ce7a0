#include "input/hotkey/bindings.hpp"

#include <utility>

#include "input/hotkey/key_names.hpp"
#include "persist/settings/settings_access.hpp"
#include "platform/event_tap.hpp"

namespace hotkey {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::atomic<int32_t> INPUT_TRIGGER_KEY{-1};
std::atomic<uint64_t> INPUT_REQ_FLAGS{0};
BindingCell TOGGLE_BINDING;
BindingCell SEND_BINDING;
BindingCell PASTE_LAST_BINDING;
BindingCell UNDO_BINDING;
BindingCell TRANSLATE_BINDING;
MouseBindings MOUSE_BINDINGS;

std::optional<uint64_t> flag_for_modifier(std::string_view t) {
  if (t == "Fn" || t == "fn") return platform::tap_flags::FN;
  if (t == "Control" || t == "control" || t == "Ctrl" || t == "ctrl") return platform::tap_flags::CONTROL;
  if (t == "Option" || t == "option" || t == "Alt" || t == "alt") return platform::tap_flags::OPTION;
  if (t == "Shift" || t == "shift") return platform::tap_flags::SHIFT;
  if (t == "Command" || t == "command" || t == "Cmd" || t == "cmd") return platform::tap_flags::COMMAND;
  return std::nullopt;
}

uint64_t modifier_key_flag(uint16_t key_code) { return platform::modifier_flag_of_key(key_code); }

std::optional<uint16_t> main_key_code(std::string_view token) {
  std::string upper(token);
  for (char& c : upper) c = ascii_upper(c);
  for (const auto& k : platform::main_key_tokens()) {
    if (equal_ignoring_ascii_case(k.token, upper)) return k.key_code;
  }
  return std::nullopt;
}

ParsedBinding parse_key_list(const std::optional<settings::KeyList>& keys) {
  ParsedBinding b;
  if (!keys) return b;
  for (const auto& token : *keys) {
    if (auto f = flag_for_modifier(token)) {
      b.flags |= *f;
    } else if (auto code = main_key_code(token)) {
      b.key_code = *code;
    }
  }
  return b;
}

MousePair parse_mouse(const settings::MouseBinding& mouse) {
  MousePair p{mouse.button, 0};
  for (const auto& token : mouse.mods) {
    if (auto f = flag_for_modifier(token)) p.flags |= *f;
  }
  return p;
}

void apply_input_bindings(const settings::ShortcutSettings& s) {
  auto hold = parse_key_list(s.hold.keys);
  INPUT_TRIGGER_KEY.store(hold.key_code);
  INPUT_REQ_FLAGS.store(hold.flags);
  TOGGLE_BINDING.store(parse_key_list(s.toggle.keys));
  SEND_BINDING.store(parse_key_list(s.send.keys));
  PASTE_LAST_BINDING.store(parse_key_list(s.paste_last.keys));
  UNDO_BINDING.store(parse_key_list(s.undo_rewrite.keys));
  auto mouse = [](const settings::DeviceShortcut& d) -> std::optional<MousePair> {
    if (!d.mouse) return std::nullopt;
    return parse_mouse(*d.mouse);
  };
  std::lock_guard lock(MOUSE_BINDINGS.mutex);
  MOUSE_BINDINGS.hold = mouse(s.hold);
  MOUSE_BINDINGS.toggle = mouse(s.toggle);
  MOUSE_BINDINGS.send = mouse(s.send);
}

void apply_translate_binding(const settings::ShortcutSettings& s) {
  TRANSLATE_BINDING.store(parse_key_list(s.translate.keys));
}

void refresh_input_hotkey() {
  // The mouse bindings' lock is taken while the settings lock is held (lock order: settings, then mouse).
  settings::with_settings([](const settings::UserSettings& u) { apply_input_bindings(u.shortcuts); });
}

void refresh_translate_hotkey() {
  settings::with_settings([](const settings::UserSettings& u) { apply_translate_binding(u.shortcuts); });
}

void fill_binding_hooks(services::Hooks& hooks) {
  hooks.refresh_input_hotkey = refresh_input_hotkey;
  hooks.refresh_translate_hotkey = refresh_translate_hotkey;
}

std::string hotkey_hint(const std::optional<settings::KeyList>& keys, bool chinese, bool held,
                        std::string_view fn_label) {
  if (!keys || keys->empty()) return {};
  std::string_view prefix = chinese ? (held ? "按住 " : "点按 ") : (held ? "Hold " : "Tap ");
  return std::string(prefix) + format_keys(*keys, chinese, fn_label);
}

}  // namespace hotkey

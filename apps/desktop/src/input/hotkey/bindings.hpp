// The hot-key bindings: the shortcut lists of the settings (`shortcuts.hold`, `toggle`, `send`, `pasteLast`,
// `undoRewrite`, `translate`) turned into what the event tap compares events with — a main key code (-1 for
// a modifier-only binding) and the required modifier flags per binding, and a (button, flags) pair for each
// mouse binding — plus the token tables and the tray menu's hint texts. Lists are validated by the settings
// before they are stored; parsing here accepts whatever is stored (unknown tokens are skipped, the last main
// key wins).
// Thread rules: the key statics are atomics written only by the two refreshes and read by the tap thread
// without a lock (a change in the middle of a gesture may be seen half old, half new for one event). The
// refreshes take the settings lock, then `MOUSE_BINDINGS`'s mutex; never call them under the settings lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/services/services.hpp"
#include "persist/settings/shortcuts.hpp"

namespace hotkey {

// A modifier token's flag ("Fn"/"fn", "Control"/"control"/"Ctrl"/"ctrl", "Option"/"option"/"Alt"/"alt",
// "Shift"/"shift", "Command"/"command"/"Cmd"/"cmd"); nothing for any other spelling.
std::optional<uint64_t> flag_for_modifier(std::string_view token);
// The flag of a modifier key code (54/55 Command, 56/60 Shift, 58/61 Option, 59/62 Control, 63 Fn); 0 else.
uint64_t modifier_key_flag(uint16_t key_code);
// The key code of a main-key token (A … Escape, compared ignoring ASCII case); nothing when unknown.
std::optional<uint16_t> main_key_code(std::string_view token);

struct ParsedBinding {
  int32_t key_code = -1;  // -1: modifier-only
  uint64_t flags = 0;
  bool operator==(const ParsedBinding&) const = default;
};
// One key list as the tap compares it; no keys (absent or empty) is -1 and 0.
ParsedBinding parse_key_list(const std::optional<settings::KeyList>& keys);
// A mouse binding's flags (non-modifier tokens are skipped), with its button.
struct MousePair {
  uint8_t button = 0;
  uint64_t flags = 0;
  bool operator==(const MousePair&) const = default;
};
MousePair parse_mouse(const settings::MouseBinding& mouse);

// One binding's statics.
struct BindingCell {
  std::atomic<int32_t> key_code{-1};
  std::atomic<uint64_t> flags{0};
  ParsedBinding load() const { return {key_code.load(), flags.load()}; }
  void store(ParsedBinding b) {
    key_code.store(b.key_code);
    flags.store(b.flags);
  }
};

// The hold binding.
extern std::atomic<int32_t> INPUT_TRIGGER_KEY;
extern std::atomic<uint64_t> INPUT_REQ_FLAGS;
extern BindingCell TOGGLE_BINDING;
extern BindingCell SEND_BINDING;
extern BindingCell PASTE_LAST_BINDING;
extern BindingCell UNDO_BINDING;
extern BindingCell TRANSLATE_BINDING;

struct MouseBindings {
  std::mutex mutex;
  std::optional<MousePair> hold;
  std::optional<MousePair> toggle;
  std::optional<MousePair> send;
};
extern MouseBindings MOUSE_BINDINGS;

// Re-reads hold, toggle, send, pasteLast and undoRewrite (and the mouse bindings) from the settings.
void refresh_input_hotkey();
// Re-reads translate.
void refresh_translate_hotkey();
// The shortcuts section applied to the statics (what the refreshes do after reading it).
void apply_input_bindings(const settings::ShortcutSettings& s);
void apply_translate_binding(const settings::ShortcutSettings& s);

// The two refreshes as the services hooks (the shell's start-up fills its record with them).
void fill_binding_hooks(services::Hooks& hooks);

// The tray menu's hint: "Hold Ctrl+Super+V" / "Tap …", "按住 …" / "点按 …", the keys by their Linux names
// (key_names.hpp) with Fn as `fn_label`, the stand-in key's label; empty for no keys.
std::string hotkey_hint(const std::optional<settings::KeyList>& keys, bool chinese, bool held,
                        std::string_view fn_label);

}  // namespace hotkey

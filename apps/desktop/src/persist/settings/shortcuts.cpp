#include "persist/settings/shortcuts.hpp"

#include <algorithm>

#include "platform/event_tap.hpp"
#include "voxquill/json_record.hpp"
#include "voxquill/quoted.hpp"
#include "voxquill/unicode.hpp"

namespace settings {

using platform::is_modifier_token;

int token_rank(std::string_view canonical) {
  const auto modifiers = platform::ranked_modifier_tokens();
  for (size_t i = 0; i < modifiers.size(); ++i) {
    if (modifiers[i].token == canonical) return static_cast<int>(i);
  }
  return MAIN_KEY_RANK;
}

std::optional<std::string_view> canonical_token(std::string_view token) {
  // Checked before trimming: " enter" is not the word enter.
  if (token.size() == 5 && vq::unicode::eq_ignore_ascii_case(token, "enter"))
    return std::string_view("Return");
  const std::string_view t = vq::unicode::trim(token);
  for (const auto& m : platform::ranked_modifier_tokens()) {
    if (vq::unicode::eq_ignore_ascii_case(t, m.token)) return m.token;
  }
  for (std::string_view k : MAIN_KEY_TOKENS) {
    if (vq::unicode::eq_ignore_ascii_case(t, k)) return k;
  }
  return std::nullopt;
}

vq::Result<KeyList> validate_hotkey_combo(const KeyList& tokens) {
  if (tokens.empty()) return vq::fail("hotkey requires at least one key");
  KeyList out;
  for (const std::string& token : tokens) {
    auto canonical = canonical_token(token);
    if (!canonical)
      return vq::fail("unsupported hotkey token: " + vq::quoted_prefix(vq::unicode::trim(token)));
    if (std::find(out.begin(), out.end(), *canonical) == out.end()) out.emplace_back(*canonical);
  }
  const auto main_keys =
      std::count_if(out.begin(), out.end(), [](const std::string& t) { return !is_modifier_token(t); });
  if (main_keys > 1) return vq::fail("hotkey allows at most one main key");
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return token_rank(a) < token_rank(b); });
  return out;
}

vq::Result<void> validate_shortcuts(ShortcutSettings& s) {
  if (!s.hold.keys || s.hold.keys->empty()) return vq::fail("Hold to talk requires a keyboard binding.");

  std::optional<KeyList>* key_lists[] = {&s.hold.keys,       &s.toggle.keys,       &s.send.keys,
                                         &s.paste_last.keys, &s.undo_rewrite.keys, &s.translate.keys};
  std::vector<const KeyList*> seen_keys;
  for (std::optional<KeyList>* keys : key_lists) {
    if (!*keys) continue;
    VQ_TRY(normalised, validate_hotkey_combo(**keys));
    **keys = std::move(normalised);
    for (const KeyList* earlier : seen_keys) {
      if (*earlier == **keys) return vq::fail("Keyboard bindings must differ.");
    }
    seen_keys.push_back(&**keys);
  }

  std::optional<MouseBinding>* mice[] = {&s.hold.mouse, &s.toggle.mouse, &s.send.mouse};
  std::vector<const MouseBinding*> seen_mice;
  for (std::optional<MouseBinding>* mouse : mice) {
    if (!*mouse) continue;
    MouseBinding& m = **mouse;
    if (m.button < 2 || m.button > 31) return vq::fail("Use mouse buttons 2 through 31.");
    if (!m.mods.empty()) {
      VQ_TRY(normalised, validate_hotkey_combo(m.mods));
      m.mods = std::move(normalised);
      if (!std::all_of(m.mods.begin(), m.mods.end(),
                       [](const std::string& t) { return is_modifier_token(t); })) {
        return vq::fail("Mouse bindings accept modifiers only.");
      }
    }
    for (const MouseBinding* earlier : seen_mice) {
      if (earlier->button == m.button && earlier->mods == m.mods)
        return vq::fail("Mouse bindings must differ.");
    }
    seen_mice.push_back(&m);
  }
  return {};
}

}  // namespace settings

namespace vq::json {
namespace {

// A record in array form with a fixed number of elements.
Result<void> exact_length(const Value& v, size_t n, std::string_view what) {
  if (v.is_array() && v.size() != n) {
    return fail("invalid length " + std::to_string(v.size()) + ", expected " + std::string(what) + " with " +
                std::to_string(n) + " element" + (n == 1 ? "" : "s"));
  }
  return {};
}

Result<uint8_t> read_button_u8(const Value& v) {
  VQ_TRY(n, read_u32(v));
  if (n > 255) return fail("invalid value: integer `" + std::to_string(n) + "`, expected u8");
  return static_cast<uint8_t>(n);
}

using settings::DeviceShortcut;
using settings::DockRect;
using settings::KeyboardShortcut;
using settings::MouseBinding;
using settings::ShortcutSettings;

const RecordTable MOUSE{
    "struct MouseBinding",
    field("button", &MouseBinding::button).required().read_with(read_button_u8),
    field("mods", &MouseBinding::mods).required(),
};

// Missing or null keys (and mouse) mean no binding.
const RecordTable DEVICE{
    "struct DeviceShortcut",
    field("keys", &DeviceShortcut::keys),
    field("mouse", &DeviceShortcut::mouse),
};

const RecordTable KEYBOARD{
    "struct KeyboardShortcut",
    field("keys", &KeyboardShortcut::keys),
};

// A missing action takes its default binding.
const RecordTable SHORTCUTS{
    "struct ShortcutSettings",
    field("hold", &ShortcutSettings::hold),
    field("toggle", &ShortcutSettings::toggle),
    field("send", &ShortcutSettings::send),
    field("pasteLast", &ShortcutSettings::paste_last),
    field("undoRewrite", &ShortcutSettings::undo_rewrite),
    field("translate", &ShortcutSettings::translate),
};

const RecordTable DOCK_RECT{
    "struct DockRect",
    field("x", &DockRect::x).required(),
    field("y", &DockRect::y).required(),
    field("width", &DockRect::width).required(),
    field("height", &DockRect::height).required(),
    field("radius", &DockRect::radius).required(),
};

// A record in array form must have exactly as many elements as the table has fields.
template <class R, class... M>
Result<R> read_exact(const Value& v, const RecordTable<R, M...>& table) {
  VQ_TRY_VOID(exact_length(v, table.size(), table.what()));
  return read_record(v, table);
}

}  // namespace

Result<MouseBinding> Codec<MouseBinding>::read(const Value& v) { return read_exact(v, MOUSE); }
Value Codec<MouseBinding>::write(const MouseBinding& m) { return write_record(m, MOUSE); }

Result<DeviceShortcut> Codec<DeviceShortcut>::read(const Value& v) { return read_exact(v, DEVICE); }
Value Codec<DeviceShortcut>::write(const DeviceShortcut& d) { return write_record(d, DEVICE); }

Result<KeyboardShortcut> Codec<KeyboardShortcut>::read(const Value& v) { return read_exact(v, KEYBOARD); }
Value Codec<KeyboardShortcut>::write(const KeyboardShortcut& k) { return write_record(k, KEYBOARD); }

Result<ShortcutSettings> Codec<ShortcutSettings>::read(const Value& v) { return read_record(v, SHORTCUTS); }
Value Codec<ShortcutSettings>::write(const ShortcutSettings& s) { return write_record(s, SHORTCUTS); }

Result<DockRect> Codec<DockRect>::read(const Value& v) { return read_exact(v, DOCK_RECT); }
Value Codec<DockRect>::write(const DockRect& r) { return write_record(r, DOCK_RECT); }

}  // namespace vq::json

#include "settings/shortcuts.hpp"

#include <algorithm>

#include "voxquill/unicode.hpp"

namespace settings {

bool is_modifier_token(std::string_view canonical) {
  return std::find(MODIFIER_TOKENS.begin(), MODIFIER_TOKENS.end(), canonical) != MODIFIER_TOKENS.end();
}

int token_rank(std::string_view canonical) {
  for (size_t i = 0; i < MODIFIER_TOKENS.size(); ++i) {
    if (MODIFIER_TOKENS[i] == canonical) return static_cast<int>(i);
  }
  return MAIN_KEY_RANK;
}

std::optional<std::string_view> canonical_token(std::string_view token) {
  // Checked before trimming: " enter" is not the word enter.
  if (token.size() == 5 && vq::unicode::eq_ignore_ascii_case(token, "enter"))
    return std::string_view("Return");
  const std::string_view t = vq::unicode::trim(token);
  for (std::string_view m : MODIFIER_TOKENS) {
    if (vq::unicode::eq_ignore_ascii_case(t, m)) return m;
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
    if (!canonical) return vq::fail("unsupported hotkey token: " + std::string(vq::unicode::trim(token)));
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

Value write_keys(const std::optional<settings::KeyList>& keys) { return json::write(keys); }

}  // namespace

Result<settings::MouseBinding> Codec<settings::MouseBinding>::read(const Value& v) {
  VQ_TRY_VOID(exact_length(v, 2, "struct MouseBinding"));
  VQ_TRY(r, RecordReader::open(v, "struct MouseBinding"));
  VQ_TRY(button, r.custom("button", read_button_u8));
  VQ_TRY(mods, r.required<settings::KeyList>("mods"));
  return settings::MouseBinding{button, std::move(mods)};
}

Value Codec<settings::MouseBinding>::write(const settings::MouseBinding& m) {
  Value o = Value::object();
  o["button"] = m.button;
  o["mods"] = json::write(m.mods);
  return o;
}

Result<settings::DeviceShortcut> Codec<settings::DeviceShortcut>::read(const Value& v) {
  VQ_TRY_VOID(exact_length(v, 2, "struct DeviceShortcut"));
  VQ_TRY(r, RecordReader::open(v, "struct DeviceShortcut"));
  VQ_TRY(keys, r.optional<std::optional<settings::KeyList>>("keys", std::nullopt));
  VQ_TRY(mouse, r.optional<std::optional<settings::MouseBinding>>("mouse", std::nullopt));
  return settings::DeviceShortcut{std::move(keys), std::move(mouse)};
}

Value Codec<settings::DeviceShortcut>::write(const settings::DeviceShortcut& d) {
  Value o = Value::object();
  o["keys"] = write_keys(d.keys);
  o["mouse"] = json::write(d.mouse);
  return o;
}

Result<settings::KeyboardShortcut> Codec<settings::KeyboardShortcut>::read(const Value& v) {
  VQ_TRY_VOID(exact_length(v, 1, "struct KeyboardShortcut"));
  VQ_TRY(r, RecordReader::open(v, "struct KeyboardShortcut"));
  VQ_TRY(keys, r.optional<std::optional<settings::KeyList>>("keys", std::nullopt));
  return settings::KeyboardShortcut{std::move(keys)};
}

Value Codec<settings::KeyboardShortcut>::write(const settings::KeyboardShortcut& k) {
  Value o = Value::object();
  o["keys"] = write_keys(k.keys);
  return o;
}

Result<settings::ShortcutSettings> Codec<settings::ShortcutSettings>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct ShortcutSettings"));
  const settings::ShortcutSettings d;
  settings::ShortcutSettings s;
  VQ_TRY(hold, r.optional<settings::DeviceShortcut>("hold", d.hold));
  VQ_TRY(toggle, r.optional<settings::DeviceShortcut>("toggle", d.toggle));
  VQ_TRY(send, r.optional<settings::DeviceShortcut>("send", d.send));
  VQ_TRY(paste_last, r.optional<settings::KeyboardShortcut>("pasteLast", d.paste_last));
  VQ_TRY(undo_rewrite, r.optional<settings::KeyboardShortcut>("undoRewrite", d.undo_rewrite));
  VQ_TRY(translate, r.optional<settings::KeyboardShortcut>("translate", d.translate));
  VQ_TRY_VOID(r.finish());
  s.hold = std::move(hold);
  s.toggle = std::move(toggle);
  s.send = std::move(send);
  s.paste_last = std::move(paste_last);
  s.undo_rewrite = std::move(undo_rewrite);
  s.translate = std::move(translate);
  return s;
}

Value Codec<settings::ShortcutSettings>::write(const settings::ShortcutSettings& s) {
  Value o = Value::object();
  o["hold"] = json::write(s.hold);
  o["toggle"] = json::write(s.toggle);
  o["send"] = json::write(s.send);
  o["pasteLast"] = json::write(s.paste_last);
  o["undoRewrite"] = json::write(s.undo_rewrite);
  o["translate"] = json::write(s.translate);
  return o;
}

Result<settings::DockRect> Codec<settings::DockRect>::read(const Value& v) {
  VQ_TRY_VOID(exact_length(v, 5, "struct DockRect"));
  VQ_TRY(r, RecordReader::open(v, "struct DockRect"));
  VQ_TRY(x, r.required<double>("x"));
  VQ_TRY(y, r.required<double>("y"));
  VQ_TRY(width, r.required<double>("width"));
  VQ_TRY(height, r.required<double>("height"));
  VQ_TRY(radius, r.required<double>("radius"));
  return settings::DockRect{x, y, width, height, radius};
}

Value Codec<settings::DockRect>::write(const settings::DockRect& r) {
  Value o = Value::object();
  o["x"] = r.x;
  o["y"] = r.y;
  o["width"] = r.width;
  o["height"] = r.height;
  o["radius"] = r.radius;
  return o;
}

}  // namespace vq::json

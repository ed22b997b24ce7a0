#include "platform/linux/linux_keys.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

namespace {

// The left-hand key of each modifier flag (kVK codes).
constexpr std::array<std::pair<std::uint64_t, std::uint16_t>, 4> MODIFIER_KEYS = {
    {{tap_flags::SHIFT, 56}, {tap_flags::CONTROL, 59}, {tap_flags::OPTION, 58}, {tap_flags::COMMAND, 55}}};

// Every modifier key the user may hold, by key code: Command, Shift, Option and Control on both sides, and
// the Fn stand-in.
constexpr std::array<std::uint16_t, 9> MODIFIER_KEY_CODES = {55, 54, 56, 60, 58, 61, 59, 62, 63};

class LinuxKeys final : public Keys {
 public:
  LinuxKeys(EventTap& tap, x11::LinuxWorkspace& workspace, LinuxAccessibility& ax)
      : tap_(tap), ws_(workspace), ax_(ax) {}

  vq::Result<void> post_to_pid(std::int32_t pid, KeyStroke stroke) override {
    if (ws_.frontmost_pid() != std::optional<std::int32_t>(pid)) return vq::fail("target not focused");
    return post_session(stroke);
  }

  vq::Result<void> post_session(KeyStroke stroke) override {
    const std::vector<std::uint16_t> held = tap_.keys_down(MODIFIER_KEY_CODES);
    auto events = stroke_events(stroke, held);
    return tap_.post_tagged(events);
  }

  KeyStroke paste_stroke(std::int32_t pid) override {
    if (auto stroke = by_window_class(pid)) return *stroke;
    return ctrl_v(ax_.focused_is_terminal(pid));
  }

  KeyStroke paste_stroke_for(std::int32_t pid, bool focused_is_terminal) override {
    if (auto stroke = by_window_class(pid)) return *stroke;
    return ctrl_v(focused_is_terminal);
  }

  std::vector<std::uint64_t> send_combinations() const override { return {0, tap_flags::CONTROL}; }

 private:
  // A terminal known by the class of its window.
  std::optional<KeyStroke> by_window_class(std::int32_t pid) {
    if (auto cls = ws_.frontmost_class(pid)) return terminal_paste_stroke(*cls);
    return std::nullopt;
  }
  // Ctrl+V, with Shift for a terminal field (GTK's terminal widgets paste with Ctrl+Shift+V).
  static KeyStroke ctrl_v(bool terminal) {
    return {KEY_V, tap_flags::CONTROL | (terminal ? tap_flags::SHIFT : std::uint64_t{0})};
  }

  EventTap& tap_;
  x11::LinuxWorkspace& ws_;
  LinuxAccessibility& ax_;
};

}  // namespace

std::vector<EventTap::PostedKey> stroke_events(KeyStroke stroke, std::span<const std::uint16_t> held_keys) {
  std::vector<EventTap::PostedKey> out;
  const std::uint64_t want = stroke.flags & tap_flags::SEND_MASK;
  std::uint64_t flags = 0;
  std::vector<std::uint16_t> kept, lifted;
  for (std::uint16_t key : held_keys) {
    const std::uint64_t flag = modifier_flag_of_key(key);
    if (flag == 0) continue;
    flags |= flag;
    // A held key that gives the stroke one of its modifiers stays down; every other one (the Fn stand-in
    // included, which X counts as Control) goes up for the stroke.
    ((flag & want) ? kept : lifted).push_back(key);
  }
  std::uint64_t have = 0;
  for (std::uint16_t key : kept) have |= modifier_flag_of_key(key);
  for (std::uint16_t key : lifted)
    out.push_back({key, false, flags = (flags & ~modifier_flag_of_key(key)) | have});
  for (auto [flag, key] : MODIFIER_KEYS)
    if ((want & flag) && !(have & flag)) out.push_back({key, true, flags |= flag});
  out.push_back({stroke.key_code, true, flags});
  out.push_back({stroke.key_code, false, flags});
  for (auto [flag, key] : MODIFIER_KEYS)
    if ((want & flag) && !(have & flag)) out.push_back({key, false, flags &= ~flag});
  for (auto it = lifted.rbegin(); it != lifted.rend(); ++it)
    out.push_back({*it, true, flags |= modifier_flag_of_key(*it)});
  return out;
}

std::optional<KeyStroke> terminal_paste_stroke(const x11::WindowClass& cls) {
  struct Terminal {
    std::string_view name;
    bool primary;  // pastes the primary selection with Shift+Insert
  };
  // Matched against the window's instance and class, lower-cased. Where Debian 12 ships the terminal the
  // name is the WM_CLASS its window has there (read with xprop under X); the others are named as their
  // projects name their windows (the application id a GTK or Qt build sets as its class; foot and footclient
  // run on Wayland only, their app ids). Every one but xterm and urxvt pastes the clipboard with
  // Ctrl+Shift+V, and most expose no terminal object to accessibility (QTermWidget, GTK 4's VTE, the GPU
  // terminals), so the class is all there is to know them by.
  static constexpr Terminal TERMINALS[] = {{"xterm", true},
                                           {"urxvt", true},   // "urxvt", "URxvt", urxvtc's windows too
                                           {"urxvtc", true},  // the client's name, should a build keep it
                                           {"rxvt", true},
                                           {"gnome-terminal", false},
                                           {"gnome-terminal-server", false},
                                           {"konsole", false},
                                           {"xfce4-terminal", false},
                                           {"alacritty", false},
                                           {"kitty", false},
                                           {"foot", false},
                                           {"footclient", false},
                                           {"terminator", false},
                                           {"tilix", false},
                                           {"st", false},
                                           {"st-256color", false},
                                           {"qterminal", false},          // "qterminal", "qterminal" (LXQt)
                                           {"kgx", false},                // "kgx", "kgx": GNOME Console 43
                                           {"org.gnome.console", false},  // its application id
                                           {"org.gnome.ptyxis", false},
                                           {"ptyxis", false},
                                           {"terminology", false},  // "main", "terminology"
                                           {"guake", false},        // "guake", "Guake"
                                           {"tilda", false},        // "tilda", "Tilda"
                                           {"roxterm", false},
                                           {"cool-retro-term", false},  // "cool-retro-term" twice
                                           {"deepin-terminal", false},  // "deepin-terminal" twice
                                           {"io.elementary.terminal", false},
                                           {"org.wezfurlong.wezterm", false},
                                           {"com.mitchellh.ghostty", false},
                                           {"ghostty", false},
                                           {"com.raggesilver.blackbox", false},
                                           {"contour", false},
                                           {"rio", false}};
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  const std::string instance = lower(cls.instance), name = lower(cls.name);
  for (const auto& t : TERMINALS) {
    if (instance != t.name && name != t.name) continue;
    if (t.primary) return PRIMARY_PASTE_STROKE;
    return KeyStroke{KEY_V, tap_flags::CONTROL | tap_flags::SHIFT};
  }
  return std::nullopt;
}

std::unique_ptr<Keys> make_linux_keys(EventTap& tap, x11::LinuxWorkspace& workspace, LinuxAccessibility& ax) {
  return std::make_unique<LinuxKeys>(tap, workspace, ax);
}

}  // namespace platform

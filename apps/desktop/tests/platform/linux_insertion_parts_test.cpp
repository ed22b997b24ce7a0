// The Linux insertion roles' parts that need no X server: launch times from /proc lines, application ids
// from cgroup scopes and desktop entries, and the events of one posted stroke.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/linux_app_registry.hpp"
#include "platform/linux/linux_keys.hpp"
#include "platform/linux/x11/linux_workspace.hpp"
#include "test_support.hpp"

namespace {

using platform::EventTap;
using platform::x11::app_id_from_cgroup;
using platform::x11::launch_time_from_stat;

std::string stat_line(const std::string& comm, const std::string& state, unsigned long long start) {
  std::string line = "4242 (" + comm + ") " + state;
  for (int i = 4; i <= 21; ++i) line += " " + std::to_string(i);
  return line + " " + std::to_string(start) + " 99 100";
}

TEST(LinuxLaunchTime, FromStartTicksAndBootTime) {
  const long long boot = 978307200 + 1000;  // 1000 s after 2001-01-01
  EXPECT_EQ(launch_time_from_stat(stat_line("app", "S", 250), boot, 100), 1002.5);
  // A name with spaces and parentheses does not shift the fields.
  EXPECT_EQ(launch_time_from_stat(stat_line("my (odd) app", "R", 100), boot, 100), 1001.0);
  EXPECT_EQ(launch_time_from_stat(stat_line("app", "Z", 250), boot, 100), std::nullopt);
  EXPECT_EQ(launch_time_from_stat("4242 (app) S 1 2", boot, 100), std::nullopt);
  // The same integers give the same value every time.
  EXPECT_EQ(launch_time_from_stat(stat_line("a", "S", 12345), boot, 100),
            launch_time_from_stat(stat_line("a", "S", 12345), boot, 100));
}

TEST(LinuxAppId, FromTheCgroupScope) {
  struct Case {
    std::string cgroup;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-gnome-org.gnome.TextEditor-4242.scope\n",
       "org.gnome.TextEditor"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-77.scope",
       "org.mozilla.firefox"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole@1a2b.service",
       "org.kde.konsole"},
      {"0::/user.slice/user-1000.slice/session-2.scope", std::nullopt},
      {"0::/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_id_from_cgroup(c.cgroup), c.want) << c.cgroup;
}

TEST(LinuxAppId, DesktopEntryByStartupClassThenFileName) {
  testing_support::TempDir dir;
  std::ofstream(dir / "org.example.Notes.desktop")
      << "[Desktop Entry]\nName=Notes\nStartupWMClass=notes-bin\n"
         "[Desktop Action x]\nName=Other\n";
  std::ofstream(dir / "Scratch.desktop") << "[Desktop Entry]\nName=Scratch Pad\n";
  auto e = platform::x11::desktop_entry_for_class("Notes-Bin", {dir.path()});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "org.example.Notes");
  EXPECT_EQ(e->name, "Notes");
  e = platform::x11::desktop_entry_for_class("scratch", {dir.path()});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "Scratch Pad");
  EXPECT_FALSE(platform::x11::desktop_entry_for_class("none", {dir.path()}));
}

// The index reads the folders once; each change to a folder (a new, edited, renamed or removed entry, a
// folder that appears) shows at the next lookup, and lookups with nothing changed read nothing.
TEST(LinuxAppId, TheDesktopEntryIndexFollowsItsFolders) {
  testing_support::TempDir root;
  const auto user = root / "user", system = root / "system";
  std::filesystem::create_directories(system);
  std::ofstream(system / "org.example.Notes.desktop")
      << "[Desktop Entry]\nName=Notes\nStartupWMClass=notes\n";
  const std::vector<std::filesystem::path> dirs{user, system};
  platform::DesktopEntryIndex index;
  using E = platform::DesktopEntry;
  EXPECT_EQ(index.for_class("Notes", dirs), (E{"org.example.Notes", "Notes"}));
  EXPECT_EQ(index.for_class("notes", dirs), (E{"org.example.Notes", "Notes"}));
  EXPECT_EQ(index.readings(), 1);

  struct Case {
    const char* name;
    std::function<void()> change;
    std::string wm_class;
    std::optional<E> want;
  };
  const std::vector<Case> cases = {
      {"a new entry", [&] { std::ofstream(system / "Paint.desktop") << "[Desktop Entry]\nName=Paint\n"; },
       "paint", E{"Paint", "Paint"}},
      {"an edited entry",
       [&] {
         std::ofstream(system / "org.example.Notes.desktop")
             << "[Desktop Entry]\nName=Notes 2\nStartupWMClass=notes\n";
       },
       "notes", E{"org.example.Notes", "Notes 2"}},
      {"a folder that appears, earlier in the order",
       [&] {
         std::filesystem::create_directories(user);
         std::ofstream(user / "my.Notes.desktop") << "[Desktop Entry]\nName=My Notes\nStartupWMClass=notes\n";
       },
       "notes", E{"my.Notes", "My Notes"}},
      {"a renamed entry", [&] { std::filesystem::rename(system / "Paint.desktop", system / "Draw.desktop"); },
       "draw", E{"Draw", "Paint"}},
      {"a removed entry", [&] { std::filesystem::remove(system / "Draw.desktop"); }, "draw", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = index.readings();
    c.change();
    EXPECT_EQ(index.for_class(c.wm_class, dirs), c.want);
    EXPECT_EQ(index.readings(), before + 1);
    EXPECT_EQ(index.for_class(c.wm_class, dirs), c.want);
    EXPECT_EQ(index.readings(), before + 1);  // nothing changed since: nothing read
  }
}

// Terminals are known by their window's class or instance (xterm offers no accessibility at all), each with
// its own paste key.
TEST(LinuxKeys, TerminalsByWindowClassPasteWithTheirOwnKey) {
  const platform::KeyStroke ctrl_shift_v{platform::KEY_V,
                                         platform::tap_flags::CONTROL | platform::tap_flags::SHIFT};
  struct Case {
    platform::x11::WindowClass cls;
    std::optional<platform::KeyStroke> want;
  };
  const std::vector<Case> cases = {
      {{"xterm", "XTerm"}, platform::PRIMARY_PASTE_STROKE},
      {{"urxvt", "URxvt"}, platform::PRIMARY_PASTE_STROKE},
      {{"gnome-terminal-server", "Gnome-terminal"}, ctrl_shift_v},
      {{"konsole", "konsole"}, ctrl_shift_v},
      {{"xfce4-terminal", "Xfce4-terminal"}, ctrl_shift_v},
      {{"Alacritty", "Alacritty"}, ctrl_shift_v},
      {{"kitty", "kitty"}, ctrl_shift_v},
      {{"foot", "foot"}, ctrl_shift_v},
      {{"terminator", "Terminator"}, ctrl_shift_v},
      {{"tilix", "Tilix"}, ctrl_shift_v},
      {{"st", "st-256color"}, ctrl_shift_v},
      // As Debian 12's packages name their windows.
      {{"qterminal", "qterminal"}, ctrl_shift_v},
      {{"kgx", "kgx"}, ctrl_shift_v},
      {{"guake", "Guake"}, ctrl_shift_v},
      {{"tilda", "Tilda"}, ctrl_shift_v},
      {{"deepin-terminal", "deepin-terminal"}, ctrl_shift_v},
      {{"cool-retro-term", "cool-retro-term"}, ctrl_shift_v},
      {{"main", "terminology"}, ctrl_shift_v},
      {{"urxvtc", "URxvt"}, platform::PRIMARY_PASTE_STROKE},
      // As their projects name them.
      {{"org.gnome.Console", "org.gnome.Console"}, ctrl_shift_v},
      {{"org.gnome.Ptyxis", "org.gnome.Ptyxis"}, ctrl_shift_v},
      {{"io.elementary.terminal", "io.elementary.terminal"}, ctrl_shift_v},
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, ctrl_shift_v},
      {{"ghostty", "com.mitchellh.ghostty"}, ctrl_shift_v},
      {{"blackbox", "com.raggesilver.BlackBox"}, ctrl_shift_v},
      {{"roxterm", "Roxterm"}, ctrl_shift_v},
      {{"contour", "contour"}, ctrl_shift_v},
      {{"rio", "rio"}, ctrl_shift_v},
      {{"footclient", "footclient"}, ctrl_shift_v},
      {{"blackbox", "Blackbox"}, std::nullopt},  // the window manager of that name
      {{"gedit", "Gedit"}, std::nullopt},
      {{"xtermish", "Xtermish"}, std::nullopt},  // the whole name, not a part of it
      {{"", ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls.instance + " / " + c.cls.name);
    EXPECT_EQ(platform::terminal_paste_stroke(c.cls), c.want);
  }
}

// Of the focused objects from the deepest up, the one holding the text: Qt marks its text edit's viewport
// focused as well as the text edit, and the viewport has no text. Only as many objects are asked as the
// choice needs.
TEST(LinuxFocus, TheFocusedObjectHoldingTheTextIsChosen) {
  using platform::FocusedStep;
  struct Case {
    const char* name;
    std::vector<FocusedStep> deepest_first;
    size_t want;
    size_t asked;
  };
  const std::vector<Case> cases = {
      {"one focused object", {{false, false}}, 0, 0},
      {"the deepest has text", {{true, true}, {true, true}}, 0, 1},
      {"a viewport in a text edit", {{false, false}, {true, true}}, 1, 2},
      {"a viewport two levels down", {{false, false}, {false, false}, {true, true}}, 2, 3},
      {"the nearest text holder", {{false, false}, {true, true}, {true, true}}, 1, 2},
      {"a read-only text above a button", {{false, false}, {true, false}}, 0, 2},
      {"nothing holds text", {{false, true}, {false, false}}, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t asked = 0;
    const size_t got = platform::text_holder(c.deepest_first.size(), [&](size_t i) {
      asked = std::max(asked, i + 1);
      return c.deepest_first.at(i);
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(LinuxKeys, HeldModifiersAreLiftedAroundTheStroke) {
  using K = EventTap::PostedKey;
  // Ctrl+V while the user holds Shift and Control: Shift goes up, Control stays, Shift comes back.
  const std::uint16_t shift_and_control[] = {56, 59};
  auto events = platform::stroke_events({platform::KEY_V, platform::tap_flags::CONTROL}, shift_and_control);
  const std::vector<K> want = {
      {56, false, platform::tap_flags::CONTROL},
      {platform::KEY_V, true, platform::tap_flags::CONTROL},
      {platform::KEY_V, false, platform::tap_flags::CONTROL},
      {56, true, platform::tap_flags::SHIFT | platform::tap_flags::CONTROL},
  };
  EXPECT_EQ(events, want);
  // Ctrl+Shift+V with nothing held: each modifier an event of its own, released after the key.
  events = platform::stroke_events(
      {platform::KEY_V, platform::tap_flags::CONTROL | platform::tap_flags::SHIFT}, {});
  const std::vector<K> want2 = {
      {56, true, platform::tap_flags::SHIFT},
      {59, true, platform::tap_flags::SHIFT | platform::tap_flags::CONTROL},
      {platform::KEY_V, true, platform::tap_flags::SHIFT | platform::tap_flags::CONTROL},
      {platform::KEY_V, false, platform::tap_flags::SHIFT | platform::tap_flags::CONTROL},
      {56, false, platform::tap_flags::CONTROL},
      {59, false, 0},
  };
  EXPECT_EQ(events, want2);
}

}  // namespace

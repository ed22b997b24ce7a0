// The tray icon's contract: a created icon shows its menu (kinds, texts with their hints, enabled and
// check states) to the desktop, an entry the user chooses comes back by its id, opening the menu is told,
// a new menu replaces the old one, and misuse is refused before anything is shown. The desktop's side is a
// probe of each backend: the sim's record, or on Linux a stand-in tray host reading dbusmenu.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/contract.hpp"
#include "mpris_player.hpp"
#include "platform/tray_icon.hpp"

namespace contracts {

struct ShownEntry {
  bool separator = false;
  bool check = false;
  std::string text;  // the label, with the hint after it where there is one
  bool enabled = true;
  bool checked = false;
};

struct TrayIconSubject {
  std::unique_ptr<platform::TrayIcon> icon;
  // What the desktop shows now; nothing while it shows no icon.
  std::function<std::optional<std::vector<ShownEntry>>()> shown;
  // The user chooses the entry at this place (separators count) or opens the menu.
  std::function<bool(size_t index)> choose;
  std::function<bool()> open;
  // Lets the desktop's side serve what has arrived (called while a case waits).
  std::function<void()> settle;
  std::shared_ptr<void> keep;
};

class TrayIconContract : public Contract<TrayIconSubject> {
 protected:
  struct Heard {
    std::mutex mu;
    std::vector<std::string> chosen;
    int opened = 0;
  };

  platform::TrayIconSetup setup(std::vector<platform::TrayMenuItem> menu) {
    platform::TrayIconSetup s;
    s.id = "contract";
    s.tooltip = "contract tool tip";
    s.image.width = 4;
    s.image.height = 2;
    s.image.rgba.assign(4 * 2 * 4, 0x80);
    s.menu = std::move(menu);
    s.events.chosen = [h = heard](const std::string& id) {
      std::lock_guard lock(h->mu);
      h->chosen.push_back(id);
    };
    s.events.opened = [h = heard] {
      std::lock_guard lock(h->mu);
      ++h->opened;
    };
    return s;
  }
  static platform::TrayMenuItem item(std::string id, std::string label, std::string hint = {}) {
    platform::TrayMenuItem i;
    i.id = std::move(id);
    i.label = std::move(label);
    i.hint = std::move(hint);
    return i;
  }
  // Waits until the desktop shows entries that match `menu`.
  bool shows(const std::vector<platform::TrayMenuItem>& menu) {
    auto& s = subject();
    return testing_support::eventually([&] {
      if (s.settle) s.settle();
      auto now = s.shown();
      if (!now || now->size() != menu.size()) return false;
      for (size_t i = 0; i < menu.size(); ++i) {
        const auto& want = menu[i];
        const auto& got = (*now)[i];
        if (got.separator != (want.kind == platform::TrayMenuItem::Kind::Separator)) return false;
        if (got.separator) continue;
        if (got.check != (want.kind == platform::TrayMenuItem::Kind::Check)) return false;
        if (got.text.rfind(want.label, 0) != 0) return false;
        if (want.hint.empty() ? got.text != want.label : got.text.find(want.hint) == std::string::npos)
          return false;
        if (got.text.size() > want.label.size() && !want.hint.empty() &&
            got.text.compare(got.text.size() - want.hint.size(), want.hint.size(), want.hint) != 0)
          return false;
        if (got.enabled != want.enabled || got.checked != want.checked) return false;
      }
      return true;
    });
  }
  std::vector<std::string> chosen() {
    std::lock_guard lock(heard->mu);
    return heard->chosen;
  }
  int opened() {
    std::lock_guard lock(heard->mu);
    return heard->opened;
  }

  std::shared_ptr<Heard> heard = std::make_shared<Heard>();
};

TEST_P(TrayIconContract, TheDesktopShowsTheMenuAndTheChosenEntryComesBack) {
  auto& s = subject();
  auto check = item("mode", "Offline mode");
  check.kind = platform::TrayMenuItem::Kind::Check;
  check.checked = true;
  auto off = item("status", "On-device recognition");
  off.enabled = false;
  platform::TrayMenuItem sep;
  sep.kind = platform::TrayMenuItem::Kind::Separator;
  const std::vector<platform::TrayMenuItem> menu{off, sep, item("dictate", "Dictation", "Hold Fn"), check,
                                                 item("quit", "Quit")};
  auto made = s.icon->create(setup(menu));
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(s.icon->created());
  ASSERT_TRUE(shows(menu));

  struct Case {
    size_t index;
    std::string id;
  };
  for (const Case& c : std::vector<Case>{{2, "dictate"}, {4, "quit"}, {3, "mode"}}) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(s.choose(c.index));
    EXPECT_TRUE(testing_support::eventually([&] {
      if (s.settle) s.settle();
      return !chosen().empty() && chosen().back() == c.id;
    }));
  }
  // A disabled entry gives nothing back, even when the desktop sends it a click.
  (void)s.choose(0);
  ASSERT_TRUE(s.choose(4));
  EXPECT_TRUE(testing_support::eventually([&] {
    if (s.settle) s.settle();
    return chosen().size() >= 4;
  }));
  EXPECT_EQ(chosen(), (std::vector<std::string>{"dictate", "quit", "mode", "quit"}));
  ASSERT_TRUE(s.open());
  EXPECT_TRUE(testing_support::eventually([&] {
    if (s.settle) s.settle();
    return opened() == 1;
  }));
}

TEST_P(TrayIconContract, ANewMenuReplacesTheOld) {
  auto& s = subject();
  ASSERT_TRUE(s.icon->create(setup({item("a", "First"), item("b", "Second", "Tap ⌃")})));
  ASSERT_TRUE(shows({item("a", "First"), item("b", "Second", "Tap ⌃")}));
  auto c = item("c", "Third");
  c.kind = platform::TrayMenuItem::Kind::Check;
  const std::vector<platform::TrayMenuItem> next{c, item("a", "First again", "Hold ⌥V")};
  auto replaced = s.icon->set_menu(next);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_TRUE(shows(next));
  platform::TrayImage image;
  image.width = 2;
  image.height = 2;
  image.rgba.assign(16, 0xff);
  EXPECT_TRUE(s.icon->set_image(image));
}

TEST_P(TrayIconContract, MisuseIsRefusedBeforeAnythingIsShown) {
  auto& s = subject();
  EXPECT_EQ(s.icon->set_menu({item("a", "A")}).error().kind(), vq::ErrorKind::not_found);
  auto bad_image = setup({item("a", "A")});
  bad_image.image.rgba.pop_back();
  EXPECT_EQ(s.icon->create(bad_image).error().kind(), vq::ErrorKind::invalid_argument);
  EXPECT_EQ(s.icon->create(setup({item("a", "A"), item("a", "B")})).error().kind(),
            vq::ErrorKind::invalid_argument);
  EXPECT_EQ(s.icon->create(setup({item("", "A")})).error().kind(), vq::ErrorKind::invalid_argument);
  EXPECT_EQ(s.icon->create(setup({item("a", "\xff")})).error().kind(), vq::ErrorKind::invalid_argument);
  EXPECT_FALSE(s.icon->created());

  ASSERT_TRUE(s.icon->create(setup({item("a", "A")})));
  EXPECT_EQ(s.icon->create(setup({item("b", "B")})).error().kind(), vq::ErrorKind::invalid_argument);
  EXPECT_EQ(s.icon->set_menu({item("a", "A"), item("a", "B")}).error().kind(),
            vq::ErrorKind::invalid_argument);
  EXPECT_TRUE(shows({item("a", "A")}));
}

}  // namespace contracts

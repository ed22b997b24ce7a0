// The shortcuts and models settings pages in the real program's main window, driven by WebDriver on a private
// X server with its own keyring: each page and the key dialog, in light English and dark Chinese, free of
// accessibility violations. With VOXQUILL_CAPTURE_DIR set, each view's screenshot is left there to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mpris_player.hpp"  // eventually
#include "page_session.hpp"
#include "png_file.hpp"
#include "temp_home.hpp"
#include "test_support.hpp"

namespace {

using testing_support::PageSession;
using testing_support::TempHome;
using vq::json::Value;

const Value kAxeRules = {
    {"runOnly", {{"type", "tag"}, {"values", {"wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"}}}}};

// Clicks the sidebar entry of a settings section and waits until `ready` (a selector) is in the page.
bool show_section(PageSession& s, const std::string& section, const std::string& ready) {
  auto clicked = s.client().execute(
      "const [key] = arguments;"
      "const order = ['dictation', 'translate', 'engine', 'command', 'general'];"
      "const nav = document.querySelectorAll('.vq-nav')[2 + order.indexOf(key)];"
      "if (!nav) return false; nav.click(); return true;",
      Value::array({section}));
  if (!clicked || *clicked != true) return false;
  return testing_support::eventually(
      [&] {
        auto r = s.client().execute("return document.querySelector(arguments[0]) !== null;",
                                    Value::array({ready}));
        return r && *r == true;
      },
      std::chrono::seconds(10));
}

void keep_screenshot(PageSession& s, const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_CAPTURE_DIR");
  if (!dir) return;
  // Two frames after the last change the view is on screen.
  (void)s.client().execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  auto shot = s.screenshot();
  ASSERT_TRUE(shot.has_value());
  EXPECT_TRUE(testing_support::write_png_rgba(std::filesystem::path(dir) / (name + ".png"), *shot));
}

struct Look {
  const char* name;
  const char* appearance;
  const char* language;
};

TEST(SettingsPagesE2E, ShortcutsModelsAndTheKeyDialogHaveNoAccessibilityViolations) {
  for (const Look look : {Look{"light-en", "light", "en"}, Look{"dark-zh", "dark", "zh"}}) {
    SCOPED_TRACE(look.name);
    TempHome home;
    home.write_settings([&](settings::UserSettings& s) {
      s.general.appearance = look.appearance;
      s.general.ui_language = look.language;
    });
    PageSession session(home);
    ASSERT_TRUE(session.ok()) << session.error();
    ASSERT_TRUE(session.open("main"));

    ASSERT_TRUE(show_section(session, "command", ".shortcut-sheet"));
    auto violations = session.axe(kAxeRules);
    ASSERT_TRUE(violations) << violations.error().message();
    EXPECT_TRUE(violations->empty()) << "shortcuts: " << violations->dump(2);
    keep_screenshot(session, std::string("settings-shortcuts-") + look.name);

    ASSERT_TRUE(show_section(session, "engine", ".vq-model-row"));
    violations = session.axe(kAxeRules);
    ASSERT_TRUE(violations) << violations.error().message();
    EXPECT_TRUE(violations->empty()) << "models: " << violations->dump(2);
    keep_screenshot(session, std::string("settings-models-") + look.name);

    // The key dialog of the first provider, from the footnote's links.
    auto opened = session.client().execute(
        "const links = document.querySelectorAll('.vq-models-page p button');"
        "const last = links[links.length - 2]; if (!last) return false; last.click(); return true;");
    ASSERT_TRUE(opened && *opened == true);
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          auto r = session.client().execute("return document.querySelector('[role=dialog]') !== null;");
          return r && *r == true;
        },
        std::chrono::seconds(5)));
    violations = session.axe(kAxeRules);
    ASSERT_TRUE(violations) << violations.error().message();
    EXPECT_TRUE(violations->empty()) << "key dialog: " << violations->dump(2);
    keep_screenshot(session, std::string("settings-key-dialog-") + look.name);
  }
}

}  // namespace

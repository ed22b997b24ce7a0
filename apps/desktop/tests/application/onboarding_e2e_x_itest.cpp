// A first start of the real program, as a new user meets it: a HOME without settings.json shows the
// onboarding in the main window, walked through by WebDriver in English and in Chinese. The model host is a
// closed loopback port, so the downloads fail at once and nothing leaves the machine. Each step passes
// axe-core; with VOXQUILL_ONBOARDING_SHOTS set, the steps' screenshots are written there as PNG files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mpris_player.hpp"  // eventually
#include "onboarding_steps.hpp"
#include "page_session.hpp"
#include "png_file.hpp"
#include "temp_home.hpp"
#include "test_support.hpp"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using testing_support::PageSession;
using testing_support::TempHome;
using vq::json::Value;

void shoot(PageSession& s, const std::string& name) {
  ASSERT_TRUE(testing_support::shoot_onboarding_step(s, name));
}

void no_axe_violations(PageSession& s) {
  auto violations = s.axe(
      {{"runOnly", {{"type", "tag"}, {"values", {"wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"}}}}});
  ASSERT_TRUE(violations) << violations.error().message();
  EXPECT_TRUE(violations->empty()) << violations->dump(2);
}

struct Case {
  std::string name;
  std::map<std::string, std::string> env;
  std::string welcome;  // the step line's label of the first step
  std::string models;
  std::string permissions;
  std::string done;
  std::string shortcuts;
  std::string got_key;  // the shortcuts step's note while the hold key is down
  std::string ui_language;
  std::string pair;
  std::string compact_engine;  // the speech engine of the Compact set the program offers here
};

class OnboardingE2E : public ::testing::TestWithParam<Case> {};

TEST_P(OnboardingE2E, ANewUserWalksToDone) {
  const Case& c = GetParam();
  TempHome home;  // no settings.json: a first start
  auto env = c.env;
  env["VOXQUILL_SERVER_BASE"] = "http://127.0.0.1:9";
  PageSession session(home, env);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  ASSERT_TRUE(testing_support::eventually(
      [&] { return testing_support::onboarding_step_line(session).ends_with(c.welcome); },
      std::chrono::seconds(15)))
      << testing_support::onboarding_step_line(session);
  no_axe_violations(session);
  shoot(session, c.name + "-welcome");

  ASSERT_TRUE(testing_support::press_onboarding_footer(session));
  ASSERT_TRUE(testing_support::eventually(
      [&] { return testing_support::onboarding_step_line(session).ends_with(c.models); },
      std::chrono::seconds(5)))
      << "the machine's answer lists model sets: " << testing_support::onboarding_step_line(session);
  no_axe_violations(session);
  shoot(session, c.name + "-models");
  ASSERT_TRUE(session.client().execute(
      "document.querySelector('.vq-model-set[data-set=\"compact\"]').click(); return true;"));
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto s = vq::json::parse(home.settings_text());
        return s && (*s)["provider"]["offlineSttEngine"] == c.compact_engine &&
               (*s)["provider"]["offlineLlm"] == "qwen35_08b";
      },
      std::chrono::seconds(5)))
      << home.settings_text();

  ASSERT_TRUE(testing_support::press_onboarding_footer(session));
  ASSERT_TRUE(testing_support::eventually(
      [&] { return testing_support::onboarding_step_line(session).ends_with(c.permissions); },
      std::chrono::seconds(5)));
  // The closed model host fails the downloads at once; the footer says so.
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto v = session.client().execute("return !!document.querySelector('.vq-ob-failure');");
        return v && *v == true;
      },
      std::chrono::seconds(10)));
  no_axe_violations(session);
  shoot(session, c.name + "-permissions");

  for (int i = 0; i < 6 && !testing_support::onboarding_step_line(session).ends_with(c.done); i++) {
    const std::string before = testing_support::onboarding_step_line(session);
    ASSERT_TRUE(testing_support::press_onboarding_footer(session));
    ASSERT_TRUE(testing_support::eventually(
        [&] { return testing_support::onboarding_step_line(session) != before; }, std::chrono::seconds(5)))
        << before;
    no_axe_violations(session);
    shoot(session, c.name + "-step" + std::to_string(i + 4));
    if (testing_support::onboarding_step_line(session).ends_with(c.shortcuts)) {
      // Right Control, the hold key's stand-in, pressed on the X server: the note confirms it arrived.
      Display* x = XOpenDisplay(nullptr);
      ASSERT_NE(x, nullptr);
      const int rctl = XKeysymToKeycode(x, XK_Control_R);
      XTestFakeKeyEvent(x, rctl, True, CurrentTime);
      XSync(x, False);
      auto note = [&] {
        auto v = session.client().execute(
            "const e = document.querySelector('.vq-ob-note'); return e ? e.textContent : '';");
        return v && v->is_string() ? v->get<std::string>() : std::string();
      };
      EXPECT_TRUE(testing_support::eventually([&] { return note() == c.got_key; }, std::chrono::seconds(5)))
          << note();
      XTestFakeKeyEvent(x, rctl, False, CurrentTime);
      XSync(x, False);
      XCloseDisplay(x);
    }
  }
  ASSERT_TRUE(testing_support::onboarding_step_line(session).ends_with(c.done))
      << testing_support::onboarding_step_line(session);
  no_axe_violations(session);
  shoot(session, c.name + "-done");

  // The choice reached the settings: on-device mode, and the home language of the session.
  auto saved = vq::json::parse(home.settings_text());
  ASSERT_TRUE(saved) << home.settings_text();
  EXPECT_EQ((*saved)["provider"]["mode"], "offline");
  EXPECT_EQ((*saved)["general"]["uiLanguage"], c.ui_language);
  EXPECT_EQ((*saved)["translate"]["languagePair"], c.pair);
  EXPECT_EQ((*saved)["general"]["onboarded"], false);

  ASSERT_TRUE(testing_support::press_onboarding_footer(session));
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        auto s = vq::json::parse(home.settings_text());
        return s && (*s)["general"]["onboarded"] == true;
      },
      std::chrono::seconds(5)));
  auto frame = session.client().execute(
      "return !!document.querySelector('.vq-sidebar') && !document.querySelector('.vq-onboarding');");
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, true);
}

INSTANTIATE_TEST_SUITE_P(Languages, OnboardingE2E,
                         ::testing::Values(Case{"en",
                                                {{"LANG", "en_US.UTF-8"}},
                                                "Welcome",
                                                "Choose models",
                                                "Two permissions",
                                                "Done",
                                                "Shortcuts",
                                                "✓ Got Right Ctrl: Voxquill received the key",
                                                "en",
                                                "zh-en",
                                                "nemotron"},
                                           Case{"zh",
                                                {{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "zh_CN:en"}},
                                                "欢迎",
                                                "选择模型",
                                                "两项权限",
                                                "完成",
                                                "快捷键",
                                                "✓ 收到 Right Ctrl：Voxquill 已接收到按键",
                                                "zh",
                                                "en-zh",
                                                "sensevoice"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace

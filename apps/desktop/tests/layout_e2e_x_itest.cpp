// The layout check (support/layout_check.hpp) over the real program's views under WebDriver on a private X
// server: every page of the main window, the onboarding's steps and the translation window, at 780×680 and
// 1366×768, in both themes and both interface languages. A home with three dictations of today shows the
// overview's recent card and timeline. With VOXQUILL_LAYOUT_SHOTS naming a folder, every checked view's
// screenshot is written there to be looked at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "layout_check.hpp"
#include "mpris_player.hpp"  // eventually
#include "onboarding_steps.hpp"
#include "page_session.hpp"
#include "persist/state/history.hpp"
#include "png_file.hpp"
#include "temp_home.hpp"
#include "test_support.hpp"
// Last: Xlib defines names such as None as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using testing_support::PageSession;
using testing_support::TempHome;
using vq::json::Value;

struct Look {
  std::string appearance;
  std::string language;
};
void PrintTo(const Look& l, std::ostream* os) { *os << l.appearance << "_" << l.language; }
std::string look_name(const Look& l) { return l.appearance + "-" + l.language; }

struct Size {
  int width, height;
};
const std::vector<Size> kSizes = {{780, 680}, {1366, 768}};

// The main window's pages by the sidebar's buttons, in their order.
const std::vector<std::string> kPages = {"overview", "history", "dictation", "translate",
                                         "engine",   "command", "general"};

void shoot(PageSession& s, const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_LAYOUT_SHOTS");
  if (!dir || !*dir) return;
  auto shot = s.screenshot();
  ASSERT_TRUE(shot) << name;
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(testing_support::write_png_rgba(std::filesystem::path(dir) / (name + ".png"), *shot)) << name;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

// Checks the view on screen now and writes its screenshot.
void check(PageSession& s, const std::string& name, const std::vector<std::string>& must_fit = {}) {
  ASSERT_TRUE(testing_support::settle_frames(s));
  const auto faults = testing_support::layout_faults(s, must_fit);
  EXPECT_TRUE(faults.empty()) << name << ":" << joined(faults);
  shoot(s, name);
}

bool click_css(PageSession& s, const std::string& css) {
  auto r = s.client().execute(
      "const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
      Value::array({css}));
  return r && *r == true;
}

void seed_today(TempHome& home) {
  const uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
  std::vector<state::ActivityEntry> activities;
  const std::vector<std::string> texts = {
      "Send the draft to Mia before lunch, and ask her whether the figures of the second quarter still hold "
      "after the review; if they do not, we move the meeting to Thursday and tell the whole team today so "
      "nobody travels for nothing.",
      "明天上午十点开会，记得把第二季度的数字再核对一遍，然后发给所有人。", "Remember the umbrella"};
  uint64_t at = now - 60'000;
  for (const auto& text : texts) {
    state::ActivityEntry e;
    e.at = at;
    e.text = text;
    e.app = "Editor";
    e.bundle_id = "org.example.editor";
    activities.push_back(e);
    at -= 600'000;
  }
  home.write_data(std::string(state::ACTIVITIES_FILE), vq::json::to_pretty(vq::json::write(activities)));
}

// Taps the translate key (Left Control) through XTest.
void tap_translate_key() {
  std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
  if (!d) return;
  const KeyCode key = XKeysymToKeycode(d.get(), XK_Control_L);
  XTestFakeKeyEvent(d.get(), key, True, CurrentTime);
  XSync(d.get(), False);
  XTestFakeKeyEvent(d.get(), key, False, CurrentTime);
  XSync(d.get(), False);
}

// Presses the keys in order and lets them go in reverse, through XTest.
void press_chord(const std::vector<KeySym>& keys) {
  std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
  if (!d) return;
  for (KeySym k : keys) XTestFakeKeyEvent(d.get(), XKeysymToKeycode(d.get(), k), True, CurrentTime);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    XTestFakeKeyEvent(d.get(), XKeysymToKeycode(d.get(), *k), False, CurrentTime);
  XSync(d.get(), False);
}

class LayoutE2E : public ::testing::TestWithParam<Look> {};

TEST_P(LayoutE2E, MainWindowPagesAndTheTranslationWindowFitTheirBoxes) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
  const Look look = GetParam();
  TempHome home;
  seed_today(home);
  home.write_settings([&](settings::UserSettings& s) {
    s.general.appearance = look.appearance;
    s.general.ui_language = look.language;
    s.shortcuts.undo_rewrite.keys = settings::KeyList{"Control", "Shift", "Z"};
  });
  PageSession session(home);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  for (const Size& size : kSizes) {
    const std::string at = std::to_string(size.width) + "x" + std::to_string(size.height);
    ASSERT_TRUE(testing_support::set_window_size(session, size.width, size.height)) << at;
    for (size_t i = 0; i < kPages.size(); ++i) {
      const std::string page = kPages[i];
      SCOPED_TRACE(page + " " + at);
      const std::string nav = ".vq-nav-list > button:nth-of-type(" + std::to_string(i + 1) + ")";
      ASSERT_TRUE(click_css(session, nav));
      ASSERT_TRUE(testing_support::eventually(
          [&] {
            auto v = session.client().execute(
                "const b = document.querySelector(arguments[0]);"
                "return !!b && b.getAttribute('aria-current') === 'page' && "
                "!!document.querySelector('.vq-main > *');",
                Value::array({nav}));
            return v && *v == true;
          },
          5s));
      check(session, "main-" + page + "-" + look_name(look) + "-" + at);
      if (page == "dictation") {
        // The glossary dialog, with its field's example words.
        ASSERT_TRUE(session.client().execute(
            "const b = Array.from(document.querySelectorAll('.vq-main [role=button]'))"
            ".find((e) => /^(Glossary|术语表)/.test(e.textContent.trim())); if (b) b.click(); return !!b;"));
        ASSERT_TRUE(testing_support::eventually(
            [&] {
              auto v = session.client().execute("return !!document.querySelector('.voxquill-dialog input');");
              return v && *v == true;
            },
            5s))
            << "no glossary dialog";
        check(session, "main-glossary-" + look_name(look) + "-" + at);
        ASSERT_TRUE(click_css(session, ".voxquill-dialog button[aria-label]"));
        ASSERT_TRUE(testing_support::eventually(
            [&] {
              auto v = session.client().execute("return !document.querySelector('.voxquill-dialog');");
              return v && *v == true;
            },
            5s));
      }
    }
  }
  // The notice card that the undo-rewrite key shows with nothing pasted yet, its key in a cap.
  ASSERT_TRUE(session.open("notice"));
  press_chord({XK_Control_L, XK_Shift_L, XK_z});
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        auto v = session.client().execute("return !!document.querySelector('.lt-card .lt-k');");
        return v && *v == true;
      },
      10s))
      << "no notice card";
  check(session, "notice-nothing-" + look_name(look));
  // The translation window, opened by the translate key with its error (the home has no speech model), in
  // both layouts.
  for (int tap = 0; tap < 2; ++tap) {
    tap_translate_key();
    if (session.open("translate")) break;
  }
  ASSERT_TRUE(session.open("translate")) << "no translation window";
  for (const std::string mode : {"chat", "caption"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(session.invoke("set_translate_view_mode", {{"mode", mode}}).ok);
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          auto v = session.client().execute("return !!document.querySelector(arguments[0]);",
                                            Value::array({mode == "chat" ? ".tx-chat" : ".tx-caption"}));
          return v && *v == true;
        },
        5s));
    check(session, "translate-" + mode + "-" + look_name(look));
  }
}

TEST_P(LayoutE2E, OnboardingStepsFitTheirBoxes) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
  const Look look = GetParam();
  for (const Size& size : kSizes) {
    const std::string at = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(at);
    TempHome home;
    home.write_settings([&](settings::UserSettings& s) {
      s.general.onboarded = false;  // the onboarding shows
      s.general.appearance = look.appearance;
      s.general.ui_language = look.language;
    });
    // The model host is closed: the downloads fail at once, as the footer then says.
    // The onboarding speaks the session's language.
    std::map<std::string, std::string> env{{"VOXQUILL_SERVER_BASE", "http://127.0.0.1:9"}};
    env["LANG"] = look.language == "zh" ? "zh_CN.UTF-8" : "en_US.UTF-8";
    env["LANGUAGE"] = look.language == "zh" ? "zh_CN:en" : "en";
    PageSession session(home, env);
    ASSERT_TRUE(session.ok()) << session.error();
    ASSERT_TRUE(session.open("main"));
    ASSERT_TRUE(testing_support::set_window_size(session, size.width, size.height));
    ASSERT_TRUE(testing_support::eventually(
        [&] { return !testing_support::onboarding_step_line(session).empty(); }, 15s));
    for (int step = 0; step < 9; ++step) {
      const std::string line = testing_support::onboarding_step_line(session);
      // A step shows all of itself between the header and the footer.
      check(session, "onboarding-" + std::to_string(step + 1) + "-" + look_name(look) + "-" + at,
            {".vq-ob-body"});
      if (!testing_support::press_onboarding_footer(session)) break;
      if (!testing_support::eventually(
              [&] {
                const std::string now = testing_support::onboarding_step_line(session);
                return now != line;
              },
              5s))
        break;
      if (testing_support::onboarding_step_line(session).empty()) break;
    }
  }
}

// The overview's fix-it button on this desktop: with no sound server there is no microphone, so the overview
// shows the microphone row; its button asks the back end as the onboarding does (the request completes at
// once here) and, the microphone still missing afterwards, says that it cannot help from here.
TEST(OverviewFixItE2E, TheMicrophoneButtonAsksAndSaysWhenItCannotHelp) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
  TempHome home;
  home.write_settings();
  PageSession session(home, {{"PULSE_SERVER", "unix:/nonexistent"}});
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  auto text_of = [&](const std::string& css) {
    auto v = session.client().execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
        Value::array({css}));
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  ASSERT_TRUE(testing_support::eventually([&] { return text_of(".vq-readiness .vq-action") != ""; }, 10s))
      << "the overview shows no missing permission";
  EXPECT_EQ(text_of(".vq-readiness .vq-row > div > div"), "Microphone");
  EXPECT_EQ(text_of(".vq-readiness .vq-action"), "Settings › Microphone →");
  EXPECT_EQ(text_of(".vq-fix-failure"), "");
  ASSERT_TRUE(click_css(session, ".vq-readiness .vq-action"));
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        return text_of(".vq-fix-failure").starts_with("VoxQuill cannot turn the microphone on from here.");
      },
      10s))
      << text_of(".vq-readiness");
  // Still on the overview, the row and its button in place for another try.
  EXPECT_EQ(text_of(".vq-readiness .vq-action"), "Settings › Microphone →");
  check(session, "overview-fixit-light-en-780x680");
}

INSTANTIATE_TEST_SUITE_P(Looks, LayoutE2E,
                         ::testing::Values(Look{"light", "en"}, Look{"dark", "en"}, Look{"light", "zh"},
                                           Look{"dark", "zh"}),
                         [](const ::testing::TestParamInfo<Look>& i) {
                           return i.param.appearance + "_" + i.param.language;
                         });

}  // namespace

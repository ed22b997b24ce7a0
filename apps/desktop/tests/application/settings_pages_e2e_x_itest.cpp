// The Dictation, Live Translate and General settings pages in the real program's main window, driven by
// WebDriver on a private X server: each change made by mouse (element clicks) or by keyboard (keys sent to
// the focused control) lands in settings.json once its save settled; bad numbers never reach the file; axe
// finds nothing on the pages and their dialogs, light and dark. With
// VOXQUILL_SETTINGS_SHOTS naming a folder, the pages' screenshots are written there to be looked at.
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

// The bound of every wait here: a page switch on a loaded machine can take seconds to draw.
constexpr std::chrono::seconds PAGE_WAIT{20};

using testing_support::PageSession;
using testing_support::TempHome;
using vq::json::Value;

// WebDriver's key codes.
const std::string ENTER = "\xee\x80\x87";  // U+E007
const std::string TAB = "\xee\x80\x84";    // U+E004
const std::string LEFT = "\xee\x80\x92";   // U+E012

// The sidebar's buttons in their order: overview, history, then the five settings sections.
int nav_index(const std::string& section) {
  if (section == "dictation") return 3;
  if (section == "translate") return 4;
  return 7;  // general
}

class SettingsPagesE2E : public ::testing::Test {
 protected:
  void start(const std::function<void(settings::UserSettings&)>& set = {}) {
    home_.write_settings(set);
    session_ = std::make_unique<PageSession>(home_);
    ASSERT_TRUE(session_->ok()) << session_->error();
    ASSERT_TRUE(session_->open("main"));
  }

  testing_support::WebDriverClient& c() { return session_->client(); }

  std::string element(const std::string& css) {
    std::string id;
    EXPECT_TRUE(testing_support::eventually(
        [&] {
          auto e = c().find_css(css);
          if (e) id = *e;
          return e.has_value();
        },
        PAGE_WAIT))
        << "no element " << css << "; the window shows: " << shown();
    return id;
  }
  // What the window shows: the current page's name and the start of its text.
  std::string shown() {
    auto r = c().execute(
        "const p = document.querySelector('[role=tabpanel]');"
        "return (p ? p.getAttribute('aria-label') + ': ' : 'no settings page: ') +"
        "  (document.querySelector('main')?.innerText ?? '').slice(0, 200);");
    if (!r) return "(the window does not answer: " + r.error().message() + ")";
    return r->is_string() ? r->get<std::string>() : r->dump();
  }
  void click(const std::string& css) {
    const std::string id = element(css);
    ASSERT_FALSE(id.empty());
    auto r = c().click(id);
    ASSERT_TRUE(r) << css << ": " << r.error().message();
  }
  // Keys typed into the element, which takes the focus first (WebDriver's element send keys).
  void keys(const std::string& css, const std::string& text, bool clear = false) {
    const std::string id = element(css);
    ASSERT_FALSE(id.empty());
    if (clear) {
      auto r =
          c().request("POST", "/session/" + c().session() + "/element/" + id + "/clear", Value::object());
      ASSERT_TRUE(r) << r.error().message();
    }
    auto r =
        c().request("POST", "/session/" + c().session() + "/element/" + id + "/value", Value{{"text", text}});
    ASSERT_TRUE(r) << css << ": " << r.error().message();
  }
  // Opens a settings section from the side bar and waits until the side bar marks it current. Under a loaded
  // machine a click right after the window opened was seen to leave the window on the Overview (twice in some
  // ten runs of the whole suite, never alone): a click that has not switched the page in 5 s is made again.
  void show(const std::string& section) {
    const std::string css = ".vq-nav-list > button:nth-of-type(" + std::to_string(nav_index(section)) + ")";
    for (int attempt = 0; attempt < 3; ++attempt) {
      click(css);
      if (testing_support::eventually([&] { return c().find_css(css + "[aria-current=page]").has_value(); },
                                      std::chrono::seconds(5)))
        return;
    }
    ADD_FAILURE() << "the " << section << " section never opened; the window shows: " << shown();
  }

  // settings.json's value at a JSON pointer, once it equals `want` (within PAGE_WAIT); the last value seen.
  Value stored_once(const std::string& pointer, const Value& want) {
    Value seen;
    testing_support::eventually(
        [&] {
          auto v = vq::json::parse(home_.settings_text());
          if (!v) return false;
          const auto ptr = vq::json::Value::json_pointer(pointer);
          seen = v->contains(ptr) ? (*v)[ptr] : Value();
          return seen == want;
        },
        PAGE_WAIT);
    return seen;
  }

  // axe-core's WCAG A and AA rules on what the window shows now.
  void accessible(const std::string& what) {
    auto violations = session_->axe(
        {{"runOnly",
          {{"type", "tag"}, {"values", {"wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"}}}}});
    ASSERT_TRUE(violations) << violations.error().message();
    EXPECT_TRUE(violations->empty()) << what << ": " << violations->dump(2);
  }

  // Writes the window's screenshot as <name>.png into VOXQUILL_SETTINGS_SHOTS, when that is set; with
  // `bottom`, after scrolling the page area to its end.
  void shoot(const std::string& name, bool bottom = false) {
    const char* dir = std::getenv("VOXQUILL_SETTINGS_SHOTS");
    if (!dir || !*dir) return;
    ASSERT_TRUE(c().execute(std::string("const m = document.querySelector('.vq-main'); m.scrollTop = ") +
                            (bottom ? "m.scrollHeight" : "0") + "; return true;"));
    // Two frames later the page is on screen.
    ASSERT_TRUE(
        c().execute_async("const done = arguments[arguments.length - 1];"
                          "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"));
    std::optional<platform::RgbaImage> shot;
    ASSERT_TRUE(testing_support::eventually([&] { return (shot = session_->screenshot()).has_value(); },
                                            std::chrono::seconds(10)));
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(testing_support::write_png_rgba(std::filesystem::path(dir) / (name + ".png"), *shot));
  }

  TempHome home_;
  std::unique_ptr<PageSession> session_;
};

TEST_F(SettingsPagesE2E, DictationChangesByMouseAndKeyboardReachTheFile) {
  start([](settings::UserSettings& s) { s.output.custom_vocabulary = "Alice, Bob\nGPT=ChatGPT"; });
  show("dictation");
  click("[role=switch][aria-label='Auto-copy to clipboard']");
  EXPECT_EQ(stored_once("/output/autoCopyTranscript", true), true) << "by mouse";
  keys("[role=switch][aria-label='Learn from my edits']", " ");
  EXPECT_EQ(stored_once("/output/learnFromEdits", false), false) << "Space on the focused switch";
  keys("[role=radio][aria-checked=true]", LEFT);
  EXPECT_EQ(stored_once("/output/rewriteLevel", "raw"), "raw") << "an arrow key in the rewrite levels";
  click("section button[aria-expanded=false]");
  keys("input[aria-label='Silence threshold']", "-100" + ENTER, true);
  EXPECT_EQ(stored_once("/audio/silenceMs", 200), 200) << "a negative silence, committed by Enter";
  keys("input[aria-label='Max recording duration']", "12.5" + TAB, true);
  EXPECT_EQ(stored_once("/audio/maxUtteranceSecs", 13), 13) << "a fraction, committed by leaving the field";
  shoot("dictation-light-en");
  shoot("dictation-light-en-end", true);
  accessible("dictation");
}

TEST_F(SettingsPagesE2E, LiveTranslateChangesByMouseAndKeyboardReachTheFile) {
  start([](settings::UserSettings& s) { s.translate.language_pair = "zh-en"; });
  show("translate");
  click("select[aria-label='Second language'] option[value=ja]");
  EXPECT_EQ(stored_once("/translate/languagePair", "ja-en"), "ja-en") << "by mouse";
  keys("[role=switch][aria-label='Speak translations aloud']", " ");
  EXPECT_EQ(stored_once("/translate/interpret", true), true) << "Space on the focused switch";
  shoot("translate-light-en");
  accessible("live translate");
}

TEST_F(SettingsPagesE2E, GeneralChangesByMouseAndKeyboardReachTheFileAndTheAutostartEntry) {
  start();
  show("general");
  keys("[role=switch][aria-label='Launch at login']", " ");
  EXPECT_EQ(stored_once("/general/launchAtLogin", true), true) << "Space on the focused switch";
  const auto entry = home_.path() / ".config" / "autostart";
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        if (!std::filesystem::is_directory(entry)) return false;
        for (const auto& f : std::filesystem::directory_iterator(entry))
          if (testing_support::read_file(f.path()).find("--hidden") != std::string::npos) return true;
        return false;
      },
      PAGE_WAIT))
      << "the autostart entry starts the program hidden";
  click("section button[aria-expanded=false]");
  shoot("general-light-en");
  accessible("general");
  click("div[role=button]");  // the custom engine combo
  shoot("combo-light-en");
  accessible("custom engine combo");
  click("[role=dialog] button");
  click("select[aria-label='Theme'] option[value=dark]");
  EXPECT_EQ(stored_once("/general/appearance", "dark"), "dark") << "by mouse";
}

TEST_F(SettingsPagesE2E, AGlossaryTermAndARuleReachTheVocabulary) {
  start([](settings::UserSettings& s) { s.output.custom_vocabulary = "Alice"; });
  show("dictation");
  click("div[role=button]");  // the glossary
  keys("[role=dialog] input", "Bob" + ENTER);
  EXPECT_EQ(stored_once("/output/customVocabulary", "Alice, Bob"), "Alice, Bob") << "a term";
  keys("[role=dialog] input", "vq=VoxQuill" + ENTER);
  EXPECT_EQ(stored_once("/output/customVocabulary", "Alice, Bob\nvq=VoxQuill"), "Alice, Bob\nvq=VoxQuill")
      << "a rule typed into the glossary";
}

TEST_F(SettingsPagesE2E, ChineseAsMyLanguageSwitchesEveryOpenWindow) {
  start([](settings::UserSettings& s) { s.translate.language_pair = "zh-en"; });
  show("general");
  click("select[aria-label='My language'] option[value=zh]");
  EXPECT_EQ(stored_once("/general/uiLanguage", "zh"), "zh");
  EXPECT_EQ(stored_once("/translate/languagePair", "en-zh"), "en-zh") << "the two languages swap";
  for (const std::string label : {"main", "overlay", "notice"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(session_->open(label));
    EXPECT_TRUE(testing_support::eventually(
        [&] {
          auto r = c().execute("return document.documentElement.lang;");
          return r && *r == "zh-CN";
        },
        PAGE_WAIT));
  }
}

TEST_F(SettingsPagesE2E, PagesInDarkAndChinese) {
  start([](settings::UserSettings& s) {
    s.general.appearance = "dark";
    s.general.ui_language = "zh";
    s.translate.language_pair = "en-zh";
    s.output.custom_vocabulary = "Alice, Bob\nGPT=ChatGPT";
  });
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto lang = c().execute("return document.querySelector('[data-window]').lang;");
        return lang && *lang == "zh-CN";
      },
      PAGE_WAIT))
      << "the stored interface language";
  show("dictation");
  click("section button[aria-expanded=false]");
  shoot("dictation-dark-zh");
  shoot("dictation-dark-zh-end", true);
  accessible("dictation");
  click("div[role=button]");  // the glossary
  shoot("glossary-dark-zh");
  accessible("glossary");
  click("[role=dialog] button");  // its close button
  show("translate");
  shoot("translate-dark-zh");
  accessible("live translate");
  show("general");
  click("section button[aria-expanded=false]");
  shoot("general-dark-zh");
  accessible("general");
  click("div[role=button]");  // the custom engine combo
  shoot("combo-dark-zh");
  accessible("custom engine combo");
}

}  // namespace

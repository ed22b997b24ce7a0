// The real front end in the real program's windows, driven by WebDriver on a private X server with its own
// keyring: each window's page by label (its title, language and view, never the preview stand-in), what each
// page may and may not invoke, the input guards, the page's accessibility (axe-core inside the view) and its
// look against the committed screenshots. The program runs in a temporary HOME with the test fontconfig.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "mpris_player.hpp"  // eventually
#include "page_session.hpp"
#include "screenshot_compare.hpp"
#include "temp_home.hpp"
#include "test_support.hpp"
// Last: Xlib defines names such as None as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using testing_support::PageSession;
using testing_support::TempHome;
using vq::json::Value;

// The windows the program opens at start-up. The translation window opens with a session: the suite below
// starts one with the translate key (refused, as the temporary home has no speech model or key, which
// opens the window with its error) and covers it too.
const std::vector<std::string> WINDOWS = {"main", "overlay", "notice"};
const std::vector<std::string> SUITE_WINDOWS = {"main", "overlay", "notice", "translate"};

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

Value command_table() {
  const char* f = std::getenv("VOXQUILL_COMMAND_TABLE_JSON");
  if (!f) return Value();
  auto v = vq::json::parse(testing_support::read_file(f));
  return v ? *v : Value();
}

class PageE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempHome();
    home_->write_settings();
    settings_at_start_ = new std::string(home_->settings_text());
    session_ = new PageSession(*home_);
    // The key's listener may come up a moment after the pages: one more tap when the first found none.
    for (int tap = 0; tap < 2 && session_->ok(); ++tap) {
      tap_translate_key();
      if (session_->open("translate")) break;
    }
    // The translation window writes its frame into the settings when it is made and placed: the refused
    // commands are checked against the file as it is once it is open.
    *settings_at_start_ = home_->settings_text();
  }
  static void TearDownTestSuite() {
    delete session_;
    delete settings_at_start_;
    delete home_;
    session_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(session_->ok()) << session_->error(); }
  void open(const std::string& label) { ASSERT_TRUE(session_->open(label)) << "no window shows " << label; }

  static TempHome* home_;
  static std::string* settings_at_start_;
  static PageSession* session_;
};
TempHome* PageE2E::home_ = nullptr;
std::string* PageE2E::settings_at_start_ = nullptr;
PageSession* PageE2E::session_ = nullptr;

TEST_F(PageE2E, EachWindowLoadsThePageWithItsView) {
  for (const auto& label : SUITE_WINDOWS) {
    SCOPED_TRACE(label);
    open(label);
    auto seen = session_->client().execute(
        "return {title: document.title, lang: document.documentElement.lang,"
        " standIn: !!(window.__voxquill && window.__voxquill.preview),"
        " view: document.querySelector('#root > [data-window]') !== null,"
        " hash: location.hash};");
    ASSERT_TRUE(seen) << seen.error().message();
    EXPECT_EQ((*seen)["title"], "voxquill");
    EXPECT_EQ((*seen)["lang"], "en");
    EXPECT_EQ((*seen)["standIn"], false) << "the preview stand-in runs inside the program";
    EXPECT_EQ((*seen)["view"], true);
    EXPECT_EQ((*seen)["hash"], testing_support::fragment_of(label));
  }
}

// The page's security policy refuses nothing the views do by themselves: the violations the document-start
// script keeps from each document's start (those during load fire before any view could listen) are none in
// every window at rest. A violation the test provokes (an inline script the policy does not list) shows in
// the list, and one the page fakes does not, so an empty list says something.
TEST_F(PageE2E, NoPolicyViolationAtRest) {
  for (const auto& label : SUITE_WINDOWS) {
    SCOPED_TRACE(label);
    open(label);
    auto seen = session_->client().execute("return window.__voxquill.policyViolations();");
    ASSERT_TRUE(seen) << seen.error().message();
    EXPECT_EQ(*seen, Value::array()) << seen->dump(2);
  }
  open("notice");
  auto& c = session_->client();
  auto provoked = c.execute(
      "const fake = new SecurityPolicyViolationEvent('securitypolicyviolation', {"
      "  effectiveDirective: 'script-src', violatedDirective: 'script-src', blockedURI: 'inline',"
      "  originalPolicy: 'x', disposition: 'enforce', statusCode: 200, bubbles: true});"
      "document.dispatchEvent(fake);"
      "window.__voxquill.policyViolations().push({directive: 'added by the page'});"
      "const s = document.createElement('script');"
      "s.id = 'policy-probe';"
      "s.textContent = 'window.__policyProbeRan = true;';"
      "document.head.appendChild(s);"
      "return window.__policyProbeRan === true;");
  ASSERT_TRUE(provoked) << provoked.error().message();
  EXPECT_EQ(*provoked, false) << "the policy let an unlisted inline script run";
  Value list;
  EXPECT_TRUE(testing_support::eventually([&] {
    auto r = c.execute("return window.__voxquill.policyViolations();");
    if (r) list = *r;
    return r && r->is_array() && !r->empty();
  })) << "the provoked violation is not in the list";
  ASSERT_EQ(list.size(), 1u) << "only the browser's own violation counts: " << list.dump(2);
  EXPECT_EQ(list[0]["directive"].get<std::string>().rfind("script-src", 0), 0u) << list.dump(2);
  EXPECT_EQ(list[0]["blocked"], "inline") << list.dump(2);
  ASSERT_TRUE(c.execute("document.getElementById('policy-probe').remove(); return true;"));
}

// Arguments that pass a command's declaration, so that only its window can refuse it. Records are real ones
// (the main window's own settings and configuration, changed so that a write that went through would show).
Value valid_args(const Value& params, const Value& settings, const Value& config) {
  Value args = Value::object();
  for (const auto& p : params) {
    const std::string key = p["key"].get<std::string>();
    const std::string type = p["type"].get<std::string>();
    if (type == "string") {
      args[key] = key == "provider" ? "openai" : key == "key" ? "sk-refused-test-key" : "x";
    } else if (type == "integer" || type == "number") {
      args[key] = 1;
    } else if (type == "boolean") {
      args[key] = false;
    } else if (type == "array") {
      args[key] = Value::array({"x"});
    } else if (type == "UserSettings") {
      args[key] = settings;
    } else if (type == "AppConfig") {
      args[key] = config;
    } else if (type == "DockRect") {
      args[key] = {{"x", 1}, {"y", 1}, {"width", 10}, {"height", 10}, {"radius", 5}};
    } else if (type == "CorrectionReviewResolution") {
      args[key] = {{"nonce", 1}, {"action", "accept"}, {"start", 0}, {"end", 1}, {"replacement", "x"}};
    }
  }
  return args;
}

TEST_F(PageE2E, EachPageReachesOnlyItsWindowsCommands) {
  const Value table = command_table();
  ASSERT_TRUE(table.is_object() && table.contains("commands")) << "VOXQUILL_COMMAND_TABLE_JSON";
  open("main");
  auto settings = session_->invoke("get_settings");
  auto config = session_->invoke("get_config");
  ASSERT_TRUE(settings.ok && config.ok) << settings.value.dump() << config.value.dump();
  settings.value["general"]["onboarded"] = false;
  settings.value["general"]["soundFeedback"] = true;
  // Commands whose refusal names the window they belong to.
  const std::map<std::string, std::string> own_refusal = {
      {"notice_show", "Only the notice window may drive itself"},
      {"notice_hide", "Only the notice window may drive itself"},
      {"notice_cue", "Only the notice window may drive itself"},
      {"notice_open", "Only the notice window may drive itself"},
      {"undo_rewrite_copy_raw", "Only the notice window may drive itself"},
      {"report_overlay_dock", "Only the overlay can report its hit region"},
  };
  for (const auto& label : SUITE_WINDOWS) {
    SCOPED_TRACE(label);
    open(label);
    size_t refused = 0;
    for (const auto& c : table["commands"]) {
      const std::string name = c["name"].get<std::string>();
      std::set<std::string> windows;
      for (const auto& w : c["windows"]) windows.insert(w.get<std::string>());
      if (windows.count(label)) continue;
      SCOPED_TRACE(name);
      const auto a = session_->invoke(name, valid_args(c["params"], settings.value, config.value));
      EXPECT_FALSE(a.ok) << a.value.dump();
      const auto own = own_refusal.find(name);
      const std::string expected = own != own_refusal.end()
                                       ? own->second
                                       : "command `" + name + "` is not available in window `" + label + "`";
      EXPECT_EQ(a.value, expected);
      ++refused;
    }
    EXPECT_GT(refused, 0u) << "every window has commands it may not call";
  }
  EXPECT_EQ(home_->settings_text(), *settings_at_start_) << "a refused command changed settings.json";
  open("main");
  const auto key = session_->invoke("cloud_key_status", {{"provider", "openai"}});
  ASSERT_TRUE(key.ok) << key.value.dump();
  EXPECT_EQ(key.value.dump().find("sk-refused"), std::string::npos) << key.value.dump();
  EXPECT_EQ(key.value, false) << "a refused command stored a key";
  // The same key from the window that may store it does land: the check above can see a stored key.
  ASSERT_TRUE(session_->invoke("cloud_key_set", {{"provider", "openai"}, {"key", "sk-main-test-key"}}).ok);
  EXPECT_EQ(session_->invoke("cloud_key_status", {{"provider", "openai"}}).value, true);
  ASSERT_TRUE(session_->invoke("cloud_key_delete", {{"provider", "openai"}}).ok);
}

TEST_F(PageE2E, ReadOnlyCommandsAnswerInTheirWindows) {
  struct Case {
    std::string window;
    std::string cmd;
  };
  const std::vector<Case> cases = {
      {"main", "get_settings"},
      {"main", "get_status"},
      {"main", "get_logs"},
      {"main", "frame:version"},
      {"overlay", "get_settings"},
      {"overlay", "get_status"},
      {"notice", "get_settings"},
      {"notice", "get_status"},
      {"translate", "get_settings"},
      {"translate", "get_translate_status"},
      {"translate", "get_translate_view_mode"},
      {"translate", "get_translate_start_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.cmd);
    open(c.window);
    const auto a = session_->invoke(c.cmd);
    EXPECT_TRUE(a.ok) << a.value.dump();
    if (c.cmd == "get_settings") {
      EXPECT_EQ(a.value["general"]["onboarded"], true) << "the settings of the temporary home";
    }
  }
}

TEST_F(PageE2E, RightClicksAndDragsAreCancelledOutsideFieldsOnly) {
  // A target is made inside the page, the event dispatched on it as the web view would, and whether its
  // default action was cancelled read back.
  const std::string script =
      "const [html, type] = arguments;"
      "const box = document.createElement('div');"
      "box.innerHTML = html;"
      "document.body.appendChild(box);"
      "const target = box.querySelector('[data-target]') || box;"
      "const e = new MouseEvent(type, {bubbles: true, cancelable: true});"
      "target.dispatchEvent(e);"
      "box.remove();"
      "return e.defaultPrevented;";
  struct Case {
    const char* what;
    const char* html;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"plain text", "<p data-target>words</p>", true},
      {"a button", "<button data-target>go</button>", true},
      {"an input", "<input data-target>", false},
      {"a text area", "<textarea data-target></textarea>", false},
      {"an editable element", "<div contenteditable=\"true\" data-target>x</div>", false},
      {"an editable element, empty value", "<div contenteditable=\"\" data-target>x</div>", false},
      {"inside an editable element", "<div contenteditable=\"true\"><b data-target>x</b></div>", false},
      {"a non-editable element", "<div contenteditable=\"false\" data-target>x</div>", true},
  };
  for (const auto& label : WINDOWS) {
    open(label);
    for (const char* type : {"contextmenu", "dragstart"}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(label + " " + type + ": " + c.what);
        auto r = session_->client().execute(script, Value::array({c.html, type}));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, c.cancelled);
      }
    }
  }
}

TEST_F(PageE2E, NoAccessibilityViolationsInAnyView) {
  for (const auto& label : SUITE_WINDOWS) {
    SCOPED_TRACE(label);
    open(label);
    // The WCAG A and AA rules; axe's best practices (one main landmark, a level-one heading) are for
    // documents, not for a pill or a card.
    auto violations = session_->axe(
        {{"runOnly",
          {{"type", "tag"}, {"values", {"wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"}}}}});
    ASSERT_TRUE(violations) << violations.error().message();
    EXPECT_TRUE(violations->empty()) << violations->dump(2);
  }
}

TEST_F(PageE2E, EachViewLooksAsCommitted) {
  // The windows that are on screen at rest; the overlay and the notice card show only with their content.
  for (const std::string label : {"main"}) {
    SCOPED_TRACE(label);
    open(label);
    // Today's date changes from run to run: its pill is left out of the comparison.
    testing_support::ScreenshotTolerance tolerance;
    auto pill = session_->client().execute(
        "const e = document.querySelector('.vq-date-pill'); if (!e) return null;"
        "const r = e.getBoundingClientRect();"
        "return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width) + 1, Math.ceil(r.height) + 1];");
    ASSERT_TRUE(pill) << pill.error().message();
    if (pill->is_array())
      tolerance.masks.push_back(
          {(*pill)[0].get<int>(), (*pill)[1].get<int>(), (*pill)[2].get<int>(), (*pill)[3].get<int>()});
    std::optional<platform::RgbaImage> shot;
    ASSERT_TRUE(testing_support::eventually([&] { return (shot = session_->screenshot()).has_value(); },
                                            std::chrono::seconds(10)));
    EXPECT_TRUE(testing_support::matches_screenshot(*shot, "page-" + label, tolerance));
  }
}

TEST_F(PageE2E, TypeRendersWithThePackedFacesAndTheTestFonts) {
  // Text in the page's two serif faces (served from /fonts by the program) and in the test fontconfig's
  // faces, Latin and Chinese, on an opaque ground. Styles are set through the object model: the page's
  // policy refuses style attributes in markup.
  open("main");
  auto& c = session_->client();
  auto placed = c.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const box = document.createElement('div');
    box.id = 'type-sample';
    box.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#f4f1ea;color:#121212;padding:24px;line-height:1.4';
    for (const [font, text] of [['40px "Instrument Serif"', 'Voxquill dictation'],
                                ['italic 40px "Instrument Serif"', 'live translation'],
                                ['22px sans-serif', 'Hold the key and speak. 0123456789'],
                                ['22px sans-serif', '\u6309\u4f4f\u6309\u952e\u8bf4\u8bdd\u3002'],
                                ['22px monospace', 'monospace 0O1lI']]) {
      const line = document.createElement('div');
      line.style.font = font;
      line.textContent = text;
      box.appendChild(line);
    }
    document.body.appendChild(box);
    Promise.all([document.fonts.load('40px "Instrument Serif"'),
                 document.fonts.load('italic 40px "Instrument Serif"')])
      .then(() => document.fonts.ready)
      // Two frames later the sample is on screen.
      .then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
      .then(() => done({regular: document.fonts.check('40px "Instrument Serif"'),
                        italic: document.fonts.check('italic 40px "Instrument Serif"'),
                        faces: Array.from(document.fonts).filter((f) => f.status === 'loaded' &&
                                                                     f.family.includes('Instrument Serif')).length}),
            (e) => done({error: String(e)}));
  )JS");
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ((*placed)["faces"], 2) << "both serif faces loaded from the program: " << placed->dump();
  std::optional<platform::RgbaImage> shot;
  ASSERT_TRUE(testing_support::eventually([&] { return (shot = session_->screenshot()).has_value(); },
                                          std::chrono::seconds(10)));
  EXPECT_TRUE(testing_support::matches_screenshot(*shot, "page-main-type"));
  ASSERT_TRUE(c.execute("document.getElementById('type-sample').remove(); return true;"));
}

// The session's locale and the Fn stand-in reach every page: a program started in Chinese with Right Alt as
// Fn.
TEST(PageContextE2E, TheSessionsLanguageAndFnKeyReachEveryPage) {
  TempHome home;
  home.write_settings();
  PageSession session(home, {{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "zh_CN:en"}, {"VOXQUILL_FN_KEY", "RALT"}});
  ASSERT_TRUE(session.ok()) << session.error();
  for (const auto& label : WINDOWS) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(session.open(label));
    auto seen = session.client().execute(
        "return {language: navigator.language, languages: navigator.languages,"
        " fn: window.__voxquill.platform.fnKey, frozen: Object.isFrozen(window.__voxquill.platform)};");
    ASSERT_TRUE(seen) << seen.error().message();
    EXPECT_EQ((*seen)["language"], "zh-CN") << seen->dump();
    EXPECT_EQ((*seen)["fn"]["compact"], "Right Alt");
    EXPECT_EQ((*seen)["fn"]["long"], "Right Alt");
    EXPECT_EQ((*seen)["frozen"], true);
  }
}

// The desktop portal's colour scheme reaches every page and follows it live; animations are off in the
// test's GTK settings, which the pages see as reduced motion.
TEST(PageContextE2E, DarkFollowsThePortalLiveAndMotionFollowsGtk) {
  const char* portal_program = std::getenv("VOXQUILL_FAKE_PORTAL");
  ASSERT_NE(portal_program, nullptr);
  {
    // A portal before version 2 answers Read only: its value still counts.
    testing_support::ChildProcess old_portal({portal_program, "1", "v1"});
    ASSERT_EQ(old_portal.read_line(std::chrono::seconds(10)), "ready");
    TempHome home;
    home.write_settings();
    PageSession session(home);
    ASSERT_TRUE(session.ok()) << session.error();
    ASSERT_TRUE(session.open("main"));
    EXPECT_TRUE(testing_support::eventually([&] {
      auto r = session.client().execute("return matchMedia('(prefers-color-scheme: dark)').matches;");
      return r && *r == true;
    })) << "dark from an older portal";
  }
  testing_support::ChildProcess portal({portal_program, "1"});
  ASSERT_EQ(portal.read_line(std::chrono::seconds(10)), "ready");
  TempHome home;
  home.write_settings();
  PageSession session(home);
  ASSERT_TRUE(session.ok()) << session.error();
  auto dark_everywhere = [&](bool dark) {
    for (const auto& label : WINDOWS) {
      SCOPED_TRACE(label);
      if (!session.open(label)) return false;
      const bool followed = testing_support::eventually([&] {
        auto r = session.client().execute("return matchMedia('(prefers-color-scheme: dark)').matches;");
        return r && *r == dark;
      });
      if (!followed) return false;
    }
    return true;
  };
  auto set_scheme = [&](int value) {
    testing_support::ChildProcess call(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
         "/org/freedesktop/portal/desktop", "--method", "net.moorfen.voxquill.FakePortal.SetColorScheme",
         "uint32 " + std::to_string(value)});
    EXPECT_EQ(call.read_line(std::chrono::seconds(10)), "()");
  };
  EXPECT_TRUE(dark_everywhere(true)) << "the portal's dark at start";
  set_scheme(2);
  EXPECT_TRUE(dark_everywhere(false)) << "light, live";
  set_scheme(1);
  EXPECT_TRUE(dark_everywhere(true)) << "dark again, live";
  set_scheme(0);
  EXPECT_TRUE(dark_everywhere(false)) << "no preference is light";
  for (const auto& label : WINDOWS) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(session.open(label));
    auto r = session.client().execute("return matchMedia('(prefers-reduced-motion: reduce)').matches;");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, true);
  }
}

// Two downloads of one name from a page (an export saved from a blob) both land in the download folder,
// under a cleaned name; the page's path in the name goes nowhere.
TEST(PageContextE2E, DownloadsLandInTheDownloadFolderAndNeverOverwrite) {
  TempHome home;
  home.write_settings();
  testing_support::write_file(home.downloads() / "notes.txt", "kept");
  PageSession session(home);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  const std::string save =
      "const [name, text] = arguments;"
      "const a = document.createElement('a');"
      "a.href = URL.createObjectURL(new Blob([text], {type: 'text/plain'}));"
      "a.download = name;"
      "document.body.appendChild(a);"
      "a.click();"
      "a.remove();"
      "return true;";
  for (const char* text : {"first", "second"}) {
    auto r = session.client().execute(save, Value::array({"../../notes.txt", text}));
    ASSERT_TRUE(r) << r.error().message();
  }
  namespace fs = std::filesystem;
  const fs::path one = home.downloads() / "notes (1).txt";
  const fs::path two = home.downloads() / "notes (2).txt";
  // A download's file is there (its name taken) before its bytes are: wait for the texts, not the names.
  std::set<std::string> texts;
  testing_support::eventually(
      [&] {
        texts.clear();
        for (const auto& f : {one, two})
          if (fs::exists(f)) texts.insert(testing_support::read_file(f));
        return texts == std::set<std::string>{"first", "second"};
      },
      std::chrono::seconds(30));
  EXPECT_EQ(texts, (std::set<std::string>{"first", "second"}));
  EXPECT_EQ(testing_support::read_file(home.downloads() / "notes.txt"), "kept") << "never overwritten";
  EXPECT_FALSE(fs::exists(home.path().parent_path() / "notes.txt"));
  EXPECT_FALSE(fs::exists(home.path() / "notes.txt"));
}

// A download a page starts through its bridge answers when it ends: with the saved file's name once the file
// is written whole, and with a rejection when it cannot be written (the download folder is a file here).
TEST(PageContextE2E, ADownloadAnswersWhenItEnds) {
  namespace fs = std::filesystem;
  TempHome home;
  home.write_settings();
  testing_support::write_file(home.downloads() / "notes.txt", "kept");
  PageSession session(home);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  // The answer is kept in the page and read back inside a record of its own (the driver's client takes an
  // object with an "error" key for a failed script).
  auto save = [&](const std::string& name, const std::string& text) -> Value {
    auto started = session.client().execute(
        "const [name, text] = arguments;"
        "window.__downloadAnswer = null;"
        "window.__voxquill.download(new Blob([text], {type: 'text/plain'}), name)"
        "  .then((saved) => { window.__downloadAnswer = {ok: true, saved}; },"
        "        (e) => { window.__downloadAnswer = {ok: false, error: String(e)}; });"
        "return true;",
        Value::array({name, text}));
    if (!started) return Value(started.error().message());
    Value answer;
    testing_support::eventually(
        [&] {
          auto r = session.client().execute("return {answer: window.__downloadAnswer || null};");
          if (r) answer = (*r)["answer"];
          return r && answer.is_object();
        },
        std::chrono::seconds(30));
    return answer;
  };
  // Large enough that a write in progress would show.
  const std::string text = "first line\n" + std::string(1 << 20, 'x');
  const Value saved = save("../notes.txt", text);
  ASSERT_TRUE(saved.is_object()) << saved.dump();
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["saved"], "notes (1).txt");
  const fs::path file = home.downloads() / "notes (1).txt";
  ASSERT_TRUE(fs::exists(file)) << "answered before the file was there";
  EXPECT_EQ(testing_support::read_file(file), text) << "answered before the file was written whole";

  fs::remove_all(home.downloads());
  testing_support::write_file(home.downloads(), "not a folder");
  const Value failed = save("notes.txt", "lost");
  ASSERT_TRUE(failed.is_object()) << failed.dump();
  EXPECT_EQ(failed["ok"], false) << failed.dump();
  EXPECT_NE(failed["error"], "") << failed.dump();
  EXPECT_EQ(testing_support::read_file(home.downloads()), "not a folder");
}

// The interface language one window stores reaches the open windows at once and the next start of the
// program.
TEST(PageContextE2E, AStoredLanguageReachesTheOpenWindowsAndSurvivesARestart) {
  TempHome home;
  home.write_settings();
  auto lang_in = [](PageSession& session, const std::string& label, const std::string& lang) {
    SCOPED_TRACE(label);
    if (!session.open(label)) return false;
    return testing_support::eventually([&] {
      auto r = session.client().execute("return document.documentElement.lang;");
      return r && *r == lang;
    });
  };
  {
    PageSession session(home);
    ASSERT_TRUE(session.ok()) << session.error();
    for (const auto& label : WINDOWS) EXPECT_TRUE(lang_in(session, label, "en"));
    ASSERT_TRUE(session.open("main"));
    // What the main window's language choice stores in the pages at once.
    ASSERT_TRUE(session.client().execute("localStorage.setItem('voxquill.locale', 'zh'); return true;"));
    for (const auto& label : {"overlay", "notice"}) EXPECT_TRUE(lang_in(session, label, "zh-CN")) << "live";
  }
  // ... and in the settings, which the main window follows at its next start.
  home.write_settings([](settings::UserSettings& s) { s.general.ui_language = "zh"; });
  PageSession restarted(home);
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  for (const auto& label : WINDOWS) EXPECT_TRUE(lang_in(restarted, label, "zh-CN")) << "after a restart";
}

}  // namespace

// The bridge in the real main page: a call whose arguments hold half of a cut emoji settles, and so do calls
// whose arguments the back end cannot read; a frame inside the page has no message handler, and what it
// posts to the page's window is refused (and answered so), like a message event it makes up itself; no
// document loads into a frame, in a shadow tree or one that removes itself as it calls, so no frame runs a
// script of its own and what reaches the page's bridge through `parent` is the page's own doing (here the
// test driver's, answered as the page's); our own page does not load in a frame either.
TEST(PageBridgeE2E, EveryCallSettlesAndNoFrameReachesTheBridge) {
  TempHome home;
  home.write_settings();
  PageSession session(home);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  auto& c = session.client();

  // `lexicon_lookup` with the arguments of a script expression; the page waits at most 5 s for the answer.
  const auto lookup = [&](const std::string& args) {
    return c.execute_async(
        "const done = arguments[arguments.length - 1];"
        "const late = setTimeout(() => done({settled: false}), 5000);"
        "window.__voxquill.invoke('lexicon_lookup', " +
        args +
        ").then("
        "  (v) => { clearTimeout(late); done({settled: true, ok: true, value: v}); },"
        "  (e) => { clearTimeout(late); done({settled: true, ok: false, value: String(e)}); });");
  };

  // A lone high surrogate, as a word cut inside an emoji.
  auto lone = lookup("{word: 'ok' + String.fromCharCode(0xD83D)}");
  ASSERT_TRUE(lone) << lone.error().message();
  EXPECT_EQ((*lone)["settled"], true) << lone->dump();
  EXPECT_EQ((*lone)["ok"], true) << lone->dump();
  EXPECT_EQ((*lone)["value"]["found"], false) << lone->dump();

  // Arguments that the back end cannot read are refused, and the call still settles.
  struct Unreadable {
    const char* what;
    const char* args;  // a script expression
    const char* answer;
  };
  const std::vector<Unreadable> unreadable = {
      {"nested deeper than the reader goes",
       "(() => { let a = {}; for (let i = 0; i < 300; ++i) a = {a}; return {word: 'x', a}; })()",
       "malformed call: not JSON: nested deeper than 256 levels at "},
      {"cyclic", "(() => { const a = {word: 'x'}; a.self = a; return a; })()",
       "malformed call: no JSON form"},
  };
  for (const Unreadable& u : unreadable) {
    SCOPED_TRACE(u.what);
    auto settled = lookup(u.args);
    ASSERT_TRUE(settled) << settled.error().message();
    EXPECT_EQ((*settled)["settled"], true) << settled->dump();
    EXPECT_EQ((*settled)["ok"], false) << settled->dump();
    EXPECT_TRUE((*settled)["value"].is_string() &&
                (*settled)["value"].get<std::string>().starts_with(u.answer))
        << settled->dump();
  }

  // A frame of the page's own origin.
  auto made = c.execute_async(
      "const done = arguments[arguments.length - 1];"
      "const f = document.createElement('iframe');"
      "f.id = 'probe-frame'; f.srcdoc = '<p>probe</p>'; f.onload = () => done(true);"
      "setTimeout(() => done(true), 3000);"  // the policy may keep it from loading: still a frame
      "document.body.appendChild(f);");
  ASSERT_TRUE(made && *made == true) << (made ? made->dump() : made.error().message());
  ASSERT_TRUE(c.request("POST", "/session/" + c.session() + "/frame", Value{{"id", 0}}));
  auto inside = c.execute(
      "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;"
      "const call = {id: 4242, cmd: 'lexicon_lookup', args: {word: 'from-a-frame'}};"
      "if (h) h.postMessage(call);"
      "parent.postMessage({'voxquill-ipc': call}, '*');"
      // A message event of its own making that names the top window as its source.
      "parent.dispatchEvent(new MessageEvent('message',"
      "    {data: {'voxquill-ipc': {id: 4243, cmd: 7, args: {}}}, source: parent}));"
      // The page's own bridge, which posts from the top window: a call of the page's, whose answer lands in
      // the page (only a script the page itself runs, or a driver, can make it: see the frames below).
      "parent.__voxquill.invoke('lexicon_lookup', {word: 'through-the-parent'})"
      "    .then(() => { parent.document.body.dataset.probe = 'answered'; });"
      "return {handler: !!h, bridge: typeof window.__voxquill};");
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_EQ((*inside)["handler"], false) << inside->dump();
  EXPECT_EQ((*inside)["bridge"], "undefined") << inside->dump();
  ASSERT_TRUE(c.request("POST", "/session/" + c.session() + "/frame/parent", Value::object()));
  const auto log = home.data() / "translate-debug.log";
  ASSERT_TRUE(c.execute("document.getElementById('probe-frame').remove(); return true;"));
  EXPECT_TRUE(session.invoke("get_status").ok);
  auto probe = c.execute("return document.body.dataset.probe || 'none';");
  ASSERT_TRUE(probe) << probe.error().message();
  EXPECT_EQ(*probe, "answered");

  // Frames whose own scripts would call through a saved `parent.__voxquill`: one in a shadow tree (not
  // counted by window.length) and one that removes itself in the same task, after posting its call and
  // before it is dispatched. Neither frame loads (the policy loads no document into any frame, a srcdoc one
  // included), so neither script runs and nothing reaches the back end; the page's own calls go on being
  // answered.
  struct Framed {
    const char* what;
    const char* make;  // appends `f` to the page
  };
  const std::vector<Framed> framed_cases = {
      {"in a shadow tree",
       "const host = document.createElement('div'); document.body.appendChild(host);"
       "host.attachShadow({mode: 'closed'}).appendChild(f);"},
      {"removing itself", "document.body.appendChild(f);"},
  };
  for (const Framed& fc : framed_cases) {
    SCOPED_TRACE(fc.what);
    auto ran = c.execute_async(
        std::string("const done = arguments[arguments.length - 1];"
                    "delete document.body.dataset.framed;"
                    "const f = document.createElement('iframe');"
                    "f.srcdoc = '<script>const b = parent.__voxquill;"
                    " parent.document.body.dataset.framed = \"ran\";"
                    " b.invoke(\"lexicon_lookup\", {word: \"from-a-frame-script\"})"
                    "   .then(() => { parent.document.body.dataset.framed = \"answered\"; });"
                    " frameElement.remove();</script>';"
                    "const seen = (loaded) => ({framed: document.body.dataset.framed || 'none', loaded});"
                    "f.onload = () => setTimeout(() => done(seen(true)), 500);"
                    "setTimeout(() => done(seen(false)), 3000);") +
        fc.make);
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ((*ran)["framed"], "none") << ran->dump();
    EXPECT_EQ((*ran)["loaded"], false) << "the frame's document loaded: " << ran->dump();
    EXPECT_TRUE(session.invoke("get_status").ok);
  }
  for (const char* refused : {"a call from another frame", "an untrusted message event"}) {
    SCOPED_TRACE(refused);
    EXPECT_TRUE(testing_support::eventually([&] {
      return testing_support::read_file(log).find(std::string("BRIDGE drop window=main reason=") + refused) !=
             std::string::npos;
    })) << testing_support::read_file(log);
  }
  // The made-up event's call was not read as the main window's.
  EXPECT_EQ(testing_support::read_file(log).find("reason=no string cmd"), std::string::npos);

  // Our page in a frame of our page: the policy loads nothing into it.
  auto framed = c.execute_async(
      "const done = arguments[arguments.length - 1];"
      "const f = document.createElement('iframe');"
      "f.src = '/index.html';"
      "const look = () => { let d = null; try { d = f.contentDocument; } catch (e) {}"
      "  return {url: d ? String(d.URL) : null, root: !!(d && d.getElementById('root'))}; };"
      "f.onload = () => done(look());"
      "setTimeout(() => done(look()), 5000);"
      "document.body.appendChild(f);");
  ASSERT_TRUE(framed) << framed.error().message();
  EXPECT_EQ((*framed)["root"], false) << framed->dump();
  EXPECT_NE((*framed)["url"], "voxquill-app://localhost/index.html") << framed->dump();
}

// The shortcuts and models settings pages in the real program's main window, driven by WebDriver on a private
// X server with its own keyring: each page and the key dialog, in light English and dark Chinese, free of
// accessibility violations; a binding recorded from the X server's own keys through the program's event
// tap. With VOXQUILL_CAPTURE_DIR set, each view's screenshot is left there to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mpris_player.hpp"  // eventually
#include "page_session.hpp"
#include "png_file.hpp"
#include "speech/local_stt/install.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"

// X11 after our own headers: its macros (None, Status, ...) clash with names there.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using testing_support::PageSession;
using testing_support::TempHome;
using vq::json::Value;

const Value AXE_RULES = {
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
    auto violations = session.axe(AXE_RULES);
    ASSERT_TRUE(violations) << violations.error().message();
    EXPECT_TRUE(violations->empty()) << "shortcuts: " << violations->dump(2);
    keep_screenshot(session, std::string("settings-shortcuts-") + look.name);

    ASSERT_TRUE(show_section(session, "engine", ".vq-model-row"));
    violations = session.axe(AXE_RULES);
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
    violations = session.axe(AXE_RULES);
    ASSERT_TRUE(violations) << violations.error().message();
    EXPECT_TRUE(violations->empty()) << "key dialog: " << violations->dump(2);
    keep_screenshot(session, std::string("settings-key-dialog-") + look.name);
  }
}

// Opens the key dialog of a cloud provider from the footnote's links ("API keys · OpenAI").
bool open_key_dialog(PageSession& s, const std::string& provider) {
  auto opened = s.client().execute(
      "const [name] = arguments;"
      "const b = [...document.querySelectorAll('button')].find((e) =>"
      "  (e.getAttribute('aria-label') || '') === 'API keys · ' + name);"
      "if (!b) return false; b.click(); return true;",
      Value::array({provider}));
  if (!opened || *opened != true) return false;
  return testing_support::eventually(
      [&] {
        auto r = s.client().execute(
            "return document.querySelector('[role=dialog] input[type=password]') !== null;");
        return r && *r == true;
      },
      std::chrono::seconds(5));
}

bool key_connected(PageSession& s, const std::string& provider) {
  auto a = s.invoke("cloud_key_status", Value{{"provider", provider}});
  return a.ok && a.value == true;
}

// Every file below `dir` that holds `text`.
std::vector<std::string> files_holding(const std::filesystem::path& dir, const std::string& text) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (testing_support::read_file(it->path()).find(text) != std::string::npos)
      out.push_back(it->path().string());
  }
  return out;
}

// A key typed into the OpenAI dialog and saved lives in the keyring, not in any file of the home: a later
// start of the program finds it connected; "Delete saved key" there removes it, and the dialog closes.
TEST(SettingsPagesE2E, AKeySavedInTheDialogLivesInTheKeyringAndItsDeleteRemovesIt) {
  const std::string key = "sk-e2e-keyring-7f3a";
  TempHome home;
  home.write_settings([](settings::UserSettings& s) { s.general.ui_language = "en"; });
  {
    PageSession session(home, {{"OPENAI_API_KEY", ""}});
    ASSERT_TRUE(session.ok()) << session.error();
    ASSERT_TRUE(session.open("main"));
    ASSERT_FALSE(key_connected(session, "openai"));
    ASSERT_TRUE(show_section(session, "engine", ".vq-model-row"));
    ASSERT_TRUE(open_key_dialog(session, "OpenAI"));
    // Typed as a person pastes: the field's own value setter, then its input event.
    auto typed = session.client().execute(
        "const [key] = arguments;"
        "const f = document.querySelector('[role=dialog] input[type=password]');"
        "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, key);"
        "f.dispatchEvent(new Event('input', {bubbles: true}));"
        "const save = [...document.querySelectorAll('[role=dialog] button[type=submit]')][0];"
        "if (!save || save.disabled) return false; save.click(); return true;",
        Value::array({key}));
    ASSERT_TRUE(typed && *typed == true);
    EXPECT_TRUE(testing_support::eventually([&] { return key_connected(session, "openai"); },
                                            std::chrono::seconds(10)));
    EXPECT_TRUE(testing_support::eventually(
        [&] {
          auto r = session.client().execute("return document.querySelector('[role=dialog]') === null;");
          return r && *r == true;
        },
        std::chrono::seconds(5)))
        << "the dialog closes after a save";
  }
  EXPECT_EQ(files_holding(home.path(), key), std::vector<std::string>{}) << "the key was written to a file";

  PageSession later(home, {{"OPENAI_API_KEY", ""}});
  ASSERT_TRUE(later.ok()) << later.error();
  ASSERT_TRUE(later.open("main"));
  EXPECT_TRUE(key_connected(later, "openai")) << "the saved key did not outlive the program";
  ASSERT_TRUE(show_section(later, "engine", ".vq-model-row"));
  ASSERT_TRUE(open_key_dialog(later, "OpenAI"));
  auto deleted = later.client().execute(
      "const b = [...document.querySelectorAll('[role=dialog] button')].find((e) => e.textContent === "
      "'Delete saved key');"
      "if (!b) return false; b.click(); return true;");
  ASSERT_TRUE(deleted && *deleted == true);
  EXPECT_TRUE(
      testing_support::eventually([&] { return !key_connected(later, "openai"); }, std::chrono::seconds(10)));
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto r = later.client().execute("return document.querySelector('[role=dialog]') === null;");
        return r && *r == true;
      },
      std::chrono::seconds(5)));
}

// A download from the Models page: the engine in effect, served slowly by the local host as a real archive
// (the tiny model packed with tar and bzip2), shows a part-filled bar while it arrives and ends installed.
TEST(SettingsPagesE2E, ADownloadShowsItsBarWhileTheArchiveArrivesAndEndsInstalled) {
  const char* models = std::getenv("VOXQUILL_TINY_STT_MODELS");
  ASSERT_NE(models, nullptr) << "VOXQUILL_TINY_STT_MODELS is not set";
  testing_support::TempDir staging;
  std::filesystem::copy(std::filesystem::path(models) / "nemotron", staging.path() / "sherpa-onnx-nemotron",
                        std::filesystem::copy_options::recursive);
  const auto archive = staging.path() / "archive.tar.bz2";
  ASSERT_EQ(std::system(("tar -cjf '" + archive.string() + "' -C '" + staging.path().string() +
                         "' sherpa-onnx-nemotron")
                            .c_str()),
            0);
  const std::string bytes = testing_support::read_file(archive);
  testing_support::TestHttpServer host;
  // About twenty pieces a fifth of a second apart: four seconds in which the bar can be seen.
  auto reply = testing_support::TestHttpServer::Reply::throttled(bytes, bytes.size() / 20 + 1,
                                                                 std::chrono::milliseconds(200));
  host.on("GET", "/asr-models/" + std::string(local_stt::model_source(local_stt::Engine::Nemotron).name),
          reply);

  TempHome home;
  home.write_settings([](settings::UserSettings& s) {
    s.general.ui_language = "en";
    s.provider.mode = settings::EngineMode::Offline;
    s.provider.offline_stt_engine = "nemotron";
  });
  PageSession session(home, {{"VOXQUILL_SERVER_BASE", host.url()}});
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  ASSERT_TRUE(show_section(session, "engine", ".vq-model-row"));
  // The row's button follows the engine's check, which may answer after the row shows.
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        auto clicked = session.client().execute(
            "const b = [...document.querySelectorAll('button')].find((e) =>"
            "  (e.getAttribute('aria-label') || '') === 'Download Nemotron 3.5');"
            "if (!b) return false; b.click(); return true;");
        return clicked && *clicked == true;
      },
      std::chrono::seconds(10)))
      << "no Download button for the engine in effect";
  int part = -1;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto r = session.client().execute(
            "const bar = document.querySelector('[role=progressbar]');"
            "return bar ? Number(bar.getAttribute('aria-valuenow')) : -1;");
        if (r && r->is_number()) part = r->get<int>();
        return part > 0 && part < 100;
      },
      std::chrono::seconds(10)))
      << "last bar value " << part;
  keep_screenshot(session, "settings-models-downloading");
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto a = session.invoke("stt_engine_status", Value{{"engine", "nemotron"}});
        return a.ok && a.value.is_object() &&
               (a.value["state"] == "ready" || a.value["state"] == "downloaded");
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(std::filesystem::exists(home.data() / "models" / "nemotron" / "tokens.txt"));
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto r = session.client().execute("return document.querySelector('[role=progressbar]') === null;");
        return r && *r == true;
      },
      std::chrono::seconds(10)))
      << "the bar stays after the download";
}

// Presses the keys in order and lets them go in reverse, as a person does a chord.
void chord(Display* x, const std::vector<KeySym>& keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), True, CurrentTime);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, *k), False, CurrentTime);
  XSync(x, False);
}

// Starts recording a cell by its value button and waits until the program's capture is open and holds the
// keyboard (before that, keys still reach the focused window and the gestures): the grab takes the focus
// from the page.
bool record_cell(PageSession& s, const std::string& aria_prefix) {
  // The keyboard grab that recording takes shows as the page's blur: the page has the focus back first (after
  // an earlier recording's grab it comes back on its own time, late on a loaded machine, and a page without
  // the focus sees no blur).
  (void)testing_support::eventually(
      [&] {
        auto r = s.client().execute("return document.hasFocus();");
        return r && *r == true;
      },
      std::chrono::seconds(10));
  auto clicked = s.client().execute(
      "window.__blurs = 0; window.addEventListener('blur', () => window.__blurs++);"
      "const [prefix] = arguments;"
      "const b = [...document.querySelectorAll('.shortcut-value')].find((e) =>"
      "  (e.getAttribute('aria-label') || '').startsWith(prefix));"
      "if (!b) return false; b.click(); return true;",
      Value::array({aria_prefix}));
  if (!clicked || *clicked != true) return false;
  return testing_support::eventually(
      [&] {
        auto r = s.client().execute(
            "return document.querySelector('.shortcut-value[data-recording=armed]') !== null &&"
            " window.__blurs > 0;");
        return r && *r == true;
      },
      std::chrono::seconds(10));
}

// What the sheet says: its note and the recording cell's state, for a failure's message.
std::string sheet_state(PageSession& s) {
  auto r = s.client().execute(
      "const n = document.querySelector('.shortcut-note');"
      "const b = document.querySelector('.shortcut-value[data-recording]');"
      "return {blurs: window.__blurs, note: n ? n.textContent : null, recording: b ? b.dataset.recording : "
      "null,"
      " values: [...document.querySelectorAll('.shortcut-value')].map((e) => "
      "e.getAttribute('aria-label'))};");
  return r ? r->dump() : r.error().message();
}

// Whether the sheet shows `value` on a cell and nothing records or saves any more.
bool sheet_settled(PageSession& s, const std::string& value) {
  return testing_support::eventually(
      [&] {
        auto r = s.client().execute(
            "const [value] = arguments; const cells = [...document.querySelectorAll('.shortcut-value')];"
            "return !cells.some((e) => e.dataset.recording || e.disabled) &&"
            " cells.some((e) => e.textContent === value);",
            Value::array({value}));
        return r && *r == true;
      },
      std::chrono::seconds(10));
}

Value stored_shortcuts(const TempHome& home) {
  auto v = vq::json::parse(home.settings_text());
  return v ? (*v)["shortcuts"] : Value();
}

TEST(SettingsPagesE2E, AChordFromTheKeyboardRecordsHandsFreeAndAConflictSavesNothing) {
  TempHome home;
  home.write_settings([](settings::UserSettings& s) { s.general.ui_language = "en"; });
  PageSession session(home);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  ASSERT_TRUE(show_section(session, "command", ".shortcut-sheet"));
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);

  ASSERT_TRUE(record_cell(session, "Record Hands-free Keyboard binding")) << sheet_state(session);
  chord(x, {XK_Control_L, XK_Shift_L, XK_h});
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        return stored_shortcuts(home)["toggle"]["keys"] == Value::array({"Control", "Shift", "H"});
      },
      std::chrono::seconds(10)))
      << home.settings_text();
  ASSERT_TRUE(sheet_settled(session, "Ctrl+Shift+H"))
      << "the page shows the new binding once its save settled";

  // Fn (the right Control here) and Space for Send, while Hands-free is back on them.
  ASSERT_TRUE(record_cell(session, "Record Hands-free Keyboard binding")) << sheet_state(session);
  chord(x, {XK_Control_R, XK_space});
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        return stored_shortcuts(home)["toggle"]["keys"] == Value::array({"Fn", "Space"});
      },
      std::chrono::seconds(10)))
      << home.settings_text();
  ASSERT_TRUE(sheet_settled(session, "Right Ctrl+Space")) << sheet_state(session);
  const std::string before = home.settings_text();
  ASSERT_TRUE(record_cell(session, "Record Send Keyboard binding")) << sheet_state(session);
  chord(x, {XK_Control_R, XK_space});
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto r = session.client().execute(
            "const a = document.querySelector('.shortcut-note[role=alert]'); return a ? a.textContent : "
            "null;");
        return r && *r == "Already used for “Hands-free”; choose another binding.";
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(home.settings_text(), before) << "the refused binding reached the file";
  keep_screenshot(session, "settings-shortcuts-conflict");
  auto still =
      session.client().execute("return document.querySelector('.shortcut-value[data-recording]') !== null;");
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, true) << "the cell keeps recording after a refused combination";
  XCloseDisplay(x);
}

}  // namespace

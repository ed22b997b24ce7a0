// The translation window's view through the real voxquill program on a real desktop: a private X server
// with a compositor and a private PulseAudio server (the wrapper starts both), this test's XTest connection
// tapping Left Control (the translate key), paplay playing the tiny tone model's "hi" into `speakers` (the
// session interprets, so it listens to system audio), and the local HTTP server playing the chat API (each
// translation a numbered Chinese sentence, the summary a fixed title). The program runs under WebDriver: the
// test clicks the view's own controls and reads its page, the settings file, the debug log and the X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>

#include "base/runtime/clock.hpp"
#include "chat_api.hpp"
#include "mpris_player.hpp"  // eventually
#include "page_session.hpp"
#include "persist/settings/user_settings.hpp"
#include "png_file.hpp"
#include "screenshot_compare.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"
#include "x_capture.hpp"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "x_key_tapper.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PageSession;
using testing_support::TempDir;
using testing_support::TestHttpServer;
using vq::json::Value;

constexpr const char* TITLE = "Three greetings";

// The chat API: translations numbered in order (or, not `numbered`, all the same sentence), the summary a
// fixed record, anything else echoed.
TestHttpServer::MakeReply chat_api(std::atomic<int>& translations, bool numbered = true) {
  return [&translations, numbered](const testing_support::RecordedRequest& r) {
    const auto request = testing_support::read_chat_request(r);
    std::string text;
    if (request.system_has("headline"))
      text = std::string("{\"title\": \"") + TITLE + "\", \"summary\": \"Someone says hi.\", \"tags\": []}";
    else if (request.system_has("ranslat"))
      text =
          numbered ? "这是第" + std::to_string(++translations) + "句翻译。" : std::string("这是一句翻译。");
    else if (request.last)
      text = *request.last;
    return testing_support::chat_reply(text, request.stream);
  };
}

class TranslateViewE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside the X session wrapper";
    keys_.emplace(XK_Control_L);
    ASSERT_TRUE(keys_->ok());
  }
  void TearDown() override { page_.reset(); }

  void tap() { keys_->tap(); }
  std::string debug_log() const { return testing_support::read_file(home_.data() / "translate-debug.log"); }
  bool logged(const std::string& tag) const { return debug_log().find(tag) != std::string::npos; }

  // The tone model, zh-en, the chat API on the local server; `key` empty for a home without an API key;
  // `appearance` the theme of settings.json.
  void start(const std::string& key, const std::string& appearance = "system") {
    ASSERT_TRUE(home_.set_up_live_session(
        testing_support::tiny_stt_models(),
        [&appearance](settings::UserSettings& s) { s.general.appearance = appearance; }));
    server_.on_each("POST", "/v1/chat/completions", chat_api(translations_, numbered_));
    std::map<std::string, std::string> env{{"VOXQUILL_SERVER_BASE", server_.url()}};
    if (!key.empty()) env["OPENAI_API_KEY"] = key;
    page_ = std::make_unique<PageSession>(home_, env);
    ASSERT_TRUE(page_->ok()) << page_->error();
    ASSERT_TRUE(page_->open("main"));
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          const auto a = page_->invoke("stt_engine_status", Value{{"engine", "zipformer"}});
          return a.ok && a.value.is_object() && a.value["state"] == "ready";
        },
        30s));
    ASSERT_TRUE(testing_support::eventually([&] { return logged("TAP created"); }, 15s)) << debug_log();
  }

  // A script's value in the current page.
  Value eval(const std::string& script) {
    auto v = page_->client().execute(script);
    return v ? *v : Value(v.error().message());
  }
  // Whether `script` comes to return true in the current page within `limit`.
  bool comes_true(const std::string& script, std::chrono::milliseconds limit = 15s) {
    return testing_support::eventually([&] { return eval(script) == true; }, limit);
  }
  bool click(const std::string& css) {
    auto el = page_->client().find_css(css);
    return el && page_->client().click(*el);
  }
  // The current window's screenshot into $VOXQUILL_SHOTS_DIR when it is set, to look at.
  void shoot(const std::string& name) {
    const char* dir = std::getenv("VOXQUILL_SHOTS_DIR");
    if (!dir) return;
    if (auto shot = page_->screenshot())
      testing_support::write_png_rgba(fs::path(dir) / ("translate_view_" + name + ".png"), *shot);
  }
  // What the X server shows of `area`, into $VOXQUILL_SHOTS_DIR as `shoot` does.
  static void shoot_screen(const std::string& name, platform::Rect area) {
    const char* dir = std::getenv("VOXQUILL_SHOTS_DIR");
    if (!dir) return;
    if (auto shot = testing_support::capture_screen(area))
      testing_support::write_png_rgba(fs::path(dir) / ("translate_view_screen_" + name + ".png"), *shot);
  }
  static bool viewable(platform::Rect frame) {
    const auto all = testing_support::viewable_frames("");
    return std::find(all.begin(), all.end(), frame) != all.end();
  }
  static std::string frames() {
    std::string out;
    for (const auto& r : testing_support::viewable_frames(""))
      out += std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
             std::to_string(r.height) + "; ";
    return out;
  }
  // axe-core's WCAG A and AA violations in the current page, as text ("" when clean); axe's best practices
  // (a level-one heading) are for documents, not for a floating window.
  std::string axe_violations() {
    auto v = page_->axe(
        {{"runOnly",
          {{"type", "tag"}, {"values", {"wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"}}}}});
    if (!v) return "axe failed: " + v.error().message();
    return v->empty() ? std::string() : v->dump();
  }
  Value settings_json() const {
    auto v = vq::json::parse(home_.settings_text());
    return v ? *v : Value();
  }
  // "hi" `n` times: 0.5 s at 300 Hz, 0.5 s at 3000 Hz, then 3 s of silence.
  void play_hi(int n) {
    const fs::path bursts = work_.path() / "bursts.wav";
    std::string synth;
    for (int i = 0; i < n; ++i)
      synth += std::string(i ? " :" : "") +
               " synth 0.5 sine 300 vol 0.27 : synth 0.5 sine 3000 vol 0.27 : synth 3 sine 300 vol 0";
    ASSERT_TRUE(testing_support::shell_ok("sox -D -n -r 48000 -c 1 -b 16 '" + bursts.string() + "'" + synth,
                                          std::chrono::seconds(60)));
    ASSERT_TRUE(testing_support::shell_ok("paplay --device=speakers '" + bursts.string() + "'",
                                          std::chrono::seconds(60)));
  }

  testing_support::TempHome home_;
  TempDir work_;
  TestHttpServer server_;
  std::atomic<int> translations_{0};
  bool numbered_ = true;  // the chat API's translations numbered in order
  std::unique_ptr<PageSession> page_;
  std::optional<testing_support::XKeyTapper> keys_;  // Left Control, the translate key
};

constexpr const char* FINAL_ROWS =
    "return Array.from(document.querySelectorAll('.seg-row.seg-final .seg-tr'))"
    ".map((e) => e.textContent);";

// The whole of a session in the window: rows in the chat layout, the caption layout from the menu (and
// stored), a pause and its resume, then Stop, the summary card, and "View details" opening History on the
// stored session while the window hides.
TEST_F(TranslateViewE2E, ASessionPlaysOutInBothLayoutsAndEndsInHistory) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  start("sk-test-openai");
  tap();
  ASSERT_TRUE(page_->open("translate")) << debug_log();
  ASSERT_TRUE(comes_true("return document.querySelector('.tx-root.tx-mode-chat') !== null;")) << debug_log();

  // Chat: the server's translations as final rows (the tone model may hear both bursts as one).
  play_hi(2);
  ASSERT_TRUE(comes_true("return document.querySelectorAll('.seg-row.seg-final').length >= 1;", 20s))
      << eval("return document.body.innerHTML;").dump() << debug_log();
  const Value chat_rows = eval(FINAL_ROWS);
  ASSERT_TRUE(chat_rows.is_array()) << chat_rows.dump();
  for (const auto& row : chat_rows)
    EXPECT_TRUE(std::regex_match(row.get<std::string>(), std::regex("这是第[0-9]+句翻译。")))
        << chat_rows.dump();
  shoot("chat");
  EXPECT_EQ(axe_violations(), "") << "chat layout";

  // Caption from the layout menu: the same rows in the caption layout, and the choice stored.
  ASSERT_TRUE(click("button[aria-label='More']"));
  ASSERT_TRUE(comes_true("return document.querySelector('[role=menu]') !== null;"));
  EXPECT_EQ(eval("return document.querySelector('.tx-menu-cell .tx-item').textContent;"),
            "Switch to caption mode");
  ASSERT_TRUE(click(".tx-menu-cell .tx-item"));
  ASSERT_TRUE(comes_true("return document.querySelector('.tx-root.tx-mode-caption') !== null;"));
  EXPECT_TRUE(
      testing_support::eventually([&] { return settings_json()["translate"]["viewMode"] == "caption"; }, 5s))
      << home_.settings_text();
  EXPECT_EQ(eval("return Array.from(document.querySelectorAll('.tx-cap-tr')).map((e) => e.textContent);"),
            chat_rows);
  shoot("caption");
  EXPECT_EQ(axe_violations(), "") << "caption layout";

  // Pause, then resume: the chip, the banner and the pause control follow the program's state.
  struct Step {
    const char* control;
    const char* chip;
    bool banner;
    const char* logged_paused;
  };
  const Step steps[] = {
      {"button[aria-label='Pause translating']", "Paused", true, "true"},
      {"button[aria-label='Resume translating']", "Transcribing", false, "false"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.control);
    ASSERT_TRUE(click(step.control));
    EXPECT_TRUE(comes_true(std::string("return document.querySelector('.tx-chip').textContent === '") +
                           step.chip + "';"))
        << eval("return document.querySelector('.tx-head').textContent;").dump();
    EXPECT_EQ(eval("return document.querySelector('.tx-banner') !== null;"), step.banner);
    const auto paused = page_->invoke("get_translate_paused");
    EXPECT_EQ(paused.value["paused"], std::string(step.logged_paused) == "true") << paused.value.dump();
    if (step.banner) shoot("paused");
  }

  // Stop: the summary card with the server's title, then "View details".
  ASSERT_TRUE(click(".tx-stop"));
  ASSERT_TRUE(comes_true("return document.querySelector('.wrapup-card') !== null;"));
  EXPECT_TRUE(comes_true(std::string("return document.querySelector('.wrapup-title').textContent === '") +
                         TITLE + "';"))
      << eval("return document.querySelector('.wrapup-card').textContent;").dump() << debug_log();
  shoot("card");
  EXPECT_EQ(axe_violations(), "") << "summary card";
  const fs::path sessions = home_.data() / "translate_sessions";
  ASSERT_TRUE(
      testing_support::eventually([&] { return fs::exists(sessions) && !fs::is_empty(sessions); }, 15s));
  const std::string id = fs::directory_iterator(sessions)->path().stem().string();
  ASSERT_TRUE(click(".wrapup-primary"));

  // The window hides; the main window shows History on that session, its rows and title.
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        const auto all = testing_support::viewable_frames("");
        return std::none_of(all.begin(), all.end(),
                            [](const platform::Rect& r) { return r.width == 440 && r.height == 200; });
      },
      10s));
  ASSERT_TRUE(page_->open("main"));
  EXPECT_TRUE(comes_true(std::string("const d = document.querySelector('.vq-detail');"
                                     "return d !== null && d.textContent.includes('") +
                         TITLE + "') && d.textContent.includes('" + chat_rows[0].get<std::string>() + "');"))
      << eval("return document.body.textContent;").dump();
  const auto listed = page_->invoke("get_translate_session", Value{{"id", id}});
  EXPECT_TRUE(listed.ok) << listed.value.dump();
  shoot("history");
}

// Without an API key the start is refused: its error shows once, both in a window that was open when it came
// and in a window opened after it.
TEST_F(TranslateViewE2E, StartErrorWithoutAKeyShowsOnceAlsoInAWindowOpenedAfterIt) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  start("");
  tap();
  ASSERT_TRUE(page_->open("translate")) << debug_log();
  const std::string alerts =
      "return Array.from(document.querySelectorAll('[role=alert]')).map((e) => e.textContent);";
  ASSERT_TRUE(comes_true("return document.querySelectorAll('[role=alert]').length > 0;")) << debug_log();
  const Value first = eval(alerts);
  ASSERT_EQ(first.size(), 1u) << first.dump();
  EXPECT_FALSE(first[0].get<std::string>().empty());
  EXPECT_EQ(axe_violations(), "") << "start error";
  shoot_screen("start_error", platform::Rect{680, 360, 560, 400});
  // A fresh page of the window (a window opened after the error came): the same error, once.
  ASSERT_TRUE(page_->client().execute("location.reload(); return true;"));
  ASSERT_TRUE(page_->open("translate"));
  ASSERT_TRUE(comes_true("return document.querySelectorAll('[role=alert]').length > 0;"));
  // A second copy would come with the page's own events, within a moment.
  EXPECT_FALSE(testing_support::eventually([&] { return eval(alerts).size() > 1; }, 500ms));
  EXPECT_EQ(eval(alerts), first);
}

// Close on the summary card: the closing animation, the window hidden only after it; the next start shows
// the window again where it was, in its session layout.
TEST_F(TranslateViewE2E, CloseHidesTheCardAfterItsAnimationAndTheNextStartShowsTheWindowWhereItWas) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  start("sk-test-openai");
  tap();
  ASSERT_TRUE(page_->open("translate")) << debug_log();
  const platform::Rect window{680, 360, 560, 400};
  ASSERT_TRUE(testing_support::eventually([&] { return viewable(window); }, 10s)) << frames();
  play_hi(2);
  ASSERT_TRUE(comes_true("return document.querySelectorAll('.seg-row.seg-final').length >= 1;", 20s))
      << debug_log();
  ASSERT_TRUE(click(".tx-stop"));
  ASSERT_TRUE(comes_true("return document.querySelector('.wrapup-card') !== null;"));
  const platform::Rect card{740, 360, 440, 200};
  ASSERT_TRUE(testing_support::eventually([&] { return viewable(card); }, 10s)) << frames();

  const auto clicked = runtime::real_clock().now();
  ASSERT_TRUE(click(".wrapup-close"));
  EXPECT_EQ(eval("return document.querySelector('.wrapup-card.wrapup-closing') !== null;"), true);
  ASSERT_TRUE(testing_support::eventually([&] { return !viewable(card); }, 10s)) << frames();
  // The page asks for the close 240 ms after the animation starts, which is after the click.
  EXPECT_GE(runtime::real_clock().now() - clicked, 240ms);

  // The next start: the same place and size, the session's layout again.
  tap();
  EXPECT_TRUE(testing_support::eventually([&] { return viewable(window); }, 10s))
      << frames() << debug_log() << home_.settings_text();
  ASSERT_TRUE(page_->open("translate"));
  EXPECT_TRUE(
      comes_true("return document.querySelector('.tx-root.tx-mode-chat .tx-head') !== null && "
                 "document.querySelector('.wrapup-card') === null;"));
  // The page fills the window again, not the card's size.
  EXPECT_TRUE(comes_true("return window.innerWidth === 560 && window.innerHeight === 400;", 5s))
      << eval("return [window.innerWidth, window.innerHeight];").dump();
  // Two frames of the page's, so that the compositor has the filled window for the capture.
  (void)page_->client().execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  shoot_screen("reopened", window);
}

// The sound server dies and comes back during interpretation: the system-audio tap ended with it and
// nothing restarts it, so the window shows the recording failure instead of listening to nothing, and the
// rows it heard stay on screen and in the session's file.
TEST_F(TranslateViewE2E, ASoundServerRestartShowsTheRecordingFailureAndKeepsTheRows) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  start("sk-test-openai");
  tap();
  ASSERT_TRUE(page_->open("translate")) << debug_log();
  play_hi(2);
  ASSERT_TRUE(comes_true("return document.querySelectorAll('.seg-row.seg-final').length >= 1;", 20s))
      << debug_log();
  const Value rows = eval(FINAL_ROWS);
  ASSERT_EQ(testing_support::kill_pulse_server(), "");
  ASSERT_EQ(testing_support::start_pulse_server_again("pulse-restarted.log"), "");
  const std::string alerts =
      "return Array.from(document.querySelectorAll('[role=alert]')).map((e) => e.textContent);";
  ASSERT_TRUE(comes_true("return document.querySelectorAll('[role=alert]').length > 0;", 20s))
      << eval("return document.body.textContent;").dump() << debug_log();
  const Value shown = eval(alerts);
  ASSERT_EQ(shown.size(), 1u) << shown.dump();
  EXPECT_EQ(shown[0], "Recording failed. Try again.") << shown.dump();
  EXPECT_EQ(eval(FINAL_ROWS), rows);
  EXPECT_EQ(eval("return document.body.textContent.includes('Listening for speech');"), false);
  EXPECT_TRUE(logged("systap stopped: the sound server connection ended")) << debug_log();
  shoot("capture_ended");
  EXPECT_EQ(axe_violations(), "") << "capture ended";
  const fs::path sessions = home_.data() / "translate_sessions";
  ASSERT_TRUE(
      testing_support::eventually([&] { return fs::exists(sessions) && !fs::is_empty(sessions); }, 15s));
  const auto stored = vq::json::parse(testing_support::read_file(fs::directory_iterator(sessions)->path()));
  ASSERT_TRUE(stored);
  EXPECT_GE((*stored)["segments"].size(), 1u);
  EXPECT_FALSE((*stored)["endedAt"].is_null());
}

// A session whose file cannot be written (something else holds the sessions folder's name) is not saved:
// Stop shows no "Saved to Transcripts" card; the window closes as for a session that stored nothing.
TEST_F(TranslateViewE2E, AStopWhoseSaveFailedShowsNoSavedCard) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  testing_support::write_file(home_.data() / "translate_sessions", "in the way");
  start("sk-test-openai");
  tap();
  ASSERT_TRUE(page_->open("translate")) << debug_log();
  const platform::Rect window{680, 360, 560, 400};
  ASSERT_TRUE(testing_support::eventually([&] { return viewable(window); }, 10s)) << frames();
  play_hi(2);
  ASSERT_TRUE(comes_true("return document.querySelectorAll('.seg-row.seg-final').length >= 1;", 20s))
      << debug_log();
  // The window's Stop button, pressed as a user presses it. Its call's answer is not awaited: the Stop closes
  // the window, and the page that would take the answer goes with it (the button does not await it either).
  // WebDriver may answer the click itself with an error once the window has gone: what counts is below.
  const auto stop_button = page_->client().find_css(".tx-stop");
  ASSERT_TRUE(stop_button) << debug_log();
  (void)page_->client().click(*stop_button);
  // The window closes (no card shrinks it): its page is gone, or at least shows no saved card.
  ASSERT_TRUE(testing_support::eventually([&] { return !viewable(window); }, 10s)) << frames();
  EXPECT_NE(eval("return document.querySelector('.wrapup-card') !== null || "
                 "document.body.textContent.includes('Saved to Transcripts');"),
            true);
  EXPECT_FALSE(viewable(platform::Rect{740, 360, 440, 200})) << frames();
  shoot_screen("save_failed_closed", platform::Rect{680, 360, 560, 400});
  EXPECT_TRUE(fs::is_regular_file(home_.data() / "translate_sessions"));
  EXPECT_EQ(testing_support::read_file(home_.data() / "translate_sessions"), "in the way");
}

// A drag by the header (a primary press on no control) moves the window; the move is stored for the
// current layout and the other layout's place is left alone.
TEST_F(TranslateViewE2E, ADragByTheHeaderMovesTheWindowAndStoresTheMoveForTheLayout) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  start("sk-test-openai");
  tap();
  ASSERT_TRUE(page_->open("translate")) << debug_log();
  ASSERT_TRUE(testing_support::eventually([&] { return viewable({680, 360, 560, 400}); }, 10s)) << frames();
  ASSERT_TRUE(comes_true("return document.querySelector('.tx-head') !== null;"));
  const Value caption_before = settings_json()["translate"]["captionGeometry"];
  // Pressed on the header's empty middle and moved at once, before the page's request for the drag can have
  // arrived; the window follows and keeps the pointer's offset from the press.
  const int x0 = 680 + 280;
  const int y0 = 360 + 25;
  Display* xt = keys_->display();
  XTestFakeMotionEvent(xt, -1, x0, y0, CurrentTime);
  XSync(xt, False);
  ASSERT_TRUE(comes_true("return document.querySelector('.tx-head:hover') !== null;"));  // the page knows it
  XTestFakeButtonEvent(xt, 1, True, CurrentTime);
  const auto move_to = [&](int dx, int dy) {
    XTestFakeMotionEvent(xt, -1, x0 + dx, y0 + dy, CurrentTime);
    XSync(xt, False);
  };
  // A little way at once, then back and forth there until the window follows (a busy machine may take a
  // while to start the move), then on to (+100, +50) in ten steps.
  int wiggles = 0;
  move_to(4, 2);
  const auto following = [&] {
    for (const auto& r : testing_support::viewable_frames(""))
      if (r.width == 560 && r.height == 400 && r.x > 680) return true;
    return false;
  };
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        ++wiggles;
        move_to(wiggles % 2 ? 6 : 4, wiggles % 2 ? 3 : 2);
        return following();
      },
      10s))
      << frames();
  for (int i = 1; i <= 10; ++i) move_to(10 * i, 5 * i);
  XTestFakeButtonEvent(xt, 1, False, CurrentTime);
  XSync(xt, False);
  const platform::Rect moved{780, 410, 560, 400};
  EXPECT_TRUE(testing_support::eventually([&] { return viewable(moved); }, 10s)) << frames();
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        const Value chat = settings_json()["translate"]["chatGeometry"];
        return chat["x"] == moved.x && chat["y"] == moved.y;
      },
      5s))
      << home_.settings_text();
  EXPECT_EQ(settings_json()["translate"]["captionGeometry"], caption_before) << home_.settings_text();
  shoot_screen("dragged", platform::Rect{0, 0, 1280, 800});
}

// Both layouts in both themes against their committed PNGs (WebDriver shots of the window's page): "hi" twice
// in a session of each theme, the chat layout, then the caption layout from the menu. The chat API gives
// every translation the same sentence. Masked, as they differ from run to run: the header's clock, the rows'
// times, the recognized source (the tone model may hear "hi" a letter apart) and the live row (its shimmer
// moves).
class TranslateViewShots : public TranslateViewE2E, public ::testing::WithParamInterface<const char*> {};

TEST_P(TranslateViewShots, BothLayoutsMatchTheirScreenshots) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  numbered_ = false;
  start("sk-test-openai", GetParam());
  tap();
  ASSERT_TRUE(page_->open("translate")) << debug_log();
  ASSERT_TRUE(comes_true("return document.querySelector('.tx-root.tx-mode-chat') !== null;")) << debug_log();
  play_hi(2);
  // A final row with the server's translation (the last segment stays live until more speech comes).
  ASSERT_TRUE(
      comes_true("const f = document.querySelector('.seg-row.seg-final .seg-tr');"
                 "return f !== null && f.textContent === '这是一句翻译。';",
                 20s))
      << eval("return document.body.innerHTML;").dump() << debug_log();
  // The page's boxes of what differs from run to run.
  const auto masks = [&](const std::string& selectors) {
    std::vector<platform::Rect> out;
    auto v = page_->client().execute(
        "return Array.from(document.querySelectorAll(arguments[0])).map((e) => {"
        "  const r = e.getBoundingClientRect();"
        "  return [Math.floor(r.left) - 2, Math.floor(r.top) - 2, Math.ceil(r.width) + 4, "
        "Math.ceil(r.height) + 4];"
        "});",
        Value::array({selectors}));
    if (v && v->is_array())
      for (const auto& r : *v)
        out.push_back(platform::Rect{r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()});
    return out;
  };
  const auto shot = [&] { return page_->screenshot(); };
  const std::string theme = GetParam();

  testing_support::ScreenshotTolerance chat;
  chat.masks = masks(".tx-clock, .seg-time, .seg-source, .seg-row:not(.seg-final)");
  EXPECT_TRUE(testing_support::comes_to_match_screenshot(shot, "translate-chat-" + theme, 5s, chat));

  ASSERT_TRUE(click("button[aria-label='More']"));
  ASSERT_TRUE(comes_true("return document.querySelector('[role=menu]') !== null;"));
  ASSERT_TRUE(click(".tx-menu-cell .tx-item"));
  ASSERT_TRUE(
      comes_true("return document.querySelector('.tx-root.tx-mode-caption') !== null && "
                 "document.querySelector('[role=menu]') === null;"));
  testing_support::ScreenshotTolerance caption;
  caption.masks = masks(".tx-clock, .tx-cap-src, .tx-cap-new");
  EXPECT_TRUE(testing_support::comes_to_match_screenshot(shot, "translate-caption-" + theme, 5s, caption));
}

INSTANTIATE_TEST_SUITE_P(Themes, TranslateViewShots, ::testing::Values("light", "dark"));

}  // namespace

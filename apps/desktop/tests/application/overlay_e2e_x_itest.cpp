// The overlay pill of a real dictation: the real program driven by WebDriver on a private X server with a
// window manager and a compositor, its own keyring and sound server; the GTK text fixture holds the focus,
// this test's XTest connection holds Right Control while the tone the tiny on-device model reads as "hi"
// plays into the microphone, and the local HTTP server plays the chat API of the polish. The pill comes up at
// the bottom centre with the page's level bars and live text, its box is the window's input shape, it shows
// the ring while the polish waits and leaves once the text landed; a failed pill's Close reaches the back
// end while a click beside the pill reaches the fixture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "mpris_player.hpp"  // eventually
#include "program_e2e.hpp"
#include "screenshot_compare.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "x_windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Rect;
using testing_support::TestHttpServer;
using vq::json::Value;

const Rect SCREEN{0, 0, 1280, 800};
// The overlay window: 640 × 200 at the bottom centre of the screen.
const Rect OVERLAY{320, 600, 640, 200};
constexpr const char* FIXTURE_TITLE = "VoxQuill text fixture";

// What the overlay page heard, installed into it: each status and each live text, and the pill's box and
// the ring while they show.
constexpr const char* LISTEN =
    "const done = arguments[arguments.length - 1];"
    "window.__e2e = {status: [], partial: [], errors: []};"
    "const b = window.__voxquill;"
    "Promise.all(["
    "  b.listen('voxquill://status', (p) => window.__e2e.status.push(p)),"
    "  b.listen('voxquill://transcript-partial', (p) => window.__e2e.partial.push(p)),"
    "  b.listen('voxquill://overlay-error', (p) => window.__e2e.errors.push(p)),"
    "]).then(() => done(true), (e) => done(String(e)));";
constexpr const char* SEEN =
    "const pill = document.querySelector('.mi-root > div[class*=\"mi-\"]:not(.mi-sr):not(.mi-strip)');"
    "const r = pill ? pill.getBoundingClientRect() : null;"
    "return {status: window.__e2e.status, partial: window.__e2e.partial, errors: window.__e2e.errors,"
    " pill: r ? {x: r.left, y: r.top, w: r.width, h: r.height} : null,"
    " animating: document.getAnimations().some((a) => a.playState === 'running'),"
    " ring: !!document.querySelector('.mi-ring'), bars: document.querySelectorAll('.mi-bar').length,"
    " barHeights: Array.from(document.querySelectorAll('.mi-bar')).map((e) => "
    "e.getBoundingClientRect().height),"
    " esc: (() => { const e = document.querySelector('button.mi-esc'); if (!e) return null;"
    "   const q = e.getBoundingClientRect(); return {x: q.left + q.width / 2, y: q.top + q.height / 2}; "
    "})()};";

int close_display(Display* d) { return XCloseDisplay(d); }

// A press at (x, y) on a connection of its own, whatever window takes it.
void press_at(int x, int y) {
  std::unique_ptr<Display, decltype(&close_display)> d(XOpenDisplay(nullptr), close_display);
  ASSERT_TRUE(d);
  XTestFakeMotionEvent(d.get(), -1, x, y, 0);
  XSync(d.get(), False);
  XTestFakeButtonEvent(d.get(), 1, True, 0);
  XTestFakeButtonEvent(d.get(), 1, False, 0);
  XSync(d.get(), False);
}

// The window that takes a click at (x, y): the deepest mapped window there whose input shape holds the
// point, as the server routes a press.
Window window_at(int x, int y) {
  std::unique_ptr<Display, decltype(&close_display)> d(XOpenDisplay(nullptr), close_display);
  Window w = DefaultRootWindow(d.get()), child = 0;
  int cx = 0, cy = 0;
  while (XTranslateCoordinates(d.get(), DefaultRootWindow(d.get()), w, x, y, &cx, &cy, &child) && child)
    w = child;
  return w;
}

// The top-level window (the window manager's frame) of the client titled `title`.
Window top_level_titled(const std::string& title) {
  std::unique_ptr<Display, decltype(&close_display)> d(XOpenDisplay(nullptr), close_display);
  const Window found = testing_support::find_titled(d.get(), DefaultRootWindow(d.get()), title);
  return found ? testing_support::top_level(d.get(), found) : 0;
}

// Whether `inner` is `outer` or inside it.
bool within(Window inner, Window outer) {
  std::unique_ptr<Display, decltype(&close_display)> d(XOpenDisplay(nullptr), close_display);
  return testing_support::within(d.get(), inner, outer);
}

// The overlay's frame among the viewable windows of the product's title (the main window shares it).
std::optional<Rect> overlay_frame() {
  for (const Rect& f : testing_support::viewable_frames("Voxquill"))
    if (f.width == OVERLAY.width && f.height == OVERLAY.height) return f;
  return std::nullopt;
}

class OverlayE2E : public testing_support::ProgramE2E {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
    ProgramE2E::SetUp();
    if (HasFatalFailure()) return;
    // The pill's answer from the chat API waits for the test.
    for (const char* path : {"/v1/chat/completions", "/openai/v1/chat/completions"}) {
      server_.on("POST", path,
                 TestHttpServer::Reply::events(
                     {{"data: {\"choices\":[{\"delta\":{\"content\":\"Hi.\"}}]}\n\n", polish_gate_},
                      {"data: [DONE]\n\n", nullptr}}));
    }
  }
  void TearDown() override {
    polish_gate_->open();
    ProgramE2E::TearDown();
  }

  // Starts the program on the tone model with polish, its pages loaded, the engine loaded and the overlay
  // page listening; then hands the focus to the fixture's entry.
  void start(const std::string& appearance = "light") {
    fs::create_directories(home_.data() / "models");
    fs::copy(testing_support::tiny_stt_models() / "tones" / "zipformer",
             home_.data() / "models" / "zipformer", fs::copy_options::recursive);
    home_.write_settings([&](settings::UserSettings& s) {
      s.general.appearance = appearance;
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = settings::SttProvider::Zipformer;
      s.provider.custom_llm = "openai:gpt-4o-mini";
      s.output.rewrite_level = settings::RewriteLevel::Polish;
    });
    std::map<std::string, std::string> env = {{"VOXQUILL_SERVER_BASE", server_.url()},
                                              {"OPENAI_API_KEY", "sk-test-overlay"}};
    launch(env);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_->engine_ready("zipformer", 60s))
        << session_->invoke("stt_engine_status", Value{{"engine", "zipformer"}}).value.dump();
    listen_on("overlay", LISTEN);
  }

  Value seen() { return page_value(SEEN); }
  size_t times_seen(const std::string& status) {
    const Value s = seen();
    size_t n = 0;
    if (s.is_object())
      for (const auto& v : s["status"]) n += v == status ? 1 : 0;
    return n;
  }
  bool status_seen(const std::string& status) { return times_seen(status) > 0; }

  std::shared_ptr<testing_support::Gate> polish_gate_ = std::make_shared<testing_support::Gate>();
};

TEST_F(OverlayE2E, ADictationShowsThePillAtTheBottomCentreUntilItsTextLanded) {
  const fs::path wav = tone();
  start();
  ASSERT_FALSE(HasFatalFailure());

  ASSERT_TRUE(hold_until([&] { return status_seen("listening"); })) << seen().dump() << frames_seen();
  ASSERT_TRUE(play_into_mic(wav));

  // While the hold lasts: the pill at the bottom centre with its bars, its box the window's input shape.
  std::optional<Rect> frame;
  EXPECT_TRUE(testing_support::eventually([&] { return (frame = overlay_frame()).has_value(); }, 10s));
  EXPECT_EQ(frame, std::optional(OVERLAY)) << frames_seen();
  Value s = seen();
  // Painted: the pill's middle is no longer the screen beneath (the page's ground is transparent).
  std::optional<platform::RgbaImage> shot;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        shot = testing_support::capture_screen(SCREEN);
        s = seen();
        if (!shot || !s["pill"].is_object()) return false;
        const int mx = OVERLAY.x + static_cast<int>(s["pill"]["x"].get<double>() + 24);
        const int my =
            OVERLAY.y + static_cast<int>(s["pill"]["y"].get<double>() + s["pill"]["h"].get<double>() / 2);
        return testing_support::rgb_at(*shot, mx, my) !=
               testing_support::rgb_at(*shot, OVERLAY.x + 4, OVERLAY.y + 4);
      },
      5s));
  save("pill-listening", shot);
  ASSERT_TRUE(s["pill"].is_object()) << s.dump();
  EXPECT_GT(s["bars"].get<int>(), 0) << s.dump();
  const auto shape = testing_support::window_input_shape("Voxquill", OVERLAY.width, OVERLAY.height);
  ASSERT_TRUE(shape);
  Rect box{0, 0, 0, 0};
  for (const Rect& r : *shape) {
    if (box.width == 0) box = r;
    const int right = std::max(box.x + box.width, r.x + r.width),
              bottom = std::max(box.y + box.height, r.y + r.height);
    box.x = std::min(box.x, r.x);
    box.y = std::min(box.y, r.y);
    box.width = right - box.x;
    box.height = bottom - box.y;
  }
  EXPECT_NEAR(box.x, s["pill"]["x"].get<double>(), 1.5) << s.dump();
  EXPECT_NEAR(box.y, s["pill"]["y"].get<double>(), 1.5) << s.dump();
  EXPECT_NEAR(box.width, s["pill"]["w"].get<double>(), 2.5) << s.dump();
  EXPECT_NEAR(box.height, s["pill"]["h"].get<double>(), 2.5) << s.dump();

  // Let go: the live text came, the ring shows while the polish waits, then the pill leaves and the text
  // lands in the fixture.
  key(XK_Control_R, false);
  EXPECT_TRUE(testing_support::eventually([&] { return seen()["ring"] == true; }, 15s)) << seen().dump();
  save("pill-processing", testing_support::capture_screen(SCREEN));
  EXPECT_FALSE(seen()["partial"].empty()) << seen().dump();
  polish_gate_->open();
  EXPECT_TRUE(testing_support::eventually([&] { return entry_text() == "Hi."; }, 20s)) << entry_text();
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        return !overlay_frame().has_value() ||
               testing_support::window_input_shape("Voxquill", OVERLAY.width, OVERLAY.height) ==
                   std::optional(std::vector<Rect>{});
      },
      5s));
  save("pill-gone", testing_support::capture_screen(SCREEN));
}

class FailedPillE2E : public OverlayE2E, public testing::WithParamInterface<const char*> {};

// First a dictation onto a button, which takes no text: the paste goes out and nothing can read it back,
// which is no failure, so the pill leaves as after any paste and shows no error. Then a dictation into a
// field that never takes the paste fails ("pasteCopied"): the failed pill looks as committed in the theme,
// its Close reaches the back end at once (its idle comes long before the pill's 4 s were up) while a press
// beside the pill goes to the fixture underneath and changes nothing.
TEST_P(FailedPillE2E, ItsCloseReachesTheBackEndAndAClickBesideItTheFixture) {
  const fs::path wav = tone();
  polish_gate_->open();
  start(GetParam());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(fixture_.ask("focus button"), "ok");  // takes no text
  {
    // The fixture lies under the overlay's window.
    std::unique_ptr<Display, decltype(&close_display)> d(XOpenDisplay(nullptr), close_display);
    Window w = top_level_titled(FIXTURE_TITLE);
    ASSERT_NE(w, 0u);
    XMoveResizeWindow(d.get(), w, 200, 420, 880, 380);
    XSync(d.get(), False);
  }
  const Window fixture = top_level_titled(FIXTURE_TITLE);

  ASSERT_TRUE(hold_until([&] { return status_seen("listening"); })) << seen().dump() << frames_seen();
  ASSERT_TRUE(play_into_mic(wav));
  key(XK_Control_R, false);
  Value s;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        s = seen();
        return s.is_object() && status_seen("processing") && s["status"].back() == "idle" &&
               testing_support::window_input_shape("Voxquill", OVERLAY.width, OVERLAY.height)
                       .value_or(std::vector<Rect>{}) == std::vector<Rect>{};
      },
      20s))
      << s.dump() << frames_seen();
  EXPECT_EQ(s["errors"], Value::array()) << s.dump();
  EXPECT_FALSE(status_seen("failed")) << s.dump();
  save(std::string("pill-after-unconfirmed-") + GetParam(), testing_support::capture_screen(OVERLAY));

  // The entry now never takes a paste: its text stays as it was, and the paste fails.
  ASSERT_EQ(fixture_.ask("paste-delay never"), "ok");
  ASSERT_EQ(fixture_.ask("focus entry"), "ok");
  const size_t listened = times_seen("listening");
  ASSERT_TRUE(hold_until([&] { return times_seen("listening") > listened; }))
      << seen().dump() << frames_seen();
  ASSERT_TRUE(play_into_mic(wav));
  key(XK_Control_R, false);

  // The pill settles into its failed look (its animations over, its box and Close the same twice running),
  // and the input shape follows the page's report of it: the Close button then takes the pointer.
  Value last;
  int close_x = 0, close_y = 0;
  const bool settled = testing_support::eventually(
      [&] {
        s = seen();
        const bool same =
            s.is_object() && last.is_object() && s["pill"] == last["pill"] && s["esc"] == last["esc"];
        last = s;
        if (!same || s["animating"] != false || s["errors"].empty() || !s["esc"].is_object() ||
            s["status"].empty() || s["status"].back() != "failed")
          return false;
        close_x = OVERLAY.x + static_cast<int>(s["esc"]["x"].get<double>());
        close_y = OVERLAY.y + static_cast<int>(s["esc"]["y"].get<double>());
        return !within(window_at(close_x, close_y), fixture);
      },
      10s);
  ASSERT_TRUE(settled) << s.dump() << frames_seen();
  EXPECT_EQ(s["errors"], Value::array({"pasteCopied"}));
  const size_t idles = times_seen("idle");
  // What the compositor shows trails the page by a few frames.
  // Only the pill is judged: around it the window shows the fixture beneath, which the window manager may
  // place a pixel apart from run to run.
  testing_support::ScreenshotTolerance around_the_pill;
  around_the_pill.masks = {Rect{0, 0, 640, 100}, Rect{0, 185, 640, 15}, Rect{0, 100, 117, 87},
                           Rect{523, 100, 117, 87}};
  EXPECT_TRUE(testing_support::comes_to_match_screenshot(
      [] { return testing_support::capture_screen(OVERLAY); }, std::string("overlay-failed-") + GetParam(),
      3s, around_the_pill));

  // Beside the pill, inside the overlay's window: the fixture takes the press, the page hears nothing.
  const int beside_x = OVERLAY.x + 20, beside_y = OVERLAY.y + 20;
  EXPECT_TRUE(within(window_at(beside_x, beside_y), fixture));
  press_at(beside_x, beside_y);
  EXPECT_EQ(times_seen("idle"), idles) << "the press beside the pill reached the page";
  // A press that comes with the pointer's arrival in the window may reach the page before it knows where the
  // pointer is: the press is made again, a few times at most, until the page answers it.
  bool reset = false;
  for (int i = 0; i < 3 && !reset; ++i) {
    // Where the page has Close now: a busy page may have laid the pill out again since it settled.
    if (const Value now = seen(); now.is_object() && now["esc"].is_object()) {
      close_x = OVERLAY.x + static_cast<int>(now["esc"]["x"].get<double>());
      close_y = OVERLAY.y + static_cast<int>(now["esc"]["y"].get<double>());
    }
    press_at(close_x, close_y);
    reset = testing_support::eventually([&] { return times_seen("idle") > idles; }, 1s);
  }
  EXPECT_TRUE(reset) << seen().dump() << frames_seen();
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        return testing_support::window_input_shape("Voxquill", OVERLAY.width, OVERLAY.height)
                   .value_or(std::vector<Rect>{}) == std::vector<Rect>{};
      },
      3s));
}

INSTANTIATE_TEST_SUITE_P(Themes, FailedPillE2E, testing::Values("light", "dark"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

class HandsFreePillE2E : public OverlayE2E, public testing::WithParamInterface<const char*> {
 protected:
  // The pill is off the screen: no overlay window, or one that takes no input any more.
  static bool pill_gone() {
    return !overlay_frame().has_value() ||
           testing_support::window_input_shape("Voxquill", OVERLAY.width, OVERLAY.height) ==
               std::optional(std::vector<Rect>{});
  }
  // The key hint's pill is up: the overlay's window shows it and its page holds the hint.
  bool hint_up() {
    return !pill_gone() && page_value("return !!document.querySelector('.mi-hint');") == Value(true);
  }
  // The gap between two of the user's key events (not a wait for what the case asserts).
  static void gap(std::chrono::milliseconds ms) { runtime::real_clock().sleep_for(ms); }
};

// A tap of the hold key far under the hold's 150 ms shows the key hint for its full time, though the warm
// start winds down after it: the pill stays up through the whole second after the release (watched all
// along) and leaves by itself later.
TEST_P(HandsFreePillE2E, ATapsKeyHintStaysUpASecondAfterTheRelease) {
  polish_gate_->open();
  start(GetParam());
  ASSERT_FALSE(HasFatalFailure());
  key(XK_Control_R, true);
  gap(80ms);
  key(XK_Control_R, false);
  const auto released = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing_support::eventually([&] { return hint_up(); }, 5s)) << frames_seen();
  bool stayed = true;
  while (stayed && std::chrono::steady_clock::now() < released + 1s) {
    stayed = hint_up();
    if (stayed) gap(20ms);  // the next look at the screen
  }
  EXPECT_TRUE(stayed) << "the hint's pill left " << frames_seen();
  save(std::string("tap-hint-1s-") + GetParam(), testing_support::capture_screen(SCREEN));
  EXPECT_TRUE(testing_support::eventually([&] { return pill_gone(); }, 10s)) << frames_seen();
}

// A dictation latched with Right Ctrl+Space and ended with Right Ctrl+Space, Space let go half a second after
// Right Ctrl: the pill goes to processing and leaves once the text landed once in the field.
TEST_P(HandsFreePillE2E, ALatchEndedByItsChordLandsItsTextAndThePillLeaves) {
  const fs::path wav = tone();
  start(GetParam());
  ASSERT_FALSE(HasFatalFailure());
  // The pill's place (below the main window) before any pill: what it shows again once the pill left.
  const Rect place{OVERLAY.x, 690, OVERLAY.width, OVERLAY.y + OVERLAY.height - 690};
  const auto ground = testing_support::capture_screen(place);
  ASSERT_TRUE(ground);
  ASSERT_TRUE(hold_until([&] { return status_seen("listening"); })) << seen().dump() << frames_seen();
  key(XK_space, true);
  gap(30ms);
  key(XK_space, false);
  key(XK_Control_R, false);
  ASSERT_TRUE(play_into_mic(wav));
  save(std::string("hands-free-latched-") + GetParam(), testing_support::capture_screen(SCREEN));
  EXPECT_FALSE(pill_gone()) << "the latched dictation's pill left " << frames_seen();

  key(XK_Control_R, true);
  key(XK_space, true);
  gap(100ms);
  key(XK_Control_R, false);
  gap(500ms);
  key(XK_space, false);
  EXPECT_TRUE(testing_support::eventually([&] { return seen()["ring"] == true; }, 15s)) << seen().dump();
  save(std::string("hands-free-processing-") + GetParam(), testing_support::capture_screen(SCREEN));
  polish_gate_->open();
  EXPECT_TRUE(testing_support::eventually([&] { return entry_text() == "Hi."; }, 20s)) << entry_text();
  EXPECT_TRUE(testing_support::eventually([&] { return pill_gone(); }, 10s)) << frames_seen();
  // Faded out: the pill's place shows what it showed before the dictation.
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        const auto now = testing_support::capture_screen(place);
        return now && now->pixels == ground->pixels;
      },
      5s));
  save(std::string("hands-free-landed-") + GetParam(), testing_support::capture_screen(SCREEN));
  EXPECT_TRUE(seen()["errors"].empty()) << seen().dump();
}

INSTANTIATE_TEST_SUITE_P(Themes, HandsFreePillE2E, testing::Values("light", "dark"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace

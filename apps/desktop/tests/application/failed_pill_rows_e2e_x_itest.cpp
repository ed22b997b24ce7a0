// Failed pastes in a row through the real program, as a user sees them: the GTK text fixture's entry never
// takes a paste, busy loops load the machine, and each of twenty dictations must end with the red failed pill
// on the screen, read from the root window's pixels (the overlay window on screen, its shape holding the
// pill, the danger colour of its "!" dot where the page draws it). Each theme takes half of the twenty. The
// wrapper starts a compositor; run inside a session without one (VOXQUILL_X_COMPOSITOR unset) the same test
// is the bare desktop's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mpris_player.hpp"  // eventually
#include "program_e2e.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Rect;
using vq::json::Value;

const Rect SCREEN{0, 0, 1280, 800};
const Rect OVERLAY{320, 600, 640, 200};
constexpr int DICTATIONS = 20;

constexpr const char* LISTEN =
    "const done = arguments[arguments.length - 1];"
    "window.__e2e = {status: [], errors: []};"
    "const b = window.__voxquill;"
    "Promise.all(["
    "  b.listen('voxquill://status', (p) => window.__e2e.status.push(p)),"
    "  b.listen('voxquill://overlay-error', (p) => window.__e2e.errors.push(p)),"
    "]).then(() => done(true), (e) => done(String(e)));";
// What the page heard and where it draws the failed pill's "!" dot.
constexpr const char* SEEN =
    "const dot = document.querySelector('.mi-dot.bang');"
    "const r = dot ? dot.getBoundingClientRect() : null;"
    "const pill = document.querySelector('.mi-dk');"
    "return {status: window.__e2e.status, errors: window.__e2e.errors,"
    " bang: r ? {x: r.left + r.width / 2, y: r.top + r.height / 2} : null,"
    " pill: pill ? pill.className + ' opacity ' + getComputedStyle(pill).opacity : null};";

// Spinning threads beside the program, one per core but two.
class BusyLoops {
 public:
  BusyLoops() {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency()) - 2;
    for (unsigned i = 0; i < std::max(1u, n); ++i)
      threads_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~BusyLoops() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The danger colour of either theme (#B42318 light, #FF8A80 dark): red well above green and blue.
bool danger(std::uint32_t rgb) {
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return r > 150 && r - g > 60 && r - b > 60;
}

class FailedPillRows : public testing_support::ProgramE2E {
 protected:
  void start(const std::string& appearance) {
    fs::create_directories(home_.data() / "models");
    fs::copy(testing_support::tiny_stt_models() / "tones" / "zipformer",
             home_.data() / "models" / "zipformer", fs::copy_options::recursive);
    home_.write_settings([&](settings::UserSettings& s) {
      s.general.appearance = appearance;
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = settings::SttProvider::Zipformer;
      s.output.rewrite_level = settings::RewriteLevel::Raw;
    });
    launch({{"VOXQUILL_SERVER_BASE", server_.url()}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_->engine_ready("zipformer", 60s))
        << session_->invoke("stt_engine_status", Value{{"engine", "zipformer"}}).value.dump();
    listen_on("overlay", LISTEN);
  }
  Value seen() { return page_value(SEEN); }
  size_t count(const char* list, const std::string& item) {
    const Value s = seen();
    size_t n = 0;
    if (s.is_object())
      for (const auto& v : s[list]) n += v == item ? 1 : 0;
    return n;
  }

  // The failed pill on the screen: the overlay's window where it belongs, a shape that takes the pill, and
  // the page's "!" dot drawn in the danger colour on the root window.
  std::string failed_pill_shown() {
    const Value s = seen();
    if (!s.is_object() || !s["bang"].is_object()) return "the page draws no failed pill";
    bool placed = false;
    for (const Rect& f : testing_support::viewable_frames("Voxquill")) placed = placed || f == OVERLAY;
    if (!placed) return "the overlay window is not on the screen";
    const auto shape = testing_support::window_input_shape("Voxquill", OVERLAY.width, OVERLAY.height);
    if (!shape || shape->empty()) return "the overlay window takes no input";
    const auto shot = testing_support::capture_screen(SCREEN);
    if (!shot) return "no capture";
    const int x = OVERLAY.x + static_cast<int>(s["bang"]["x"].get<double>());
    const int y = OVERLAY.y + static_cast<int>(s["bang"]["y"].get<double>());
    // The dot's ring around its "!": a few points left of the middle.
    for (int dx = -12; dx <= -6; ++dx)
      if (danger(testing_support::rgb_at(*shot, x + dx, y))) return "";
    char rgb[16];
    std::snprintf(rgb, sizeof rgb, "%06x", testing_support::rgb_at(*shot, x - 9, y));
    return std::string("the screen shows #") + rgb + " where the page draws the red dot at (" +
           std::to_string(x) + "," + std::to_string(y) + "); the window's input shape begins at (" +
           std::to_string(shape->front().x) + "," + std::to_string(shape->front().y) + "), the pill " +
           s["pill"].dump();
  }
};

class FailedPillRowsThemed : public FailedPillRows, public testing::WithParamInterface<const char*> {};

TEST_P(FailedPillRowsThemed, EveryFailedPasteOfARowShowsTheFailedPill) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  const std::string theme = GetParam();
  const fs::path wav = tone();
  start(theme);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(fixture_.ask("paste-delay never"), "ok");
  ASSERT_EQ(fixture_.ask("focus entry"), "ok");
  BusyLoops busy;
  int shown = 0;
  std::vector<std::string> missed;
  for (int i = 0; i < DICTATIONS / 2; ++i) {
    SCOPED_TRACE("dictation " + std::to_string(i + 1));
    const size_t listened = count("status", "listening");
    const size_t failed = count("errors", "pasteCopied");
    ASSERT_TRUE(hold_until([&] { return count("status", "listening") > listened; })) << frames_seen();
    ASSERT_TRUE(play_into_mic(wav));
    key(XK_Control_R, false);
    ASSERT_TRUE(testing_support::eventually([&] { return count("errors", "pasteCopied") > failed; }, 30s))
        << seen().dump() << frames_seen();
    // The failure shows for 4 s: its pill must be on the screen within the first two.
    std::string why;
    if (testing_support::eventually([&] { return (why = failed_pill_shown()).empty(); }, 2s)) {
      ++shown;
    } else {
      missed.push_back(why);
      save("failed-row-missed-" + theme + "-" + std::to_string(i + 1),
           testing_support::capture_screen(SCREEN));
    }
  }
  EXPECT_EQ(shown, DICTATIONS / 2) << ::testing::PrintToString(missed) << frames_seen();
  save("failed-row-last-" + theme + (testing_support::compositor_running() ? "" : "-bare"),
       testing_support::capture_screen(SCREEN));
}

INSTANTIATE_TEST_SUITE_P(Themes, FailedPillRowsThemed, testing::Values("light", "dark"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace

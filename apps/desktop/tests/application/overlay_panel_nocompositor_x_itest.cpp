// The overlay pill on an X server without a compositor, where a window's opacity has no effect and what a
// transparent window leaves undrawn shows black: the window draws only its pill (over a window of a known
// colour laid under it, everything beside the pill shows that colour), following the pill as it grows, and
// the whole window again while a compositor runs; the fade moves the hidden pill off every screen, and the
// next show brings it back to the bottom centre.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "application/overlay_panel/geometry.hpp"
#include "application/overlay_panel/overlay_panel.hpp"
#include "application/overlay_panel/overlay_panel_testing.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "mpris_player.hpp"  // eventually
#include "native_panel.hpp"
#include "platform/linux/gtk/linux_desktop_shell.hpp"
#include "png_file.hpp"
#include "x_capture.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Rect;
using vq::json::Value;

constexpr const char* TITLE = "Voxquill overlay";
constexpr std::uint32_t GROUND = 0x3A7BD5;  // the window under the overlay
constexpr std::uint32_t PILL_COLOUR = 0xC03030;
constexpr std::uint32_t STRIP_COLOUR = 0x30A030;

// The page: transparent but for the pill, which the class "grown" makes taller (a review's board).
constexpr const char* PAGE = R"(<!doctype html><html><head><style>
html, body { margin: 0; height: 100%; background: transparent; overflow: hidden; }
#pill { position: absolute; left: 70px; top: 120px; width: 500px; height: 64px; border-radius: 32px;
        background: rgb(192, 48, 48); }
#pill.grown { top: 38px; height: 146px; border-radius: 24px; }
#strip { position: absolute; left: 200px; top: 84px; width: 240px; height: 28px; border-radius: 14px;
         background: rgb(48, 160, 48); }
</style></head><body><div id="strip"></div><div id="pill"></div></body></html>)";
const settings::DockRect PILL{70, 120, 500, 64, 32};
const settings::DockRect GROWN{70, 38, 500, 146, 24};
const settings::DockRect STRIP{200, 84, 240, 28, 14};

Value box_of(const settings::DockRect& r) {
  return Value{{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}};
}

// A compositing manager this test starts and ends itself.
class Compositor {
 public:
  Compositor() {
    char arg0[] = "xcompmgr";
    char* argv[] = {arg0, nullptr};
    if (posix_spawnp(&pid_, "xcompmgr", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~Compositor() { stop(); }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

// The screen over the overlay's frame once it shows only `pill` over the ground, in its own colour.
bool only_the_pill(const Rect& frame, const settings::DockRect& pill, const std::string& name) {
  std::optional<platform::RgbaImage> shot;
  testing_support::Coverage seen;
  const bool ok = testing_support::eventually(
      [&] {
        shot = testing_support::capture_screen(frame);
        if (!shot) return false;
        seen = testing_support::cover(*shot, box_of(pill), pill.radius, {}, GROUND);
        return seen.stray == 0 && seen.drawn == 1.0 &&
               testing_support::rgb_at(*shot, static_cast<int>(pill.x + pill.width / 2),
                                       static_cast<int>(pill.y + pill.height / 2)) == PILL_COLOUR;
      },
      10s);
  if (shot)
    testing_support::write_png_rgba(
        testing_support::capture_dir() / ("voxquill-overlay-bare-" + name + ".png"), *shot);
  if (!ok) ADD_FAILURE() << name << ": " << seen.stray << " pixels beside the pill, first " << seen.first;
  return ok;
}

std::vector<Rect> whole(const Rect& frame) { return {Rect{0, 0, frame.width, frame.height}}; }

// The rows of a shape as the server keeps them, merged into the points they hold (the server joins bands).
std::vector<Rect> rows_of(const std::vector<Rect>& rects, int height) {
  std::vector<Rect> out;
  for (int y = 0; y < height; ++y)
    for (const Rect& r : rects)
      if (y >= r.y && y < r.y + r.height) out.push_back(Rect{r.x, y, r.width, 1});
  return out;
}

// The panel over the real desktop without a compositor, the overlay window titled `TITLE` showing `page`,
// its main queue on a manual clock.
class OverlayPanelNoCompositorTest : public testing::Test {
 protected:
  void start(std::string page) {
    ASSERT_FALSE(testing_support::compositor_running());
    platform::WebSetup setup;
    setup.source = [page = std::move(page)](std::string_view) {
      return platform::PageResponse{200, "text/html", page, {}};
    };
    ASSERT_TRUE(shell->set_up_web(std::move(setup)));
    ASSERT_FALSE(shell->composited());
    panel = testing_support::native_overlay_panel(*shell, queue, TITLE);
    ASSERT_TRUE(panel);
  }
  void TearDown() override { overlay_panel::uninstall_for_tests(); }

  std::shared_ptr<platform::DesktopShell> shell = platform::make_linux_desktop_shell();
  runtime::ManualClock clock;
  runtime::SerialQueue queue{"main", clock};
  std::shared_ptr<overlay_panel::OverlayPanel> panel;
};

TEST_F(OverlayPanelNoCompositorTest, OnlyThePillDrawsAndTheWholeWindowWhileACompositorRuns) {
  start(PAGE);
  ASSERT_FALSE(HasFatalFailure());

  const Rect frame{320, 600, 640, 200};
  overlay::show_overlay(nullptr);
  queue.run_due();
  // Shown (viewable) where it belongs, and drawing nothing until the page reports its pill.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return testing_support::viewable_frames(TITLE) == std::vector<Rect>{frame}; }, 10s));
  EXPECT_TRUE(testing_support::eventually(
      [&] { return testing_support::window_bounding_shape(TITLE) == std::optional(std::vector<Rect>{}); }));
  testing_support::Backdrop ground(TITLE, frame.width, frame.height, GROUND);
  ASSERT_TRUE(ground.ok());
  panel->report_dock(PILL);
  queue.run_due();
  EXPECT_TRUE(only_the_pill(frame, PILL, "pill"));

  // A message in the strip above the pill (a hint, the focus warning) is drawn too while the view shows it.
  panel->report_dock(PILL, STRIP);
  queue.run_due();
  std::optional<platform::RgbaImage> shot;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        shot = testing_support::capture_screen(frame);
        return shot && testing_support::rgb_at(*shot, static_cast<int>(STRIP.x + STRIP.width / 2),
                                               static_cast<int>(STRIP.y + STRIP.height / 2)) == STRIP_COLOUR;
      },
      10s))
      << "the strip is not drawn";
  if (shot)
    testing_support::write_png_rgba(testing_support::capture_dir() / "voxquill-overlay-bare-strip.png",
                                    *shot);
  panel->report_dock(PILL);
  queue.run_due();
  EXPECT_TRUE(only_the_pill(frame, PILL, "strip-gone"));

  // The pill grows (a review's board): the window draws the grown pill.
  ASSERT_TRUE(shell->run_script("overlay", "document.getElementById('pill').className = 'grown';"));
  panel->report_dock(GROWN);
  queue.run_due();
  EXPECT_TRUE(only_the_pill(frame, GROWN, "grown"));
  EXPECT_EQ(
      rows_of(testing_support::window_bounding_shape(TITLE).value_or(std::vector<Rect>{}), frame.height),
      overlay_panel::pill_spans(GROWN));

  // A compositor starts: the window is whole again (what it leaves transparent shows the ground through the
  // compositor); it stops: the pill alone again.
  {
    Compositor compositor;
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(testing_support::eventually(testing_support::compositor_running, 10s))
        << "xcompmgr did not start";
    EXPECT_TRUE(testing_support::eventually(
        [&] { return testing_support::window_bounding_shape(TITLE) == std::optional(whole(frame)); }, 10s));
    EXPECT_TRUE(only_the_pill(frame, GROWN, "composited"));
    compositor.stop();
    ASSERT_TRUE(testing_support::eventually([] { return !testing_support::compositor_running(); }, 10s));
  }
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        return rows_of(testing_support::window_bounding_shape(TITLE).value_or(std::vector<Rect>{}),
                       frame.height) == overlay_panel::pill_spans(GROWN);
      },
      10s));
  EXPECT_TRUE(only_the_pill(frame, GROWN, "after-the-compositor"));

  // Hidden, the window draws nothing at once (before its fade moves it away).
  overlay::hide_overlay(nullptr);
  queue.run_due();
  EXPECT_TRUE(testing_support::eventually(
      [&] { return testing_support::window_bounding_shape(TITLE) == std::optional(std::vector<Rect>{}); }));
}

TEST_F(OverlayPanelNoCompositorTest, TheHiddenPillIsOffScreenAndAShowBringsItBack) {
  start("<!doctype html><body style='background:red'>");
  ASSERT_FALSE(HasFatalFailure());
  const Rect shown{320, 600, 640, 200};
  overlay::show_overlay(nullptr);
  queue.run_due();
  EXPECT_TRUE(testing_support::eventually([&] { return testing_support::window_frame(TITLE) == shown; }));

  overlay::hide_overlay(nullptr);
  queue.run_due();
  clock.advance(overlay_panel::FADE_DELAY - std::chrono::milliseconds(1));
  queue.run_due();
  EXPECT_EQ(shell->window("overlay")->frame, shown);  // not before the 200 ms
  clock.advance(std::chrono::milliseconds(1));
  queue.run_due();
  EXPECT_TRUE(testing_support::eventually([&] {
    const auto f = testing_support::window_frame(TITLE);
    return f && f->x == -9999 && f->y == -9999;
  }));

  overlay::show_overlay(nullptr);
  queue.run_due();
  EXPECT_TRUE(testing_support::eventually([&] { return testing_support::window_frame(TITLE) == shown; }));
}

}  // namespace

// The overlay pill over the simulated desktop and a manual-clock main queue: where it goes, which points take
// the pointer, and how shows, hides and the 200 ms fade interleave.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "application/app_context/app_context.hpp"
#include "application/overlay_panel/geometry.hpp"
#include "application/overlay_panel/overlay_panel.hpp"
#include "application/overlay_panel/overlay_panel_testing.hpp"
#include "application/overlay_panel/review_view.hpp"
#include "application/overlay_panel/review_view_testing.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "command_harness.hpp"
#include "dictation/dictation_flow/correction_review.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/sim/sim_desktop_shell.hpp"

namespace {

using overlay_panel::pill_spans;
using overlay_panel::pointer_over_pill;
using platform::Point;
using platform::Rect;
using platform::ScreenInfo;
using settings::DockRect;
using namespace std::chrono_literals;

constexpr double NA_N = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

const ScreenInfo LEFT{Rect{0, 0, 1280, 800}, Rect{0, 0, 1280, 770}, 1};
const ScreenInfo RIGHT{Rect{1280, 0, 1920, 1080}, Rect{1280, 30, 1920, 1000}, 2};

TEST(OverlayGeometryTest, TheScreenUnderThePointer) {
  struct Case {
    const char* what;
    std::vector<ScreenInfo> screens;
    std::optional<Point> pointer;
    std::optional<int> screen_x;  // the chosen screen's frame x; nothing: none chosen
  };
  const std::vector<Case> cases = {
      {"on the first", {LEFT, RIGHT}, Point{10, 10}, 0},
      {"on the second", {LEFT, RIGHT}, Point{1500, 900}, 1280},
      {"the first's right edge belongs to the second", {LEFT, RIGHT}, Point{1280, 5}, 1280},
      {"the top-left corner is in", {LEFT, RIGHT}, Point{0, 0}, 0},
      {"below the first, beside the second: the primary", {LEFT, RIGHT}, Point{100, 900}, 0},
      {"outside every screen: the primary", {RIGHT, LEFT}, Point{-5, -5}, 1280},
      {"no pointer: the primary", {LEFT, RIGHT}, std::nullopt, 0},
      {"no screens", {}, Point{1, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = overlay_panel::screen_under_cursor(c.screens, c.pointer);
    ASSERT_EQ(got.has_value(), c.screen_x.has_value());
    if (got) {
      EXPECT_EQ(got->screen.frame.x, *c.screen_x);
    }
  }
}

TEST(OverlayGeometryTest, AnchoredAtTheBottomCentreOfTheVisibleArea) {
  struct Case {
    const char* what;
    ScreenInfo screen;
    int w, h;
    Rect want;
  };
  const std::vector<Case> cases = {
      {"even sizes", LEFT, 640, 200, Rect{320, 570, 640, 200}},
      {"an odd width: the half cut toward zero", LEFT, 641, 201, Rect{319, 569, 641, 201}},
      {"a work area that starts below a panel", RIGHT, 540, 210, Rect{1280 + 690, 820, 540, 210}},
      {"wider than the area", ScreenInfo{Rect{0, 0, 100, 100}, Rect{0, 0, 100, 100}, 1}, 103, 10,
       Rect{-1, 90, 103, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(overlay_panel::anchor_on_visible(c.screen, c.w, c.h), c.want);
  }
}

TEST(OverlayGeometryTest, ThePixelFallbackUsesTheWholeMonitor) {
  struct Case {
    const char* what;
    Rect monitor;
    int scale;
    double w, h;
    Point want;
  };
  const std::vector<Case> cases = {
      {"scale 1", Rect{0, 0, 1280, 800}, 1, 640, 200, Point{320, 600}},
      {"scale 2", Rect{0, 0, 2560, 1600}, 2, 640, 200, Point{640, 1200}},
      {"fractions cut before scaling back", Rect{0, 0, 2560, 1600}, 2, 540.75, 210.4, Point{739, 1180}},
      {"an odd remainder rounds toward zero", Rect{100, 50, 1001, 500}, 1, 100, 100, Point{550, 450}},
      {"wider than the monitor: toward zero, not down", Rect{0, 0, 100, 100}, 1, 103, 10, Point{-1, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(overlay_panel::anchor_pixels(c.monitor, c.scale, c.w, c.h), c.want);
  }
}

TEST(OverlayGeometryTest, TheHitDecision) {
  const DockRect pill{100, 50, 200, 40, 20};
  const DockRect square{10, 10, 100, 50, 0};
  struct Case {
    const char* what;
    std::optional<DockRect> rect;
    double x, y;
    bool over;
  };
  const std::vector<Case> cases = {
      {"left and top edges are in", square, 10, 10, true},
      {"the right edge is out", square, 110, 30, false},
      {"the bottom edge is out", square, 50, 60, false},
      {"just inside the bottom-right", square, 109.999, 59.999, true},
      {"the middle of the pill", pill, 200, 70, true},
      {"the corner's square, outside its arc", pill, 101, 51, false},
      {"on the arc", pill, 120 - 20 * std::cos(0.5), 70 - 20 * std::sin(0.5) + 1e-9, true},
      {"a radius above half the height makes a semicircle", DockRect{0, 0, 200, 40, 500}, 2, 5, false},
      {"… whose middle is in", DockRect{0, 0, 200, 40, 500}, 0.5, 20, true},
      {"a negative radius is square", DockRect{0, 0, 10, 10, -5}, 0, 0, true},
      {"width 0", DockRect{0, 0, 0, 10, 0}, 0, 5, false},
      {"negative height", DockRect{0, 0, 10, -10, 0}, 5, -5, false},
      {"NaN radius", DockRect{0, 0, 10, 10, NA_N}, 5, 5, false},
      {"infinite width", DockRect{0, 0, INF, 10, 0}, 5, 5, false},
      {"NaN pointer", square, NA_N, 20, false},
      {"no rectangle", std::nullopt, 50, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pointer_over_pill(c.rect, c.x, c.y), c.over);
  }
}

TEST(OverlayGeometryTest, TheInputShapeIsTheDecisionOnEveryPoint) {
  const std::vector<std::optional<DockRect>> rects = {
      DockRect{100, 50, 200, 40, 20},
      DockRect{0, 0, 640, 200, 100},
      DockRect{10.5, 3.25, 77.3, 31.9, 9.7},
      DockRect{-20, -10, 60, 40, 12},
      DockRect{5, 5, 1, 1, 0},
      DockRect{0, 0, 33, 33, 16.5},
      DockRect{2, 2, 50, 20, 0},
      DockRect{0, 0, 0.5, 0.5, 0.25},
      DockRect{0, 0, 0, 30, 0},
      DockRect{0, 0, 30, 30, NA_N},
      std::nullopt,
  };
  for (const auto& r : rects) {
    SCOPED_TRACE(r ? vq::json::write(*r).dump() : std::string("none"));
    const auto spans = pill_spans(r);
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LT(spans[i - 1].y, spans[i].y);
    for (int y = -30; y < 220; ++y) {
      for (int x = -30; x < 660; ++x) {
        bool in_spans = false;
        for (const Rect& s : spans) in_spans = in_spans || s.contains(Point{x, y});
        if (in_spans != pointer_over_pill(r, x, y)) {
          ADD_FAILURE() << "at " << x << "," << y << ": spans say " << in_spans;
          return;
        }
      }
    }
  }
}

// The panel over the simulated desktop, its main queue on a manual clock.
class OverlayPanelTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop.set_up_web(platform::WebSetup{}));
    auto layout = app_context_layout();
    ASSERT_TRUE(desktop.create_window(layout));
    desktop.set_screens({LEFT, RIGHT});
    desktop.set_pointer(Point{1500, 500});
    auto d = deps();
    d.dbg = [this](std::string_view l) { lines.emplace_back(l); };
    panel = std::make_shared<overlay_panel::OverlayPanel>(std::move(d));
    overlay_panel::install(panel);
    panel->attach_native();
    panel->post_position(640, 200);
    overlay::hide_overlay(nullptr);
    queue.run_until_idle();
  }
  void TearDown() override { overlay_panel::uninstall_for_tests(); }

  static platform::WindowLayout app_context_layout() {
    platform::WindowLayout w;
    w.label = "overlay";
    w.page = "index.html#overlay";
    w.width = 540;
    w.height = 210;
    w.transparent = true;
    w.decorated = false;
    w.keep_above = true;
    w.skip_taskbar = true;
    w.take_focus = false;
    w.visible = false;
    w.panel = true;
    return w;
  }
  overlay_panel::PanelDeps deps() {
    overlay_panel::PanelDeps d;
    d.desktop = &desktop;
    d.queue = &queue;
    return d;
  }
  platform::WindowState state() { return *desktop.window("overlay"); }
  // The pill as it stands: shown (mapped, opaque, taking the pointer over its rectangle) or hidden.
  void expect_shown(const DockRect& pill) {
    const auto s = state();
    EXPECT_TRUE(panel->shown());
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.opacity, 1.0);
    EXPECT_EQ(s.input_shape, std::optional(pill_spans(pill)));
    EXPECT_EQ(desktop.paint_shape("overlay"), std::optional(pill_spans(pill)));
  }
  void expect_hidden() {
    const auto s = state();
    EXPECT_FALSE(panel->shown());
    EXPECT_EQ(s.opacity, 0.0);
    EXPECT_EQ(s.input_shape, std::optional(std::vector<Rect>{}));
    EXPECT_EQ(desktop.paint_shape("overlay"), std::optional(std::vector<Rect>{}));
  }

  runtime::ManualClock clock;
  runtime::SerialQueue queue{"main", clock};
  platform::SimDesktopShell desktop;
  std::shared_ptr<overlay_panel::OverlayPanel> panel;
  std::vector<std::string> lines;
  const DockRect pill{70, 120, 500, 64, 32};
};

TEST_F(OverlayPanelTest, AShowComesUpOnThePointersScreenWithoutFocusAndTakesThePointerOverThePill) {
  overlay::show_overlay(nullptr);
  queue.run_due();
  panel->report_dock(pill);
  queue.run_due();
  const auto s = state();
  EXPECT_EQ(s.frame, (Rect{1280 + 640, 1030 - 200, 640, 200}));
  EXPECT_TRUE(s.layout.keep_above);
  EXPECT_EQ(desktop.focused(), std::nullopt);
  expect_shown(pill);
  ASSERT_FALSE(lines.empty());
  bool state_line = false;
  for (const auto& l : lines)
    state_line = state_line || l.rfind("OVERLAY-STATE level=above visible=1", 0) == 0;
  EXPECT_TRUE(state_line);
  // The next show follows the pointer to the other screen.
  desktop.set_pointer(Point{5, 5});
  overlay::show_overlay(nullptr);
  queue.run_due();
  EXPECT_EQ(state().frame, (Rect{320, 570, 640, 200}));
}

// Where a screen without a compositor would show the transparent window black, the window draws only the
// pill: its region while shown, following it as it grows for a review and shrinks again, nothing from the
// hide on (before the fade, also while the view's pill fades out) and nothing on the next show until the
// view reports the pill.
TEST_F(OverlayPanelTest, TheWindowDrawsOnlyThePillAndFollowsItsSize) {
  overlay::show_overlay(nullptr);
  queue.run_due();
  EXPECT_EQ(desktop.paint_shape("overlay"), std::optional(std::vector<Rect>{}));
  const DockRect review{120, 38, 400, 146, 24};
  for (const DockRect& r : {pill, review, pill}) {
    panel->report_dock(r);
    queue.run_due();
    EXPECT_EQ(desktop.paint_shape("overlay"), std::optional(pill_spans(r)));
  }
  overlay::hide_overlay(nullptr);
  queue.run_due();
  EXPECT_EQ(desktop.paint_shape("overlay"), std::optional(std::vector<Rect>{}));
  panel->report_dock(pill);  // the view's pill fading out
  queue.run_due();
  EXPECT_EQ(desktop.paint_shape("overlay"), std::optional(std::vector<Rect>{}));
  panel->report_dock(std::nullopt);  // and gone
  overlay::show_overlay(nullptr);
  queue.run_due();
  EXPECT_EQ(desktop.paint_shape("overlay"), std::optional(std::vector<Rect>{}));
}

// A message in the strip above the pill (a hint, the focus warning) is drawn too while the view shows it,
// without becoming part of what takes clicks; its end leaves the pill alone.
TEST_F(OverlayPanelTest, TheWindowDrawsTheMessageStripWhileItShowsAndTakesNoClickThere) {
  overlay::show_overlay(nullptr);
  const DockRect strip{200, 100, 240, 28, 14};
  panel->report_dock(pill, strip);
  queue.run_due();
  std::vector<Rect> both = pill_spans(pill);
  for (const Rect& r : pill_spans(strip)) both.push_back(r);
  EXPECT_EQ(desktop.paint_shape("overlay"), std::optional(both));
  EXPECT_EQ(state().input_shape, std::optional(pill_spans(pill)));
  panel->report_dock(pill, std::nullopt);
  queue.run_due();
  EXPECT_EQ(desktop.paint_shape("overlay"), std::optional(pill_spans(pill)));
  panel->report_dock(pill, strip);
  overlay::hide_overlay(nullptr);
  queue.run_due();
  EXPECT_EQ(desktop.paint_shape("overlay"), std::optional(std::vector<Rect>{}));
}

TEST_F(OverlayPanelTest, AHideFadesAfter200msAndLetsEveryClickThrough) {
  overlay::show_overlay(nullptr);
  panel->report_dock(pill);
  queue.run_due();
  overlay::hide_overlay(nullptr);
  queue.run_due();
  EXPECT_EQ(state().input_shape, std::optional(std::vector<Rect>{}));  // clicks pass at once
  EXPECT_EQ(state().opacity, 1.0);
  clock.advance(199ms);
  queue.run_due();
  EXPECT_EQ(state().opacity, 1.0);
  clock.advance(1ms);
  queue.run_due();
  expect_hidden();
  EXPECT_EQ(state().frame.x, 1920);  // stays where it was: a compositor hides it
  // The region is gone with the hide: the next show takes the pointer nowhere until the view reports again.
  overlay::show_overlay(nullptr);
  queue.run_due();
  EXPECT_EQ(state().input_shape, std::optional(std::vector<Rect>{}));
  EXPECT_EQ(state().opacity, 1.0);
}

TEST_F(OverlayPanelTest, FadeInterleavings) {
  struct Step {
    enum { Show, Hide, Wait } kind;
    std::chrono::milliseconds wait{0};
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    double opacity;  // at the end
    bool shown;      // meant to be visible at the end
  };
  const std::vector<Case> cases = {
      {"a hide then a show within 200 ms",
       {{Step::Hide}, {Step::Wait, 120ms}, {Step::Show}, {Step::Wait, 500ms}},
       1.0,
       true},
      // 210 ms after the first hide, 60 ms after the second: still on screen.
      {"a show then two hides: the first fade is void",
       {{Step::Show}, {Step::Hide}, {Step::Wait, 150ms}, {Step::Hide}, {Step::Wait, 60ms}},
       1.0,
       false},
      {"… and the last one fades",
       {{Step::Show}, {Step::Hide}, {Step::Wait, 150ms}, {Step::Hide}, {Step::Wait, 200ms}},
       0.0,
       false},
      {"a hide and a show at the same moment", {{Step::Hide}, {Step::Show}, {Step::Wait, 300ms}}, 1.0, true},
      {"a show and a hide at the same moment", {{Step::Show}, {Step::Hide}, {Step::Wait, 300ms}}, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    overlay::show_overlay(nullptr);
    panel->report_dock(pill);
    queue.run_due();
    for (const Step& s : c.steps) {
      if (s.kind == Step::Show) {
        overlay::show_overlay(nullptr);
        panel->report_dock(pill);  // the view answers the hit refresh
      }
      if (s.kind == Step::Hide) overlay::hide_overlay(nullptr);
      if (s.kind == Step::Wait) clock.advance(s.wait);
      queue.run_due();
    }
    EXPECT_EQ(state().opacity, c.opacity);
    EXPECT_EQ(panel->shown(), c.shown);
    if (c.shown) {
      EXPECT_EQ(state().input_shape, std::optional(pill_spans(pill)));
    }
    queue.run_until_idle();
  }
}

// A hide on one thread and a show on another, in whatever order they meet: the pill ends either shown and
// taking the pointer over itself, or hidden and letting everything through, never shown but click-through.
TEST_F(OverlayPanelTest, AHideAndAShowFromTwoThreadsNeverLeaveAShownPillClickThrough) {
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    overlay::show_overlay(nullptr);
    panel->report_dock(pill);
    queue.run_until_idle();
    std::atomic<bool> go{false};
    std::thread hider([&] {
      while (!go.load()) {
      }
      overlay::hide_overlay(nullptr);
    });
    std::thread shower([&] {
      while (!go.load()) {
      }
      overlay::show_overlay(nullptr);
    });
    go = true;
    hider.join();
    shower.join();
    queue.run_due();
    panel->report_dock(pill);  // the view answers the hit refresh, if it got one
    queue.run_due();
    clock.advance(250ms);
    queue.run_due();
    const auto s = state();
    if (s.opacity == 1.0) {
      ASSERT_TRUE(panel->shown());
      ASSERT_EQ(s.input_shape, std::optional(pill_spans(pill)));
    } else {
      ASSERT_FALSE(panel->shown());
      ASSERT_EQ(s.input_shape, std::optional(std::vector<Rect>{}));
    }
  }
}

// The same meeting made certain: the show lands between the hide's generation and its steps, so its show
// step is queued before the hide's own clearing step, which must then do nothing.
TEST_F(OverlayPanelTest, AShowBetweenAHidesGenerationAndItsStepsKeepsThePillClickable) {
  overlay_panel::uninstall_for_tests();
  bool once = true;
  overlay_panel::PanelDeps d = deps();
  d.after_hide_generation = [&] {
    if (std::exchange(once, false)) {
      std::thread other([] { overlay::show_overlay(nullptr); });
      other.join();
    }
  };
  auto racing = std::make_shared<overlay_panel::OverlayPanel>(std::move(d));
  overlay_panel::install(racing);
  racing->attach_native();
  overlay::show_overlay(nullptr);
  racing->report_dock(pill);
  queue.run_due();
  overlay::hide_overlay(nullptr);
  racing->report_dock(pill);  // the view answers the show's hit refresh
  queue.run_due();
  clock.advance(250ms);
  queue.run_due();
  EXPECT_TRUE(racing->shown());
  EXPECT_EQ(state().opacity, 1.0);
  EXPECT_EQ(state().input_shape, std::optional(pill_spans(pill)));
}

// The "too-short" hint's own 2.2 s timer, on the same queue: its hide now fades the native panel.
TEST_F(OverlayPanelTest, TheTooShortHintFadesThePanel2200msLater) {
  dictation_pipeline::FlowEnv env;
  env.clock = &clock;
  env.timers = &queue;
  env.dbg = [](std::string_view) {};
  dictation_pipeline::install_flow_env_for_tests(env);
  const auto runtime = state::make_runtime_state();
  overlay::show_overlay_hint(nullptr, runtime, overlay::HINT_TOO_SHORT);
  queue.run_due();
  panel->report_dock(pill);
  queue.run_due();
  expect_shown(pill);
  clock.advance(overlay::HINT_VISIBLE - 1ms);
  queue.run_due();
  expect_shown(pill);
  clock.advance(1ms);
  queue.run_due();
  EXPECT_FALSE(panel->shown());
  EXPECT_EQ(state().input_shape, std::optional(std::vector<Rect>{}));
  EXPECT_EQ(state().opacity, 1.0);
  clock.advance(overlay_panel::FADE_DELAY);
  queue.run_due();
  expect_hidden();
  dictation_pipeline::reset_flow_env_for_tests();
}

// Without input shapes that follow the pill, a 16 ms poll of the pointer decides: the whole window takes it
// over the pill, none of it elsewhere; one poll queued at most, none while hidden.
TEST_F(OverlayPanelTest, ThePointerPollDecidesWhereShapesDoNotFollowThePill) {
  overlay_panel::uninstall_for_tests();
  overlay_panel::PanelDeps d = deps();
  d.pointer_poll = true;
  auto polled = std::make_shared<overlay_panel::OverlayPanel>(std::move(d));
  overlay_panel::install(polled);
  polled->attach_native();
  polled->post_position(640, 200);
  queue.run_due();
  const Rect at{1280 + 640, 830, 640, 200};
  desktop.set_pointer(Point{at.x + 320, at.y + 5});  // above the pill
  overlay::show_overlay(nullptr);
  polled->report_dock(pill);
  queue.run_due();
  ASSERT_EQ(state().frame, at);
  EXPECT_EQ(state().input_shape, std::optional(std::vector<Rect>{}));
  struct Case {
    const char* what;
    Point pointer;  // in the window
    bool takes;
  };
  const std::vector<Case> cases = {
      {"on the pill", {320, 150}, true},
      {"in the corner beside its arc", {72, 122}, false},
      {"on its left end, level with its middle", {70, 152}, true},
      {"just past its right end", {570, 152}, false},
      {"back on the pill", {100, 130}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktop.set_pointer(Point{at.x + c.pointer.x, at.y + c.pointer.y});
    clock.advance(overlay_panel::POINTER_POLL - 1ms);
    queue.run_due();
    EXPECT_LE(queue.pending(), 1u);
    clock.advance(1ms);
    queue.run_due();
    EXPECT_EQ(state().input_shape.has_value(), !c.takes);
    EXPECT_EQ(queue.pending(), 1u);  // the next poll, and only it
  }
  overlay::hide_overlay(nullptr);
  queue.run_until_idle();  // ends: the hidden pill's poll parks
  EXPECT_EQ(queue.pending(), 0u);
  EXPECT_EQ(state().input_shape, std::optional(std::vector<Rect>{}));
  EXPECT_EQ(state().opacity, 0.0);
}

TEST_F(OverlayPanelTest, WithoutACompositorTheFadeMovesThePillOffScreenAndTheShowBringsItBack) {
  desktop.set_composited(false);
  overlay::show_overlay(nullptr);
  queue.run_due();
  overlay::hide_overlay(nullptr);
  clock.advance(200ms);
  queue.run_due();
  EXPECT_EQ(state().frame, (Rect{-9999, -9999, 640, 200}));
  overlay::show_overlay(nullptr);
  queue.run_due();
  EXPECT_EQ(state().frame, (Rect{1920, 830, 640, 200}));
  EXPECT_EQ(state().opacity, 1.0);
}

TEST_F(OverlayPanelTest, BeforeTheNativeWindowAHideOnlyMovesItAway) {
  overlay_panel::uninstall_for_tests();
  auto plain = std::make_shared<overlay_panel::OverlayPanel>(deps());
  overlay_panel::install(plain);
  const uint64_t gen = overlay::hide_generation();
  overlay::hide_overlay(nullptr);
  queue.run_until_idle();
  EXPECT_EQ(overlay::hide_generation(), gen);
  EXPECT_EQ(state().frame.x, -9999);
  overlay::show_overlay(nullptr);
  queue.run_until_idle();
  // The whole monitor in pixels (scale 2), back in points.
  EXPECT_EQ(state().frame, (Rect{1280 + 640, 1080 - 200, 640, 200}));
  EXPECT_TRUE(state().visible);
}

TEST_F(OverlayPanelTest, ResizeOverlayRefusesSizesTheServerCannotTake) {
  testing_support::CommandHarness commands;
  struct Case {
    const char* args;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"width": 0, "height": 200})", false},    {R"({"width": -640, "height": 200})", false},
      {R"({"width": 640, "height": 4097})", false}, {R"({"width": 1e308, "height": 200})", false},
      {R"({"width": 640, "height": 1e-9})", true},  {R"({"width": 4096, "height": 4096})", true},
      {R"({"width": 700.5, "height": 180})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Rect before = state().frame;
    const auto reply = commands.call_from("overlay", "resize_overlay", c.args);
    queue.run_due();
    ASSERT_EQ(reply.ok, c.ok) << reply.value.dump();
    if (!c.ok) {
      EXPECT_EQ(reply.value, vq::json::Value("Invalid size"));
      EXPECT_EQ(state().frame, before);
    }
  }
  EXPECT_EQ(state().frame, (Rect{1280 + 610, 1030 - 180, 700, 180}));
  EXPECT_TRUE(pointer_over_pill(DockRect{0, 0, 1, 1, 0}, 0, 0));
  EXPECT_FALSE(overlay_panel::check_overlay_size(NA_N, 10));
  EXPECT_FALSE(overlay_panel::check_overlay_size(10, INF));
}

TEST_F(OverlayPanelTest, OnlyTheOverlayReportsItsRegionAndNullOrWidthZeroLetsEverythingThrough) {
  testing_support::CommandHarness commands;
  overlay::show_overlay(nullptr);
  queue.run_due();
  EXPECT_EQ(commands.rejected_from("main", "report_overlay_dock",
                                   R"({"rect": {"x": 0, "y": 0, "width": 640, "height": 200, "radius": 0}})"),
            "Only the overlay can report its hit region");
  queue.run_due();
  EXPECT_EQ(state().input_shape, std::optional(std::vector<Rect>{}));
  commands.ok_from("overlay", "report_overlay_dock",
                   R"({"rect": {"x": 70, "y": 120, "width": 500, "height": 64, "radius": 32}})");
  queue.run_due();
  EXPECT_EQ(state().input_shape, std::optional(pill_spans(pill)));
  for (const char* args :
       {R"({"rect": null})", R"({"rect": {"x": 0, "y": 0, "width": 0, "height": 9, "radius": 0}})"}) {
    SCOPED_TRACE(args);
    commands.ok_from("overlay", "report_overlay_dock",
                     R"({"rect": {"x": 70, "y": 120, "width": 500, "height": 64, "radius": 32}})");
    commands.ok_from("overlay", "report_overlay_dock", args);
    queue.run_due();
    EXPECT_EQ(state().input_shape, std::optional(std::vector<Rect>{}));
  }
}

// The overlay's page counts as the view that answers correction reviews from its load until it goes away:
// its web process ends, a new load begins, or its window closes. A review that waits for it then is
// dismissed at once (the clock never moves here: only the dismissal can end the wait), and the text stays as
// it was. Another window's page counts for nothing.
TEST(OverlayReviewViewTest, TheOverlaysPageIsAReviewViewWhileItIsLoaded) {
  overlay_panel::forget_review_view_for_tests();
  dictation_pipeline::dismiss_correction_review();
  platform::SimDesktopShell desktop;
  ASSERT_TRUE(desktop.set_up_web(platform::WebSetup{}));
  desktop.on_window_event(overlay_panel::follow_review_view);
  ASSERT_TRUE(desktop.create_window(*app_context::window_layout("main")));
  EXPECT_FALSE(dictation_pipeline::review_view_registered());
  desktop.page_ends("main", false);

  struct Case {
    const char* what;
    std::function<void()> go_away;
    bool registered_after;
  };
  const std::vector<Case> cases = {
      {"its web process ends", [&] { desktop.page_ends("overlay", false); }, false},
      {"it loads again", [&] { desktop.page_ends("overlay", true); }, true},
      {"its window closes", [&] { ASSERT_TRUE(desktop.close("overlay")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!desktop.window("overlay")) {
      ASSERT_TRUE(desktop.create_window(*app_context::window_layout("overlay")));
    }
    desktop.page_ends("overlay", true);  // a page already loaded is counted once
    ASSERT_TRUE(dictation_pipeline::review_view_registered());

    runtime::ManualClock clock;
    std::promise<void> emitted;
    dictation_pipeline::ReviewEnv env;
    env.clock = &clock;
    env.emit = [&emitted](const vq::json::Value&) { emitted.set_value(); };
    env.dbg = [](std::string_view) {};
    const std::vector<corrections::CandidateSuggestion> suspects = {{"pel lorin", "Pellorin", 5, 14}};
    auto review = std::async(std::launch::async, [&] {
      return dictation_pipeline::run_correction_review({"call pel lorin today", "call pel lorin today"},
                                                       suspects, std::nullopt, env);
    });
    emitted.get_future().wait();
    ASSERT_TRUE(clock.wait_parked(1));
    c.go_away();
    ASSERT_EQ(review.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(review.get().text, "call pel lorin today");
    EXPECT_EQ(dictation_pipeline::review_view_registered(), c.registered_after);
  }
  overlay_panel::forget_review_view_for_tests();
}

}  // namespace

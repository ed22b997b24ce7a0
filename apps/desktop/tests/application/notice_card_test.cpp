// The notice card on the simulated desktop and the manual clock: its geometry and pointer rules as tables,
// then the four commands as the notice view sends them, with the queue stepped by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <limits>

#include "application/app_context/app_context.hpp"
#include "application/commands/commands.hpp"
#include "application/main_window/main_window.hpp"
#include "application/notice/notice.hpp"
#include "application/notice/notice_testing.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "capture/sounds/sounds.hpp"
#include "capture/sounds/sounds_testing.hpp"
#include "command_harness.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "queue_steps.hpp"
#include "test_support.hpp"

namespace notice {
namespace {

using namespace std::chrono_literals;
using platform::Point;
using platform::Rect;
using platform::ScreenInfo;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using vq::json::Value;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(NoticeGeometryTest, HeightsOutsideOneToTheLargestWindowAreRefused) {
  struct Case {
    double height;
    std::optional<int> pixels;
  } cases[] = {
      {101, 101}, {100.2, 101}, {0.5, 1},  {4096, 4096},  // partial pixels round up so the view fits
      {0, {}},    {-3, {}},     {INF, {}}, {-INF, {}},   {NaN, {}}, {4096.5, {}}, {1e12, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    auto h = card_height(c.height);
    if (c.pixels) {
      ASSERT_TRUE(h) << h.error().message();
      EXPECT_EQ(*h, *c.pixels);
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().message(), "Invalid height");
    }
  }
}

TEST(NoticeGeometryTest, TheCardSitsTwelvePixelsInFromTheTopRightOfThePointersScreen) {
  const ScreenInfo left{Rect{0, 0, 1280, 800}, Rect{0, 27, 1280, 773}, 1};
  const ScreenInfo right{Rect{1280, -200, 1920, 1080}, Rect{1280, -200, 1920, 1040}, 2};
  struct Case {
    const char* what;
    std::vector<ScreenInfo> screens;
    std::optional<Point> pointer;
    std::optional<Rect> frame;
  } cases[] = {
      {"pointer on the first screen", {left, right}, Point{10, 10}, Rect{948, 39, 320, 101}},
      {"pointer on the second screen", {left, right}, Point{2000, -100}, Rect{2868, -188, 320, 101}},
      {"pointer on the second screen's first column",
       {left, right},
       Point{1280, 0},
       Rect{2868, -188, 320, 101}},
      {"pointer outside every screen", {left, right}, Point{-50, 900}, Rect{948, 39, 320, 101}},
      {"no pointer", {right, left}, std::nullopt, Rect{2868, -188, 320, 101}},
      {"no screens", {}, Point{10, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto screen = screen_under_pointer(c.screens, c.pointer);
    ASSERT_EQ(screen.has_value(), c.frame.has_value());
    if (screen) {
      EXPECT_EQ(card_frame(screen->visible, 101), *c.frame);
    }
  }
}

TEST(NoticeGeometryTest, ThePointerIsReportedInWholePixelsWithHalvesAwayFromZero) {
  const Rect card{948, 42, 320, 101};
  struct Case {
    double x, y;
    std::optional<Pointer> expected;
  } cases[] = {
      {948, 42, Pointer{0, 0}},            // the top-left corner is inside
      {950.5, 44.5, Pointer{3, 3}},        // halves go up, not to the even neighbour
      {951.49, 43.51, Pointer{3, 2}},      // nearest
      {1267.9, 142.9, Pointer{320, 101}},  // just inside the far corner rounds onto it
      {1268, 60, std::nullopt},            // the right edge is outside
      {1000, 143, std::nullopt},           // so is the bottom edge
      {947.9, 60, std::nullopt},           // left of the card
      {1000, 41.5, std::nullopt},          // above it
      {NaN, 60, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    EXPECT_EQ(pointer_over_card(card, c.x, c.y), c.expected);
  }
}

TEST(NoticeGeometryTest, AReportGoesOutOnEnteringMovingAndOnceOnLeaving) {
  const std::optional<Pointer> none;
  const Pointer a{3, 4};
  const Pointer b{3, 5};
  struct Case {
    const char* what;
    std::optional<Pointer> last, now;
    std::optional<std::optional<Pointer>> sent;
  } cases[] = {
      {"outside, still outside", none, none, std::nullopt},
      {"entering", none, a, std::optional<Pointer>(a)},
      {"resting", a, a, std::nullopt},
      {"moving a pixel", a, b, std::optional<Pointer>(b)},
      {"leaving", a, none, std::optional<Pointer>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pointer_report(c.last, c.now), c.sent);
  }
  EXPECT_EQ(vq::json::to_compact(pointer_json(Pointer{-2, 7})), R"({"x":-2,"y":7})");
  EXPECT_EQ(vq::json::to_compact(pointer_json(none)), "null");
}

// The card over the simulated desktop: the start-up windows, the card on a manual-clock queue, and the
// command table as the notice view reaches it.
class NoticeCardTest : public ::testing::Test {
 protected:
  NoticeCardTest() {
    settings::reset_user_settings_for_tests();
    EXPECT_TRUE(desktop().set_up_web(platform::WebSetup{}));
    for (const char* label : {"main", "notice"}) {
      auto layout = app_context::window_layout(label);
      layout->visible = false;
      EXPECT_TRUE(desktop().create_window(*layout));
    }
    desktop().set_screens({ScreenInfo{Rect{0, 0, 1280, 800}, Rect{0, 30, 1280, 770}, 1}});
    desktop().set_pointer(Point{10, 10});
    EXPECT_TRUE(create(desktop(), queue, app.handle()));
    context.app = app.handle();
    context.state = runtime;
    context.platform = sim.get();
    context.window = "notice";
  }
  ~NoticeCardTest() override {
    reset_card_for_tests();
    settings::reset_user_settings_for_tests();
  }

  platform::SimDesktopShell& desktop() { return sim->sim_desktop_shell(); }
  platform::WindowState card_window() { return *desktop().window("notice"); }

  commands::Answer call(std::string_view name, std::string_view args = "{}", std::string window = "notice") {
    return testing_support::call_inline(table, context, window, name, args);
  }

  void ok(std::string_view name, std::string_view args = "{}") {
    auto a = call(name, args);
    ASSERT_TRUE(a) << name << ": " << a.error().dump();
    EXPECT_EQ(*a, Value());
  }
  // Steps the manual clock by `d`, running what falls due on the way, in order.
  void step(runtime::Duration d) { testing_support::step_queue(clock, queue, d); }
  std::vector<RecordingEmitter::Event> pointer_events() const {
    std::vector<RecordingEmitter::Event> out;
    for (const auto& e : emitter->events())
      if (e.name == POINTER_EVENT) out.push_back(e);
    return out;
  }

  runtime::ManualClock clock;
  runtime::SerialQueue queue{"notice-test", clock};
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app{emitter};
  std::unique_ptr<platform::SimPlatform> sim = platform::make_sim_platform();
  state::SharedRuntimeState runtime = state::make_runtime_state();
  commands::Context context;
  commands::CommandTable table = commands::default_command_table();
};

TEST_F(NoticeCardTest, StartsConcealedAndOnlyTheNoticeViewDrivesIt) {
  EXPECT_EQ(card_window().opacity, 0.0);
  EXPECT_EQ(card_window().input_shape, std::vector<Rect>{});
  EXPECT_EQ(card_window().frame, (Rect{-9999, -9999, 320, 101}));
  for (const char* name : {"notice_show", "notice_hide", "notice_cue", "notice_open"}) {
    SCOPED_TRACE(name);
    auto a = call(name, R"({"height": 101, "animate": false, "target": "terms"})", "main");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), Value("Only the notice window may drive itself"));
  }
  EXPECT_EQ(queue.pending(), 0u);
  EXPECT_FALSE(desktop().window("main")->visible);
}

TEST_F(NoticeCardTest, AnInvalidHeightIsRefusedAndNothingIsPosted) {
  for (const char* args :
       {R"({"height": 0, "animate": true})", R"({"height": -1, "animate": true})",
        R"({"height": 5000, "animate": true})", R"({"height": 4096.01, "animate": true})"}) {
    SCOPED_TRACE(args);
    auto a = call("notice_show", args);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), Value("Invalid height"));
  }
  EXPECT_EQ(queue.pending(), 0u);
  EXPECT_FALSE(card().get()->visible());
}

TEST_F(NoticeCardTest, SlidesDownEightPixelsWhileFadingInThenGrowsDownwardAtOnce) {
  ok("notice_show", R"({"height": 101, "animate": true})");
  EXPECT_EQ(card_window().opacity, 0.0);  // only posted so far
  queue.run_due();
  EXPECT_EQ(card_window().frame, (Rect{948, 42 - 8, 320, 101}));
  EXPECT_EQ(card_window().opacity, 0.0);
  EXPECT_TRUE(card_window().visible);
  EXPECT_EQ(card_window().input_shape, std::nullopt);  // takes clicks
  EXPECT_FALSE(desktop().focused().has_value());       // and never the focus

  step(90ms);
  const auto half = card_window();
  EXPECT_GT(half.frame.y, 34);
  EXPECT_LT(half.frame.y, 42);
  EXPECT_GT(half.opacity, 0.3);
  EXPECT_LT(half.opacity, 0.7);
  step(90ms);
  EXPECT_EQ(card_window().frame, (Rect{948, 42, 320, 101}));
  EXPECT_DOUBLE_EQ(card_window().opacity, 1.0);

  // Shown: a taller card keeps its top edge and comes without animation.
  ok("notice_show", R"({"height": 160, "animate": true})");
  queue.run_due();
  EXPECT_EQ(card_window().frame, (Rect{948, 42, 320, 160}));
  EXPECT_DOUBLE_EQ(card_window().opacity, 1.0);
  step(300ms);
  EXPECT_EQ(card_window().frame, (Rect{948, 42, 320, 160}));
  EXPECT_FALSE(desktop().focused().has_value());
}

TEST_F(NoticeCardTest, HidingConcealsAtOnceOrFadesAndAShowInTheFadeWins) {
  ok("notice_show", R"({"height": 101, "animate": false})");
  queue.run_due();
  EXPECT_EQ(card_window().frame, (Rect{948, 42, 320, 101}));
  EXPECT_DOUBLE_EQ(card_window().opacity, 1.0);

  ok("notice_hide", R"({"animate": false})");
  queue.run_due();
  EXPECT_EQ(card_window().opacity, 0.0);
  EXPECT_EQ(card_window().input_shape, std::vector<Rect>{});
  EXPECT_TRUE(card_window().visible);  // never unmapped: a show maps nothing
  // Off the screen too, where a desktop without a compositor (opacity ignored) shows it nowhere.
  EXPECT_EQ(card_window().frame, (Rect{-9999, -9999, 320, 101}));

  ok("notice_show", R"({"height": 101, "animate": false})");
  ok("notice_hide", R"({"animate": true})");
  queue.run_due();
  EXPECT_EQ(card_window().input_shape, std::vector<Rect>{});  // clicks pass at once
  EXPECT_DOUBLE_EQ(card_window().opacity, 1.0);
  step(75ms);
  EXPECT_LT(card_window().opacity, 1.0);
  EXPECT_EQ(card_window().frame.x, 948);                      // the frame stays while it fades
  ok("notice_show", R"({"height": 101, "animate": false})");  // shown again mid-fade: the fade stops
  step(200ms);
  EXPECT_DOUBLE_EQ(card_window().opacity, 1.0);
  EXPECT_EQ(card_window().input_shape, std::nullopt);
  EXPECT_EQ(card_window().frame, (Rect{948, 42, 320, 101}));

  // A fade left alone ends transparent and off the screen after 150 ms.
  ok("notice_hide", R"({"animate": true})");
  step(135ms);
  EXPECT_GT(card_window().opacity, 0.0);
  step(15ms);
  EXPECT_EQ(card_window().opacity, 0.0);
  EXPECT_EQ(card_window().frame, (Rect{-9999, -9999, 320, 101}));
}

TEST_F(NoticeCardTest, ThePointerReachesOnlyTheNoticeViewWhileTheCardIsShown) {
  desktop().set_pointer(Point{958, 62});  // over where the card will be
  step(200ms);
  EXPECT_TRUE(pointer_events().empty());  // hidden: no poll at all
  EXPECT_EQ(queue.pending(), 0u);

  ok("notice_show", R"({"height": 101, "animate": false})");
  step(49ms);
  EXPECT_TRUE(pointer_events().empty());
  step(1ms);
  ASSERT_EQ(pointer_events().size(), 1u);
  EXPECT_EQ(pointer_events()[0].window, std::optional<std::string>("notice"));
  EXPECT_EQ(vq::json::to_compact(pointer_events()[0].payload), R"({"x":10,"y":20})");
  step(500ms);  // resting: nothing more
  EXPECT_EQ(pointer_events().size(), 1u);

  desktop().set_pointer(Point{959, 62});
  step(50ms);
  desktop().set_pointer(Point{2000, 62});  // off the card
  step(500ms);
  const auto events = pointer_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(vq::json::to_compact(events[1].payload), R"({"x":11,"y":20})");
  EXPECT_EQ(events[2].payload, Value());  // left: one null
  for (const auto& e : events) EXPECT_EQ(e.window, std::optional<std::string>("notice"));
  for (const auto& e : emitter->events()) EXPECT_TRUE(e.window) << e.name;  // nothing to every window

  // Hidden, the poll parks; shown again, the first report goes out even for the same place.
  desktop().set_pointer(Point{958, 62});
  step(50ms);
  ASSERT_EQ(pointer_events().size(), 4u);
  ok("notice_hide", R"({"animate": false})");
  step(500ms);
  EXPECT_EQ(pointer_events().size(), 4u);
  EXPECT_EQ(queue.pending(), 0u);
  ok("notice_show", R"({"height": 101, "animate": false})");
  ok("notice_hide", R"({"animate": false})");
  ok("notice_show", R"({"height": 101, "animate": false})");
  queue.run_due();
  EXPECT_EQ(queue.pending(), 1u);  // one poll however often it was shown
  step(50ms);
  ASSERT_EQ(pointer_events().size(), 5u);
  EXPECT_EQ(vq::json::to_compact(pointer_events()[4].payload), R"({"x":10,"y":20})");
}

TEST_F(NoticeCardTest, OpeningTheListsShowsTheMainWindowThenNavigates) {
  for (const char* target : {"terms", "blocked"}) {
    SCOPED_TRACE(target);
    emitter->clear();
    ASSERT_TRUE(desktop().hide("main"));
    ok("notice_open", std::string(R"({"target": ")") + target + "\"}");
    EXPECT_TRUE(desktop().window("main")->visible);
    EXPECT_EQ(emitter->names(),
              (std::vector<std::string>{"voxquill://navigate-settings", "voxquill://learn-open"}));
    EXPECT_EQ(emitter->texts("voxquill://navigate-settings"), std::vector<std::string>{"dictation"});
    EXPECT_EQ(emitter->texts("voxquill://learn-open"), std::vector<std::string>{target});
    for (const auto& e : emitter->events()) EXPECT_FALSE(e.window);  // to every window
  }
  emitter->clear();
  ASSERT_TRUE(desktop().hide("main"));
  auto a = call("notice_open", R"({"target": "x"})");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), Value("Unknown target x"));
  EXPECT_FALSE(desktop().window("main")->visible);
  EXPECT_TRUE(emitter->events().empty());
}

// The cue goes through the installed platform and the process's main queue, as in the program.
TEST_F(NoticeCardTest, TheCuePlaysDoneOnlyWithSoundFeedbackOn) {
  auto installed = platform::make_sim_platform();
  platform::SimSoundPlayer& player = installed->sim_sound_player();
  ASSERT_TRUE(platform::install(std::move(installed)));
  testing_support::TempDir cues;
  { std::ofstream(cues.path() / "done.wav") << "RIFF"; }
  sounds::reset_cue_dir_for_tests();
  ASSERT_TRUE(sounds::set_cue_dir(cues.path()));
  // Everything the command posted to the main queue has run once a later task has.
  const auto drain_main_queue = [] {
    std::promise<void> done;
    runtime::main_queue().post([&done] { done.set_value(); });
    done.get_future().wait();
  };
  struct Case {
    bool feedback;
    size_t played;
  } cases[] = {{true, 1}, {false, 1}, {true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feedback);
    ASSERT_TRUE(settings::USER_SETTINGS.change_checked(
        [&](settings::UserSettings& s) { s.general.sound_feedback = c.feedback; }));
    ok("notice_cue");
    drain_main_queue();
    const auto played = player.played();
    ASSERT_EQ(played.size(), c.played);
    EXPECT_EQ(played.back().filename(), "done.wav");
  }
  sounds::reset_cue_dir_for_tests();
}

}  // namespace
}  // namespace notice

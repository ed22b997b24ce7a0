// The translation window on the simulated desktop and the manual clock: the size rule, where it opens,
// the layout change, what a move stores, the pointer's screen, the summary card and its check, and the
// three commands as the views send them, with the queue stepped by the test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "application/commands/commands.hpp"
#include "application/translate_window/translate_window.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "capture/audio/speech_calls.hpp"
#include "platform/sim/sim_platform.hpp"
#include "queue_steps.hpp"
#include "test_support.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/session.hpp"
#include "translation/translate/window_calls.hpp"
#include "translation/translate/window_calls_testing.hpp"

namespace translate_window {
namespace {

using namespace std::chrono_literals;
using platform::Point;
using platform::Rect;
using platform::ScreenInfo;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using translate::ViewGeometry;
using translate::ViewMode;
using vq::json::Value;

ViewGeometry geo(std::optional<int32_t> x, std::optional<int32_t> y, std::optional<double> width,
                 std::optional<double> height) {
  ViewGeometry g;
  g.x = x;
  g.y = y;
  g.width = width;
  g.height = height;
  return g;
}

TEST(TranslateWindowSizeTest, StoredSizesAreKeptOnlyWhereTheyMakeAWindow) {
  struct Case {
    const char* what;
    ViewMode mode;
    ViewGeometry stored;
    ContentSize size;
  } cases[] = {
      {"nothing stored: chat", ViewMode::Chat, {}, {560, 400}},
      {"nothing stored: caption", ViewMode::Caption, {}, {1100, 160}},
      {"the card's height is not restored", ViewMode::Chat, geo({}, {}, {}, 200), {560, 400}},
      {"220 is still too low", ViewMode::Chat, geo({}, {}, {}, 220), {560, 400}},
      {"221 stays", ViewMode::Chat, geo({}, {}, {}, 221), {560, 221}},
      {"a low caption height takes the caption's default",
       ViewMode::Caption,
       geo({}, {}, {}, 150),
       {1100, 160}},
      {"a narrow width becomes 280", ViewMode::Chat, geo({}, {}, 100, {}), {280, 400}},
      {"280 stays", ViewMode::Caption, geo({}, {}, 280, 300), {280, 300}},
      {"a wide width stays", ViewMode::Chat, geo({}, {}, 900.5, 600), {900.5, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(content_size(c.mode, c.stored), c.size);
  }
}

TEST(TranslateWindowSizeTest, TheWindowFollowsThePointersScreenUnlessItsCentreIsOnIt) {
  const ScreenInfo left{Rect{0, 0, 1280, 800}, Rect{0, 0, 1280, 800}, 1};
  const ScreenInfo right{Rect{1280, 0, 1920, 1080}, Rect{1280, 0, 1920, 1080}, 1};
  struct Case {
    const char* what;
    Rect window;
    std::optional<Point> pointer;
    std::optional<Point> to;
  } cases[] = {
      {"on the pointer's screen", {100, 100, 560, 400}, Point{10, 10}, std::nullopt},
      {"on the other screen", {1500, 100, 560, 400}, Point{10, 10}, Point{680, 360}},
      {"the pointer on the second screen's first column",
       {100, 100, 560, 400},
       Point{1280, 0},
       Point{2600, 640}},
      {"the centre on the right edge is off the screen",
       {1000, 100, 560, 400},
       Point{10, 10},
       Point{680, 360}},
      {"half on each, the centre on the pointer's", {1000, 100, 560, 400}, Point{1500, 10}, std::nullopt},
      {"no pointer: the first screen", {1500, 100, 560, 400}, std::nullopt, Point{680, 360}},
      {"a pointer off every screen: the first", {100, 100, 560, 400}, Point{-5, -5}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(follow_pointer(c.window, {left, right}, c.pointer), c.to);
  }
  EXPECT_EQ(follow_pointer({5000, 0, 10, 10}, {}, Point{0, 0}), std::nullopt);
}

// The window over the simulated desktop: a settings record of its own whose writes are counted, the window
// on a manual-clock queue, the command table as the views reach it.
class TranslateWindowTest : public ::testing::Test {
 protected:
  TranslateWindowTest() {
    EXPECT_TRUE(desktop().set_up_web(platform::WebSetup{}));
    desktop().on_window_event([this](const platform::WindowEvent& e) { window->on_window_event(e); });
    desktop().set_pointer(Point{640, 400});
    install(window);
    // The calls the commands and the session make, as start-up installs them.
    translate::install_window_calls({.show = show_translate_window,
                                     .close = close_translate_window,
                                     .shrink_for_card = shrink_translate_window_for_card,
                                     .hide = hide_translate_window,
                                     .apply_view_mode = apply_view_mode_to_window});
    context.app = app.handle();
    context.state = runtime;
    context.platform = sim.get();
    context.settings = &holder;
    context.window = "translate";
    audio::set_speech_calls({.speak = {}, .stop = [this] { ++speech_stops; }});
  }
  ~TranslateWindowTest() override {
    reset();
    audio::set_speech_calls({});
    translate::reset_window_calls_for_tests();
    translate::INTERPRET.store(false);
    CARD_MODE.store(false);
    (void)PRE_CARD_FRAME.take();
  }

  platform::SimDesktopShell& desktop() { return sim->sim_desktop_shell(); }
  std::optional<platform::WindowState> win() { return desktop().window(LABEL); }
  translate::TranslateSettings stored() {
    return holder.read([](const settings::UserSettings& s) { return s.translate; });
  }
  void store(const std::function<void(translate::TranslateSettings&)>& f) {
    holder.change([&](settings::UserSettings& s) { f(s.translate); });
  }
  void show() {
    window->post_show();
    queue.run_due();
  }
  // Steps the manual clock by `d`, running what falls due on the way, in order.
  void step(runtime::Duration d) { testing_support::step_queue(clock, queue, d); }
  commands::Answer call(std::string_view name, std::string_view args = "{}", std::string from = "translate") {
    commands::Context c = context;
    c.window = std::move(from);
    // A command whose worker answers after the dispatch (the settings save) is waited for.
    struct Replies {
      std::mutex mu;
      std::condition_variable cv;
      std::vector<commands::Answer> answers;
    };
    auto replies = std::make_shared<Replies>();
    auto parsed = vq::json::parse(args);
    EXPECT_TRUE(parsed) << args;
    const commands::Spawner inline_spawn = [](std::function<void()> work) { work(); };
    EXPECT_TRUE(commands::dispatch_command(table,
                                           {std::string(name), *parsed, c,
                                            [replies](commands::Answer a) {
                                              std::lock_guard lock(replies->mu);
                                              replies->answers.push_back(a);
                                              replies->cv.notify_all();
                                            }},
                                           inline_spawn));
    std::unique_lock lock(replies->mu);
    replies->cv.wait_for(lock, std::chrono::seconds(30), [&] { return !replies->answers.empty(); });
    const std::vector<commands::Answer>& answers = replies->answers;
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? commands::Answer(vq::unexpected(Value("no answer"))) : answers[0];
  }
  void ok(std::string_view name, std::string_view args = "{}", std::string from = "translate") {
    auto a = call(name, args, std::move(from));
    ASSERT_TRUE(a) << name << ": " << a.error().dump();
    EXPECT_EQ(*a, Value());
  }
  bool logged(std::string_view line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  runtime::ManualClock clock;
  runtime::SerialQueue queue{"translate-window-test", clock};
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app{emitter};
  std::unique_ptr<platform::SimPlatform> sim = platform::make_sim_platform();
  state::SharedRuntimeState runtime = state::make_runtime_state();
  int writes = 0;
  settings::SettingsHolder holder{[this](const settings::UserSettings&) -> vq::Result<void> {
    ++writes;
    return {};
  }};
  std::vector<std::string> lines;
  std::shared_ptr<Window> window = std::make_shared<Window>(
      Deps{&desktop(), &queue, &holder, app.handle(), [this](std::string_view l) { lines.emplace_back(l); }});
  commands::Context context;
  commands::CommandTable table = commands::default_command_table();
  int speech_stops = 0;
};

TEST_F(TranslateWindowTest, OpensWhereTheLayoutSaysAsAFloatingWindowThatTakesNoFocus) {
  const ScreenInfo one{Rect{0, 0, 1280, 800}, Rect{0, 0, 1280, 770}, 1};
  // 2880 × 1800 pixels.
  const ScreenInfo two{Rect{0, 0, 1440, 900}, Rect{0, 0, 1440, 900}, 2};
  struct Case {
    const char* what;
    ScreenInfo screen;
    ViewMode mode;
    ViewGeometry stored;
    Rect frame;
  } cases[] = {
      {"chat: 40 from the right and bottom edges", one, ViewMode::Chat, {}, {680, 360, 560, 400}},
      {"caption: centred, 80 above the bottom", one, ViewMode::Caption, {}, {90, 560, 1100, 160}},
      {"scale 2: 80 pixels to the right and below", two, ViewMode::Chat, {}, {840, 460, 560, 400}},
      {"a stored corner in pixels", two, ViewMode::Chat, geo(200, 100, {}, {}), {100, 50, 560, 400}},
      {"x without y: the default place", one, ViewMode::Chat, geo(5, {}, 600, {}), {640, 360, 600, 400}},
      {"the stored size", one, ViewMode::Caption, geo(10, 20, 700, 300), {10, 20, 700, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    desktop().set_screens({c.screen});
    store([&](translate::TranslateSettings& t) {
      t = {};
      t.view_mode = c.mode;
      (c.mode == ViewMode::Chat ? t.chat_geometry : t.caption_geometry) = c.stored;
    });
    show();
    const auto w = win();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->frame, c.frame);
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(w->layout.page, "index.html#translate");
    EXPECT_EQ(w->layout.title, "");
    EXPECT_TRUE(w->layout.keep_above);
    EXPECT_TRUE(w->layout.transparent);
    EXPECT_FALSE(w->layout.decorated);
    EXPECT_TRUE(w->layout.resizable);
    EXPECT_FALSE(desktop().focused().has_value());
    EXPECT_TRUE(desktop().close(LABEL));
  }
}

TEST_F(TranslateWindowTest, OlderFrameKeysFillTheChatLayoutOnceAndStayAsTheyWere) {
  store([](translate::TranslateSettings& t) {
    t.chat_geometry.x = 30;
    t.window_x = 300;
    t.window_y = 40;
    t.window_width = 610;
    t.window_height = 410;
  });
  const int before = writes;
  show();
  const auto t = stored();
  EXPECT_EQ(t.chat_geometry, (ViewGeometry{30, 40, 610.0, 410.0}));  // x was there already
  EXPECT_EQ(t.window_x, 300);
  EXPECT_EQ(t.window_height, 410.0);
  EXPECT_GT(writes, before);
  EXPECT_EQ(win()->frame, (Rect{30, 40, 610, 410}));
  // Shown again: the existing window, nothing read or written.
  store([](translate::TranslateSettings& s) { s.chat_geometry = {}; });
  const int again = writes;
  show();
  EXPECT_EQ(writes, again);
  EXPECT_EQ(stored().chat_geometry, ViewGeometry{});
}

TEST_F(TranslateWindowTest, EveryMoveAndResizeIsStoredForTheLayoutInUse) {
  desktop().set_screens({ScreenInfo{Rect{0, 0, 1440, 900}, Rect{0, 0, 1440, 900}, 2}});
  store([](translate::TranslateSettings& t) { t.chat_geometry.x = 7; });
  show();
  const int before = writes;
  desktop().user_sets_frame(LABEL, Rect{100, 50, 500, 300});  // a move and a resize: two events
  EXPECT_EQ(writes, before + 2);
  EXPECT_EQ(stored().chat_geometry, (ViewGeometry{200, 100, 500.0, 300.0}));  // x and y in pixels
  EXPECT_EQ(stored().caption_geometry, ViewGeometry{});
  // Another window's moves are not ours.
  platform::WindowLayout other;
  other.label = "main";
  other.width = other.height = 10;
  EXPECT_TRUE(desktop().create_window(other));
  desktop().user_sets_frame("main", Rect{1, 1, 20, 20});
  EXPECT_EQ(writes, before + 2);
}

TEST_F(TranslateWindowTest, ALayoutChangeResizesStoresAndTellsEveryWindow) {
  desktop().set_screens({ScreenInfo{Rect{0, 0, 1440, 900}, Rect{0, 0, 1440, 900}, 2}});
  store([](translate::TranslateSettings& t) {
    t.view_mode = ViewMode::Caption;
    t.caption_geometry = geo(100, 200, 1000, 300);
  });
  show();
  EXPECT_EQ(win()->frame, (Rect{50, 100, 1000, 300}));
  ok("set_translate_view_mode", R"({"mode": "chat"})");
  EXPECT_EQ(stored().view_mode, ViewMode::Chat);
  EXPECT_EQ(emitter->payloads(translate::VIEW_MODE_EVENT), std::vector<Value>{Value("chat")});
  queue.run_due();
  // No stored chat corner: margins of 40 pixels, not scaled (2880 − 1120 − 40, 1800 − 800 − 40 over 2).
  EXPECT_EQ(win()->frame, (Rect{860, 480, 560, 400}));
  // The new frame is the chat layout's now; the caption's stays.
  EXPECT_EQ(stored().chat_geometry, (ViewGeometry{1720, 960, 560.0, 400.0}));
  EXPECT_EQ(stored().caption_geometry, (ViewGeometry{100, 200, 1000.0, 300.0}));
  ok("set_translate_view_mode", R"({"mode": "caption"})");
  queue.run_due();
  EXPECT_EQ(win()->frame, (Rect{50, 100, 1000, 300}));

  for (const char* bad : {R"({"mode": "Chat"})", R"({"mode": "captions"})", R"({"mode": ""})"}) {
    SCOPED_TRACE(bad);
    const int before = writes;
    auto a = call("set_translate_view_mode", bad);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), Value("invalid mode"));
    EXPECT_EQ(writes, before);
    EXPECT_EQ(queue.pending(), 0u);
  }
  EXPECT_EQ(emitter->payloads(translate::VIEW_MODE_EVENT),
            (std::vector<Value>{Value("chat"), Value("caption")}));
  EXPECT_EQ(stored().view_mode, ViewMode::Caption);
}

TEST_F(TranslateWindowTest, ShownAgainItComesToThePointersScreenOnlyWhenItIsElsewhere) {
  desktop().set_screens({ScreenInfo{Rect{0, 0, 1280, 800}, Rect{0, 0, 1280, 800}, 1},
                         ScreenInfo{Rect{1280, 0, 1920, 1080}, Rect{1280, 0, 1920, 1080}, 1}});
  show();
  desktop().user_sets_frame(LABEL, Rect{1500, 300, 560, 400});
  desktop().set_pointer(Point{1600, 500});
  show();
  EXPECT_EQ(win()->frame, (Rect{1500, 300, 560, 400}));
  EXPECT_FALSE(logged("WINDOW on another display — following the cursor's screen"));
  desktop().set_pointer(Point{100, 100});
  show();
  EXPECT_EQ(win()->frame, (Rect{680, 360, 560, 400}));
  EXPECT_TRUE(logged("WINDOW on another display — following the cursor's screen"));
  EXPECT_TRUE(logged("CLAMP: pos=1500,300 size=560x400"));
  EXPECT_FALSE(desktop().focused().has_value());
  EXPECT_EQ(desktop().fronts(LABEL), 3);  // made, then each show brings it to the front
}

TEST_F(TranslateWindowTest, TheCardKeepsTheTopEdgeAndCentreAndItsDragsAreNotStored) {
  show();
  ASSERT_EQ(win()->frame, (Rect{680, 360, 560, 400}));
  const ViewGeometry before_card = stored().chat_geometry;
  window->post_shrink_for_card();
  queue.run_due();
  EXPECT_TRUE(CARD_MODE.load());
  EXPECT_TRUE(logged("CARD shrink from 560x400"));
  step(8 * ANIMATION_FRAME);
  const Rect mid = win()->frame;  // on its way
  EXPECT_GT(mid.width, 440);
  EXPECT_LT(mid.width, 560);
  EXPECT_EQ(mid.y, 360);
  step(4 * ANIMATION_FRAME);
  EXPECT_EQ(win()->frame, (Rect{740, 360, 440, 200}));
  desktop().user_sets_frame(LABEL, Rect{10, 20, 440, 200});  // the user drags the card
  step(CARD_CHECK);
  EXPECT_TRUE(logged("CARD post-anim size 440x200"));
  EXPECT_FALSE(logged("CARD animate missed — hard resize fallback"));
  EXPECT_EQ(stored().chat_geometry, before_card);

  // Hiding keeps the card; the next show puts the frame from before the shrink back.
  ok("translate_close_window");
  queue.run_due();
  EXPECT_FALSE(win()->visible);
  EXPECT_TRUE(CARD_MODE.load());
  show();
  EXPECT_FALSE(CARD_MODE.load());
  EXPECT_EQ(win()->frame, (Rect{680, 360, 560, 400}));
  EXPECT_TRUE(win()->visible);
  desktop().user_sets_frame(LABEL, Rect{600, 300, 560, 400});
  EXPECT_EQ(stored().chat_geometry, (ViewGeometry{600, 300, 560.0, 400.0}));
}

TEST_F(TranslateWindowTest, TheCheckAfter450MsResizesACardThatMissedByMoreThan8Points) {
  struct Case {
    Rect left_at;  // where the window manager left the card
    Rect after;
    bool fallback;
  } cases[] = {
      {{740, 360, 447, 207}, {740, 360, 447, 207}, false},
      {{740, 360, 432, 192}, {740, 360, 432, 192}, false},
      {{740, 360, 449, 200}, {740, 360, 440, 200}, true},
      {{740, 360, 440, 191}, {740, 360, 440, 200}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left_at.width * 1000 + c.left_at.height);
    lines.clear();
    show();
    window->post_shrink_for_card();
    step(CARD_FRAMES * ANIMATION_FRAME);
    desktop().user_sets_frame(LABEL, c.left_at);
    step(CARD_CHECK - CARD_FRAMES * ANIMATION_FRAME - 1ms);
    EXPECT_EQ(win()->frame, c.left_at);  // not before 450 ms
    step(1ms);
    EXPECT_EQ(win()->frame, c.after);
    EXPECT_EQ(logged("CARD animate missed — hard resize fallback"), c.fallback);
    EXPECT_TRUE(desktop().close(LABEL));
  }
}

TEST_F(TranslateWindowTest, ClosedItIsMadeAgainAndWithoutAWindowNothingHappens) {
  window->post_shrink_for_card();
  window->post_hide();
  window->post_close();
  window->post_view_mode(ViewMode::Caption);
  step(1s);
  EXPECT_FALSE(win());
  EXPECT_FALSE(CARD_MODE.load());
  show();
  ASSERT_TRUE(win());
  window->post_close();
  queue.run_due();
  EXPECT_FALSE(win());
  show();
  EXPECT_TRUE(win());
  // A close asked of the window (the window manager's) is not intercepted.
  desktop().user_closes(LABEL);
  queue.run_due();
  EXPECT_FALSE(win());
}

TEST_F(TranslateWindowTest, SpokenOutputIsStoredAndAnnouncedAndSwitchingItOffStopsSpeech) {
  ok("translate_set_interpret", R"({"on": true})");
  EXPECT_TRUE(translate::INTERPRET.load());
  EXPECT_TRUE(stored().interpret);
  EXPECT_EQ(speech_stops, 0);  // starts nothing
  ok("translate_set_interpret", R"({"on": false})", "main");
  EXPECT_FALSE(translate::INTERPRET.load());
  EXPECT_FALSE(stored().interpret);
  EXPECT_EQ(speech_stops, 1);
  EXPECT_EQ(emitter->payloads(translate::INTERPRET_EVENT), (std::vector<Value>{Value(true), Value(false)}));
}

TEST_F(TranslateWindowTest, AWholeRecordSavedBeforeInterpretationChangedKeepsIt) {
  const Value composed = *call("get_settings", "{}", "main");  // the main window's copy, interpret off
  ok("translate_set_interpret", R"({"on": true})");
  Value record = composed;
  record["translate"]["skipSameLanguage"] = true;  // what the user changed on the page
  Value args = Value::object();
  args["settings"] = record;
  ok("save_settings", vq::json::to_compact(args), "main");
  EXPECT_TRUE(stored().interpret);
  EXPECT_TRUE(stored().skip_same_language);
  EXPECT_EQ(*call("get_translate_interpret"), Value(true));
}

TEST_F(TranslateWindowTest, LiveTranslationReachesTheWindowThroughItsInstalledCalls) {
  const translate::SessionEnv env = translate::session_env();
  env.show_window(app.handle());
  queue.run_due();
  ASSERT_TRUE(win());
  env.shrink_window_for_card(app.handle());
  step(CARD_CHECK);
  EXPECT_EQ(win()->frame, (Rect{740, 360, 440, 200}));
  env.close_window(app.handle());
  queue.run_due();
  EXPECT_FALSE(win());
  env.show_window(nullptr);  // before the handle is stored: nothing
  queue.run_due();
  EXPECT_FALSE(win());
}

}  // namespace
}  // namespace translate_window

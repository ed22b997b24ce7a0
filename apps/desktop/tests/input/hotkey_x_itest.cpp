// The event tap over a real X server (Xvfb, started by support/with_x_session.sh): key codes of XTest-posted
// keys, the hold gesture with the watchdog on the manual clock, our own posts, swallowing by grab and the
// permission report. Keys are posted by the test's own XTest client connection; waits for the X server are
// real and bounded.
#include <gtest/gtest.h>
#include <poll.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "flow_recorder.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/hotkey/bindings.hpp"
#include "input/hotkey/capture.hpp"
#include "input/hotkey/capture_testing.hpp"
#include "input/hotkey/gestures.hpp"
#include "input/hotkey/gestures_testing.hpp"
#include "input/hotkey/listener.hpp"
#include "input/hotkey/tap_state_testing.hpp"
#include "input/permissions/permissions.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_permissions.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/x11/linux_event_tap.hpp"
#include "platform/linux/x11/x_display.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using platform::TapEvent;
using platform::TapEventType;
using platform::TapVerdict;
using testing_support::FlowRecorder;
namespace f = platform::tap_flags;

// The role, with every event its taps deliver recorded after the callback handled it; a test may answer
// verdicts itself and stall the callback on a chosen event until it lets go.
class RecordingTap final : public platform::EventTap {
 public:
  explicit RecordingTap(platform::EventTap& inner) : inner_(inner) {}

  bool trusted() override { return inner_.trusted(); }
  vq::Result<std::unique_ptr<platform::Tap>> create_tap(platform::TapCallback cb) override {
    return inner_.create_tap([this, cb](const TapEvent& e) {
      std::function<std::optional<TapVerdict>(const TapEvent&)> answer;
      {
        std::unique_lock lock(mu_);
        if (stall_ && stall_(e)) {
          stall_ = nullptr;
          stalled_ = true;
          cv_.notify_all();
          cv_.wait(lock, [&] { return !stalled_; });
        }
        answer = answer_;
      }
      std::optional<TapVerdict> verdict;
      if (answer) verdict = answer(e);
      if (!verdict) verdict = cb ? cb(e) : TapVerdict::PassOn;
      // Recorded once the callback is done with it, so a test that saw it may look at its effects.
      std::lock_guard lock(mu_);
      events_.push_back(e);
      cv_.notify_all();
      return *verdict;
    });
  }
  bool key_state(uint16_t k) override { return inner_.key_state(k); }
  uint64_t flags_state() override { return inner_.flags_state(); }
  bool button_state(uint8_t b) override { return inner_.button_state(b); }
  vq::Result<void> post_tagged(std::span<const PostedKey> e) override { return inner_.post_tagged(e); }

  std::vector<std::string> refused() { return inner_.take_refused_grabs(); }
  void answer_with(std::function<std::optional<TapVerdict>(const TapEvent&)> a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  void stall_on(std::function<bool(const TapEvent&)> when) {
    std::lock_guard lock(mu_);
    stall_ = std::move(when);
  }
  bool wait_stalled() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return stalled_; });
  }
  void let_go() {
    std::lock_guard lock(mu_);
    stalled_ = false;
    cv_.notify_all();
  }
  // Waits until `n` events were delivered.
  bool wait_events(size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }
  std::vector<TapEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 protected:
  void apply_grab_set(const platform::GrabSet& g) override { inner_.set_grab_set(g); }

 private:
  platform::EventTap& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<TapEvent> events_;
  std::function<std::optional<TapVerdict>(const TapEvent&)> answer_;
  std::function<bool(const TapEvent&)> stall_;
  bool stalled_ = false;
};

platform::GrabSet escape_grab() {
  platform::GrabSet g;
  g.keys = {{53, 0}};
  return g;
}

class XTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    xt_ = XOpenDisplay(nullptr);
    ASSERT_NE(xt_, nullptr);
    ::setenv("XDG_DATA_HOME", (home_.path() / "xdg").c_str(), 1);
    ::unsetenv("VOXQUILL_FN_KEY");
    hotkey::reset_hotkey_statics_for_tests();
    hotkey::reset_capture_for_tests();
    dictation_pipeline::PREWARM_GO.store(false);
    settings::reset_user_settings_for_tests();
  }
  void TearDown() override {
    listener_.reset();
    hotkey::install_return_sender_for_tests(nullptr);
    direct_.reset();
    if (runner_.joinable()) runner_.join();
    if (window_) XDestroyWindow(xt_, window_);
    if (xt_) XCloseDisplay(xt_);
    settings::reset_user_settings_for_tests();
    hotkey::reset_capture_for_tests();
  }

  int keycode(KeySym sym) { return XKeysymToKeycode(xt_, sym); }
  void post(int kc, bool down) {
    XTestFakeKeyEvent(xt_, kc, down, CurrentTime);
    XSync(xt_, False);
  }
  // Posts and waits until the tap delivered one more event.
  void post_seen(int kc, bool down) {
    size_t before = rec_.events().size();
    post(kc, down);
    ASSERT_TRUE(rec_.wait_events(before + 1))
        << "keycode " << kc << (down ? " down" : " up") << " after " << [&] {
             std::string t;
             for (const auto& e : rec_.events())
               t += std::to_string(int(e.type)) + ":" + std::to_string(e.key_code) + " ";
             return t;
           }();
  }

  // The tap alone, with a callback answering `verdict`.
  void start_direct() {
    auto tap = rec_.create_tap([](const TapEvent&) { return TapVerdict::PassOn; });
    ASSERT_TRUE(tap) << tap.error().message();
    direct_ = std::move(*tap);
    runner_ = std::thread([this] { direct_->run(); });
  }
  void stop_direct() {
    direct_->stop();
    runner_.join();
  }

  void start_listener() {
    hotkey::HotkeyListener::Options o;
    o.run_watchdog = false;
    listener_ = std::make_unique<hotkey::HotkeyListener>(app_.handle(), rt_, rec_, clock_, o);
    listener_->start();
    // The tap thread opens its own connection and selects the raw events: a bounded wait on the X server.
    for (int i = 0; i < 500 && !hotkey::event_tap_active(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(hotkey::event_tap_active());
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock_.advance(hotkey::WATCHDOG_TICK);
      listener_->watchdog().tick();
    }
  }

  // Posts an X button press or release and waits until the tap delivered one more event.
  void post_button_seen(unsigned button, bool down) {
    size_t before = rec_.events().size();
    XTestFakeButtonEvent(xt_, button, down, CurrentTime);
    XSync(xt_, False);
    ASSERT_TRUE(rec_.wait_events(before + 1)) << "button " << button << (down ? " down" : " up");
  }
  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(xt_, -1, x, y, CurrentTime);
    XSync(xt_, False);
  }

  // A mapped window with the keyboard focus and the pointer that records its key and button presses.
  void focus_window() {
    window_ = XCreateSimpleWindow(xt_, DefaultRootWindow(xt_), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(xt_, window_, KeyPressMask | ButtonPressMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(xt_, window_);
    XEvent ev;
    do {
      XNextEvent(xt_, &ev);
    } while (ev.type != MapNotify);
    XSetInputFocus(xt_, window_, RevertToParent, CurrentTime);
    move_pointer(50, 50);
  }
  // Pumps the window's events (bounded) until one satisfies `until`; key presses (keycode) and button
  // presses (BUTTON + button) are kept for `window_presses_until`.
  static constexpr int BUTTON = 1000;
  bool pump_window(const std::function<bool(const XEvent&)>& until) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(xt_)) {
        XEvent ev;
        XNextEvent(xt_, &ev);
        if (ev.type == KeyPress) {
          presses_.push_back(static_cast<int>(ev.xkey.keycode));
          press_states_.push_back(ev.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask));
        }
        if (ev.type == ButtonPress) presses_.push_back(BUTTON + static_cast<int>(ev.xbutton.button));
        if (until(ev)) return true;
      }
      // Block on the X connection until the server sends more (bounded by the deadline).
      pollfd pfd{ConnectionNumber(xt_), POLLIN, 0};
      poll(&pfd, 1, 50);
    }
    return false;
  }
  // The presses the window got until it saw the key press `until` (bounded).
  std::vector<int> window_presses_until(int until) {
    pump_window(
        [&](const XEvent& ev) { return ev.type == KeyPress && static_cast<int>(ev.xkey.keycode) == until; });
    return std::exchange(presses_, {});
  }
  // Waits until the window lost the keyboard to a grab (true) or got it back when the grab ended (false).
  bool wait_keyboard_grab(bool grabbed) {
    return pump_window([&](const XEvent& ev) {
      return grabbed ? ev.type == FocusOut && ev.xfocus.mode == NotifyGrab
                     : ev.type == FocusIn && ev.xfocus.mode == NotifyUngrab;
    });
  }
  // The modifier state (Shift, Control, Alt, Super) of the window's next press of `key` (bounded; ~0u when
  // none came).
  unsigned window_press_state(int key) {
    presses_.clear();
    press_states_.clear();
    bool got = pump_window(
        [&](const XEvent& ev) { return ev.type == KeyPress && static_cast<int>(ev.xkey.keycode) == key; });
    return got ? press_states_.back() : ~0u;
  }
  // Whether the X server has the key down.
  bool x_key_down(int kc) {
    char keys[32] = {};
    XQueryKeymap(xt_, keys);
    return (keys[kc / 8] >> (kc % 8)) & 1;
  }
  std::vector<std::string> captured() {
    std::vector<std::string> out;
    for (const auto& v : emitter_->payloads(hotkey::SHORTCUT_CAPTURED_EVENT))
      out.push_back(vq::json::to_compact(v));
    return out;
  }

  testing_support::TempDir home_;
  Display* xt_ = nullptr;
  Window window_ = 0;
  std::vector<int> presses_;
  std::vector<unsigned> press_states_;
  runtime::ManualClock clock_;
  std::unique_ptr<platform::EventTap> linux_ = platform::x11::make_linux_event_tap(clock_);
  RecordingTap rec_{*linux_};
  std::unique_ptr<platform::Tap> direct_;
  std::thread runner_;
  std::shared_ptr<testing_support::RecordingEmitter> emitter_ =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app_{emitter_};
  state::SharedRuntimeState rt_ = state::make_runtime_state();
  FlowRecorder flow_{clock_};
  std::unique_ptr<hotkey::HotkeyListener> listener_;
};

TEST_F(XTapTest, MainKeysAndModifiersArriveWithTheirMacKeyCodes) {
  start_direct();
  struct Main {
    const char* token;
    KeySym sym;
  } mains[] = {{"A", XK_a},           {"B", XK_b},          {"C", XK_c},         {"D", XK_d},
               {"E", XK_e},           {"F", XK_f},          {"G", XK_g},         {"H", XK_h},
               {"I", XK_i},           {"J", XK_j},          {"K", XK_k},         {"L", XK_l},
               {"M", XK_m},           {"N", XK_n},          {"O", XK_o},         {"P", XK_p},
               {"Q", XK_q},           {"R", XK_r},          {"S", XK_s},         {"T", XK_t},
               {"U", XK_u},           {"V", XK_v},          {"W", XK_w},         {"X", XK_x},
               {"Y", XK_y},           {"Z", XK_z},          {"0", XK_0},         {"1", XK_1},
               {"2", XK_2},           {"3", XK_3},          {"4", XK_4},         {"5", XK_5},
               {"6", XK_6},           {"7", XK_7},          {"8", XK_8},         {"9", XK_9},
               {"Return", XK_Return}, {"Space", XK_space},  {"Tab", XK_Tab},     {"Delete", XK_BackSpace},
               {"Escape", XK_Escape}, {"=", XK_equal},      {"-", XK_minus},     {"]", XK_bracketright},
               {"[", XK_bracketleft}, {"'", XK_apostrophe}, {";", XK_semicolon}, {"\\", XK_backslash},
               {",", XK_comma},       {"/", XK_slash},      {".", XK_period},    {"`", XK_grave}};
  static_assert(std::size(mains) == 52);
  for (const auto& m : mains) {
    SCOPED_TRACE(m.token);
    rec_.clear();
    post_seen(keycode(m.sym), true);
    post_seen(keycode(m.sym), false);
    auto ev = rec_.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, TapEventType::KeyDown);
    EXPECT_EQ(ev[1].type, TapEventType::KeyUp);
    EXPECT_EQ(ev[0].key_code, *hotkey::main_key_code(m.token));
    EXPECT_EQ(ev[1].key_code, ev[0].key_code);
    EXPECT_FALSE(ev[0].tagged);  // another client's XTest keys are user input
  }
  struct Mod {
    KeySym sym;
    uint16_t code;
    uint64_t flag;
  } mods[] = {{XK_Shift_L, 56, f::SHIFT}, {XK_Shift_R, 60, f::SHIFT},   {XK_Control_L, 59, f::CONTROL},
              {XK_Alt_L, 58, f::OPTION},  {XK_Super_L, 55, f::COMMAND}, {XK_Super_R, 54, f::COMMAND},
              {XK_Control_R, 63, f::FN}};  // Right Control stands for Fn
  for (const auto& m : mods) {
    SCOPED_TRACE(m.code);
    rec_.clear();
    post_seen(keycode(m.sym), true);
    post_seen(keycode(m.sym), false);
    auto ev = rec_.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, TapEventType::FlagsChanged);
    EXPECT_EQ(ev[0].key_code, m.code);
    EXPECT_EQ(ev[0].flags, m.flag);
    EXPECT_EQ(ev[1].flags, 0u);
  }
  // Flags of a combination and the session state the watchdog reads.
  rec_.clear();
  post_seen(keycode(XK_Shift_L), true);
  post_seen(keycode(XK_a), true);
  EXPECT_EQ(rec_.events().back().flags, f::SHIFT);
  EXPECT_TRUE(rec_.key_state(0));
  EXPECT_EQ(rec_.flags_state(), f::SHIFT);
  post_seen(keycode(XK_a), false);
  post_seen(keycode(XK_Shift_L), false);
  EXPECT_FALSE(rec_.key_state(0));
  EXPECT_EQ(rec_.flags_state(), 0u);
  stop_direct();
}

TEST_F(XTapTest, AReleaseOfAKeyNotDownIsDroppedAndOurOwnPostsAreTagged) {
  start_direct();
  int rctl = keycode(XK_Control_R);
  post_seen(rctl, true);
  post_seen(rctl, false);
  post(rctl, false);  // released twice
  post_seen(keycode(XK_b), true);
  post_seen(keycode(XK_b), false);
  auto ev = rec_.events();
  ASSERT_EQ(ev.size(), 4u);  // the second release never shows
  EXPECT_EQ(ev[2].key_code, 11);

  rec_.clear();
  const platform::EventTap::PostedKey keys[] = {
      {63, true, f::FN}, {63, false, 0}, {9, true, 0}, {9, false, 0}};
  ASSERT_TRUE(rec_.post_tagged(keys));
  ASSERT_TRUE(rec_.wait_events(4));
  for (const auto& e : rec_.events()) EXPECT_TRUE(e.tagged);
  EXPECT_EQ(rec_.events()[0].key_code, 63);
  EXPECT_EQ(rec_.events()[2].key_code, 9);
  stop_direct();
}

TEST_F(XTapTest, HoldingRightControlPrewarmsStartsAndStops) {
  flow_.script_prewarm({true});
  start_listener();
  int rctl = keycode(XK_Control_R);
  post_seen(rctl, true);
  EXPECT_EQ(flow_.calls(), (std::vector<FlowRecorder::Call>{{"prewarm_input_recording", "delay=0"}}));
  EXPECT_EQ(emitter_->payloads(hotkey::HOLD_KEY_EVENT), std::vector<vq::json::Value>{vq::json::Value(true)});
  tick(7);
  EXPECT_FALSE(dictation_pipeline::PREWARM_GO.load());
  tick();
  EXPECT_TRUE(dictation_pipeline::PREWARM_GO.load());
  post_seen(rctl, false);
  EXPECT_EQ(flow_.hooks_called(), (std::vector<std::string>{"prewarm_input_recording", "stop_recording"}));
  EXPECT_EQ(emitter_->payloads(hotkey::HOLD_KEY_EVENT).back(), vq::json::Value(false));
  post(rctl, false);  // a second release: one event only
  post_seen(keycode(XK_c), true);
  post_seen(keycode(XK_c), false);
  EXPECT_EQ(flow_.calls().size(), 2u);
}

TEST_F(XTapTest, EarlyReleaseCancelsWithTooShortAndShiftDuringTheHoldCancelsDeferred) {
  flow_.script_prewarm({true, true});
  start_listener();
  int rctl = keycode(XK_Control_R), shift = keycode(XK_Shift_L);
  post_seen(rctl, true);
  tick(3);
  post_seen(rctl, false);
  EXPECT_EQ(flow_.hooks_called(),
            (std::vector<std::string>{"prewarm_input_recording", "prewarm_cancel", "show_overlay_hint"}));
  EXPECT_EQ(flow_.calls().back().args, "hint=too-short");

  post_seen(rctl, true);
  tick(8);
  post_seen(shift, true);
  post_seen(shift, false);
  EXPECT_EQ(flow_.calls().back(),
            (FlowRecorder::Call{"cancel_active_recording", "reason=Input dictation cancelled"}));
  post_seen(rctl, false);
  EXPECT_EQ(flow_.calls().size(), 5u);
}

TEST_F(XTapTest, ControlReleasedWhileTheCallbackStallsStopsWithinThreeTicks) {
  settings::with_settings_mut([](settings::UserSettings& u) {
    u.shortcuts.hold.keys = {"Control", "Space"};
  });
  flow_.script_prewarm({true});
  start_listener();
  int ctrl = keycode(XK_Control_L), space = keycode(XK_space);
  post_seen(ctrl, true);
  post_seen(space, true);
  ASSERT_EQ(flow_.hooks_called(), std::vector<std::string>{"prewarm_input_recording"});
  tick(8);
  ASSERT_TRUE(dictation_pipeline::PREWARM_GO.load());
  rec_.stall_on([](const TapEvent& e) { return e.type == TapEventType::FlagsChanged; });
  post(ctrl, false);
  ASSERT_TRUE(rec_.wait_stalled());
  tick(2);
  EXPECT_EQ(flow_.calls().size(), 1u);
  tick();
  EXPECT_EQ(flow_.calls().back(), (FlowRecorder::Call{"stop_recording", ""}));
  rec_.let_go();
  post_seen(space, false);
  EXPECT_EQ(flow_.calls().size(), 2u);
}

TEST_F(XTapTest, RightControlPostedByUsFiresNothing) {
  flow_.script_prewarm({}, true);
  start_listener();
  const platform::EventTap::PostedKey keys[] = {{63, true, f::FN}, {63, false, 0}};
  ASSERT_TRUE(rec_.post_tagged(keys));
  ASSERT_TRUE(rec_.wait_events(2));
  post_seen(keycode(XK_d), true);  // the listener has seen everything before it
  post_seen(keycode(XK_d), false);
  EXPECT_TRUE(flow_.calls().empty());
  EXPECT_TRUE(emitter_->payloads(hotkey::HOLD_KEY_EVENT).empty());
}

TEST_F(XTapTest, AGrabbedEscapeIsSwallowedOrHandedOnByTheVerdict) {
  rec_.set_grab_set(escape_grab());
  TapVerdict verdict = TapVerdict::Swallow;
  rec_.answer_with([&](const TapEvent& e) -> std::optional<TapVerdict> {
    if (e.key_code == 53) return verdict;
    return TapVerdict::PassOn;
  });
  start_direct();
  focus_window();
  int esc = keycode(XK_Escape), a = keycode(XK_a);
  post_seen(esc, true);
  post_seen(esc, false);
  post_seen(a, true);
  post_seen(a, false);
  EXPECT_EQ(window_presses_until(a), std::vector<int>{a});  // the window missed Escape

  verdict = TapVerdict::PassOn;
  post_seen(esc, true);
  post_seen(esc, false);
  post_seen(a, true);
  post_seen(a, false);
  EXPECT_EQ(window_presses_until(a), (std::vector<int>{esc, a}));

  // Shift+Escape is not in the set: it reaches the window (after Shift) whatever the verdict.
  verdict = TapVerdict::Swallow;
  int shift = keycode(XK_Shift_L);
  post_seen(shift, true);
  post_seen(esc, true);
  post_seen(esc, false);
  post_seen(shift, false);
  post_seen(a, true);
  post_seen(a, false);
  EXPECT_EQ(window_presses_until(a), (std::vector<int>{shift, esc, a}));
  stop_direct();
}

TEST_F(XTapTest, AVerdictLaterThan200MsIsReplayedAndDisablesTheTap) {
  rec_.set_grab_set(escape_grab());
  rec_.answer_with([](const TapEvent&) { return TapVerdict::Swallow; });
  rec_.stall_on([](const TapEvent& e) { return e.key_code == 53 && e.type == TapEventType::KeyDown; });
  start_direct();
  focus_window();
  int esc = keycode(XK_Escape);
  post(esc, true);
  ASSERT_TRUE(rec_.wait_stalled());
  ASSERT_TRUE(clock_.wait_parked(1));  // the verdict timer
  clock_.advance(199ms);
  clock_.advance(1ms);
  EXPECT_EQ(window_presses_until(esc), std::vector<int>{esc});  // replayed while the callback stalls
  rec_.let_go();
  ASSERT_TRUE(rec_.wait_events(2));
  EXPECT_EQ(rec_.events()[1].type, TapEventType::TapDisabledByTimeout);
  EXPECT_FALSE(direct_->enabled());
  post(esc, false);
  direct_->set_enabled(true);
  post_seen(keycode(XK_e), true);
  post_seen(keycode(XK_e), false);
  stop_direct();
}

TEST_F(XTapTest, PermissionReportWithAndWithoutADisplay) {
  auto linux_platform = platform::make_linux_platform();
  auto with = permissions::permissions_status(linux_platform.get());
  EXPECT_EQ(with.input_monitoring, 0);
  EXPECT_TRUE(with.accessibility);  // the session's accessibility bus starts on demand
  EXPECT_FALSE(with.event_tap_active);
  EXPECT_TRUE(linux_platform->event_tap().trusted());

  std::string display = std::getenv("DISPLAY");
  ::unsetenv("DISPLAY");
  auto without = platform::make_linux_platform();
  auto r = permissions::permissions_status(without.get());
  EXPECT_EQ(r.input_monitoring, 2);
  EXPECT_FALSE(without->event_tap().trusted());
  EXPECT_FALSE(without->event_tap().create_tap([](const TapEvent&) { return TapVerdict::PassOn; }));
  ::setenv("DISPLAY", display.c_str(), 1);
}

// The Overview asks every few seconds: every answer comes over the one connection opened for the first.
TEST_F(XTapTest, RepeatedInputQuestionsKeepOneConnection) {
  int opened = 0;
  auto permissions = platform::make_linux_permissions([&opened] { ++opened; });
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(permissions->input_monitoring(), platform::InputAccess::Granted);
    post(keycode(XK_e), true);  // raw events the kept connection must not pile up
    post(keycode(XK_e), false);
  }
  EXPECT_EQ(opened, 1);
}

TEST_F(XTapTest, KeysDuringAHeldDictationSteerItAndNeverReachTheWindow) {
  struct Case {
    const char* name;
    int ticks;  // watchdog ticks of the hold before the key (8: recording)
    std::vector<KeySym> mods;
    KeySym key;
    FlowRecorder::Call call;  // the last call after the key (none: the latch)
  } cases[] = {
      {"Space latches", 8, {}, XK_space, {}},
      {"Return stops", 8, {}, XK_Return, {"stop_recording", "send=0x0"}},
      {"Shift+Return stops and sends Shift+Return",
       8,
       {XK_Shift_L},
       XK_Return,
       {"stop_recording", "send=0x20000"}},
      {"Escape cancels a prewarmed hold",
       3,
       {},
       XK_Escape,
       {"cancel_active_recording", "reason=Input dictation cancelled"}},
  };
  flow_.script_prewarm({}, true);
  start_listener();
  focus_window();
  int rctl = keycode(XK_Control_R), a = keycode(XK_a), esc = keycode(XK_Escape);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dictation_pipeline::PREWARM_GO.store(false);
    size_t calls = flow_.calls().size();
    post_seen(rctl, true);  // the key is grabbed before the tap answers this event
    tick(c.ticks);
    std::vector<int> expected{rctl};
    for (KeySym m : c.mods) {
      post_seen(keycode(m), true);
      expected.push_back(keycode(m));
    }
    post_seen(keycode(c.key), true);
    post_seen(keycode(c.key), false);
    for (KeySym m : c.mods) post_seen(keycode(m), false);
    post_seen(rctl, false);  // after the key the hold is tainted: its release does nothing
    if (c.call.hook.empty()) {
      EXPECT_EQ(flow_.calls().size(), calls + 1);  // the prewarm; the recording goes on
      EXPECT_TRUE(hotkey::LATCHED.load());
      EXPECT_EQ(emitter_->payloads(hotkey::INPUT_LATCHED_EVENT).back(), vq::json::Value(true));
      post_seen(esc, true);  // Escape ends the hands-free dictation and stays ours too
      post_seen(esc, false);
      EXPECT_EQ(flow_.calls().back(),
                (FlowRecorder::Call{"cancel_active_recording", "reason=Input dictation cancelled"}));
      EXPECT_EQ(emitter_->payloads(hotkey::INPUT_LATCHED_EVENT).back(), vq::json::Value(false));
    } else {
      EXPECT_EQ(flow_.calls().back(), c.call);
    }
    post_seen(a, true);
    post_seen(a, false);
    expected.push_back(a);
    EXPECT_EQ(window_presses_until(a), expected);
  }
  // With nothing going on, Space, Return and Escape are the window's again.
  int space = keycode(XK_space), ret = keycode(XK_Return);
  for (int k : {space, ret, esc}) {
    post_seen(k, true);
    post_seen(k, false);
  }
  EXPECT_EQ(window_presses_until(esc), (std::vector<int>{space, ret, esc}));
  EXPECT_TRUE(rec_.refused().empty());
}

TEST_F(XTapTest, PasteLastIsSwallowedTranslateFiresOnAControlTapAloneAndARefusedGrabIsNamed) {
  start_listener();
  focus_window();
  int ctrl = keycode(XK_Control_L), super = keycode(XK_Super_L), v = keycode(XK_v), c = keycode(XK_c);
  post_seen(ctrl, true);
  post_seen(super, true);
  post_seen(v, true);
  post_seen(v, false);
  post_seen(super, false);
  post_seen(ctrl, false);
  ASSERT_TRUE(flow_.wait_for("paste_last"));
  EXPECT_EQ(window_presses_until(super), (std::vector<int>{ctrl, super}));  // V never arrives
  EXPECT_EQ(flow_.hooks_called(), std::vector<std::string>{"paste_last"});  // tainted: no toggle

  post_seen(ctrl, true);
  post_seen(ctrl, false);
  EXPECT_EQ(flow_.hooks_called().back(), "translate_toggle");
  post_seen(ctrl, true);
  post_seen(c, true);
  post_seen(c, false);
  post_seen(ctrl, false);
  EXPECT_EQ(window_presses_until(c), (std::vector<int>{ctrl, ctrl, c}));
  EXPECT_EQ(flow_.calls().size(), 2u);

  // Another client holds Control+Super+V: our grab is refused and named once; the binding still fires, but
  // the window gets V too.
  listener_.reset();
  hotkey::reset_hotkey_statics_for_tests();
  for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    XGrabKey(xt_, v, ControlMask | Mod4Mask | lock, DefaultRootWindow(xt_), False, GrabModeAsync,
             GrabModeAsync);
  }
  XSync(xt_, False);
  start_listener();
  EXPECT_EQ(rec_.refused(), std::vector<std::string>{"Control+Command+V"});
  for (int key : {ctrl, super, v}) post_seen(key, true);
  for (int key : {v, super, ctrl}) post_seen(key, false);
  ASSERT_TRUE(flow_.wait_for("paste_last", 2));
  XUngrabKey(xt_, v, AnyModifier, DefaultRootWindow(xt_));
  XSync(xt_, False);
}

TEST_F(XTapTest, KeyboardCaptureTakesTheWholeKeyboardAndLeavesAPreheldKeyUntilItIsReleased) {
  start_listener();
  focus_window();
  int ret = keycode(XK_Return), shift = keycode(XK_Shift_L), ctrl = keycode(XK_Control_L), k = keycode(XK_k),
      a = keycode(XK_a);
  post_seen(ret, true);  // pressed to click the record button
  auto id = hotkey::begin_shortcut_capture("keyboard", rt_, &rec_, hotkey::epoch_ms(clock_));
  ASSERT_TRUE(id);
  tick();  // the watchdog gives the role the capture's grabs
  ASSERT_TRUE(wait_keyboard_grab(true));
  post_seen(ret, false);
  for (int key : {shift, ctrl, k}) post_seen(key, true);
  for (int key : {k, ctrl, shift}) post_seen(key, false);
  post_seen(ret, true);  // now it is captured
  post_seen(ret, false);
  EXPECT_EQ(captured(), (std::vector<std::string>{
                            R"({"id":1,"keys":["Control","Shift","K"],"mouse":null,"cancelled":false})",
                            R"({"id":1,"keys":["Return"],"mouse":null,"cancelled":false})"}));
  hotkey::end_shortcut_capture(*id);
  tick();
  ASSERT_TRUE(wait_keyboard_grab(false));
  post_seen(a, true);
  post_seen(a, false);
  EXPECT_EQ(window_presses_until(a), (std::vector<int>{ret, a}));  // only the press before the capture
  // No gesture fired meanwhile (Control went down and up alone): the begin's call only.
  EXPECT_EQ(flow_.hooks_called(), std::vector<std::string>{"prewarm_cancel"});
}

TEST_F(XTapTest, MouseCaptureOfXButton8WithAltAndEscapeCancelling) {
  start_listener();
  focus_window();
  auto id = hotkey::begin_shortcut_capture("mouse", rt_, &rec_, hotkey::epoch_ms(clock_));
  ASSERT_TRUE(id);
  tick();
  ASSERT_TRUE(wait_keyboard_grab(true));
  int alt = keycode(XK_Alt_L), esc = keycode(XK_Escape), a = keycode(XK_a);
  post_seen(alt, true);
  post_button_seen(8, true);
  post_button_seen(8, false);
  post_seen(alt, false);
  post_seen(esc, true);
  // Escape ends the capture as a cancel and gives the keyboard back at once (no end, no watchdog tick).
  ASSERT_TRUE(wait_keyboard_grab(false));
  post_seen(esc, false);
  EXPECT_EQ(captured(),
            (std::vector<std::string>{
                R"({"id":1,"keys":null,"mouse":{"button":3,"mods":["Option"]},"cancelled":false})",
                R"({"id":1,"keys":null,"mouse":null,"cancelled":true})"}));
  EXPECT_FALSE(hotkey::CAPTURE_ACTIVE.load());
  hotkey::end_shortcut_capture(*id);
  post_button_seen(8, true);  // the capture's button grabs are gone too
  post_button_seen(8, false);
  post_seen(a, true);
  post_seen(a, false);
  EXPECT_EQ(window_presses_until(a), (std::vector<int>{BUTTON + 8, a}));
}

TEST_F(XTapTest, XButton9BoundAsHoldStartsAfter150MsStopsOnReleaseAndIsHandedOnWithSuper) {
  settings::with_settings_mut([](settings::UserSettings& u) {
    u.shortcuts.hold.mouse = settings::MouseBinding{4, {}};
  });
  flow_.script_prewarm({true});
  start_listener();
  focus_window();
  int super = keycode(XK_Super_L), a = keycode(XK_a);
  auto drags = [&] {
    size_t n = 0;
    for (const auto& e : rec_.events()) {
      n += e.type == TapEventType::OtherMouseDragged && e.button == 4;
    }
    return n;
  };
  // With Super held the press is not the binding's: the window gets it, and its drag is seen raw.
  post_seen(super, true);
  post_button_seen(9, true);
  size_t before = rec_.events().size();
  move_pointer(60, 60);
  ASSERT_TRUE(rec_.wait_events(before + 1));
  EXPECT_EQ(drags(), 1u);
  post_button_seen(9, false);
  post_seen(super, false);
  EXPECT_TRUE(flow_.calls().empty());

  post_button_seen(9, true);
  EXPECT_EQ(flow_.calls(), (std::vector<FlowRecorder::Call>{{"prewarm_input_recording", "delay=100"}}));
  before = rec_.events().size();
  move_pointer(70, 70);  // under our pointer grab now: a core motion event stands in
  ASSERT_TRUE(rec_.wait_events(before + 1));
  EXPECT_EQ(drags(), 2u);
  tick(7);
  EXPECT_FALSE(dictation_pipeline::PREWARM_GO.load());
  tick();
  EXPECT_TRUE(dictation_pipeline::PREWARM_GO.load());
  post_button_seen(9, false);
  EXPECT_EQ(flow_.calls().back(), (FlowRecorder::Call{"stop_recording", ""}));
  post_seen(a, true);
  post_seen(a, false);
  EXPECT_EQ(window_presses_until(a), (std::vector<int>{super, BUTTON + 9, a}));
}

TEST_F(XTapTest, AReleaseAfterAComboKeyCancelDoesNothing) {
  flow_.script_prewarm({true});
  start_listener();
  int rctl = keycode(XK_Control_R), a = keycode(XK_a);
  post_seen(rctl, true);
  tick(8);  // recording
  ASSERT_TRUE(dictation_pipeline::PREWARM_GO.load());
  post_seen(a, true);
  post_seen(a, false);
  EXPECT_EQ(flow_.calls().back(), (FlowRecorder::Call{"cancel_active_recording",
                                                      "reason=Input hotkey cancelled: combo key detected"}));
  tick(3);
  post_seen(rctl, false);
  tick(3);  // neither the release nor the watchdog stops the cancelled dictation
  EXPECT_EQ(flow_.hooks_called(),
            (std::vector<std::string>{"prewarm_input_recording", "cancel_active_recording"}));
}

// The keys our paste and send post reach the focused window with exactly their own modifiers, whatever the
// user holds meanwhile; what the user holds is down again afterwards.
TEST_F(XTapTest, HeldModifiersAreLiftedAroundOurPostedKeys) {
  auto linux_platform = platform::make_linux_platform();
  focus_window();
  struct Case {
    const char* name;
    std::vector<KeySym> held;
    platform::KeyStroke stroke;
    KeySym key;
    unsigned state;
  } cases[] = {
      {"Return under the Fn stand-in", {XK_Control_R}, {platform::KEY_RETURN, 0}, XK_Return, 0},
      {"Ctrl+V under the paste-last keys",
       {XK_Control_L, XK_Super_L},
       {platform::KEY_V, platform::tap_flags::CONTROL},
       XK_v,
       unsigned(ControlMask)},
      {"Ctrl+V under Right Shift",
       {XK_Shift_R},
       {platform::KEY_V, platform::tap_flags::CONTROL},
       XK_v,
       unsigned(ControlMask)},
      {"Ctrl+Return under Alt and the Fn stand-in",
       {XK_Alt_L, XK_Control_R},
       {platform::KEY_RETURN, platform::tap_flags::CONTROL},
       XK_Return,
       unsigned(ControlMask)},
      {"Ctrl+Shift+V under Right Shift",
       {XK_Shift_R},
       {platform::KEY_V, platform::tap_flags::CONTROL | platform::tap_flags::SHIFT},
       XK_v,
       unsigned(ControlMask | ShiftMask)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (KeySym k : c.held) post(keycode(k), true);
    ASSERT_TRUE(linux_platform->keys().post_session(c.stroke));
    EXPECT_EQ(window_press_state(keycode(c.key)), c.state);
    for (KeySym k : c.held) EXPECT_TRUE(x_key_down(keycode(k))) << XKeysymToString(k);
    for (KeySym k : c.held) post(keycode(k), false);
  }
}

// Paste-last, undo-rewrite and a key-bound send post keys of their own: they act once the bound key is up
// (our grab of it has ended), so what they post reaches the focused window.
TEST_F(XTapTest, KeyBoundPasteLastUndoAndSendActOnceTheirKeyIsUp) {
  settings::with_settings_mut([](settings::UserSettings& u) { u.shortcuts.send.keys = {"Option", "S"}; });
  auto linux_platform = platform::make_linux_platform();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> acted;
  std::vector<bool> key_down_when_acting;
  auto act = [&](const char* name, uint16_t bound_key, platform::KeyStroke posts) {
    bool down = linux_platform->event_tap().key_state(bound_key);
    (void)linux_platform->keys().post_session(posts);
    std::lock_guard lock(mu);
    acted.push_back(name);
    key_down_when_acting.push_back(down);
    cv.notify_all();
  };
  dictation_pipeline::FlowHooks hooks;
  hooks.paste_last = [&](const state::SharedRuntimeState&) {
    act("paste_last", platform::KEY_V, {platform::KEY_V, platform::tap_flags::CONTROL});
  };
  hooks.undo_rewrite = [&](const app::AppHandle*, const state::SharedRuntimeState&) {
    act("undo_rewrite", platform::KEY_V, {platform::KEY_V, platform::tap_flags::CONTROL});
  };
  dictation_pipeline::install_flow_hooks(hooks);
  hotkey::install_return_sender_for_tests([&] { act("send", 1, {platform::KEY_RETURN, 0}); });
  start_listener();
  focus_window();
  struct Case {
    const char* name;
    std::vector<KeySym> mods;
    KeySym key;
    KeySym posted;
  } cases[] = {
      {"paste_last", {XK_Control_L, XK_Super_L}, XK_v, XK_v},
      {"undo_rewrite", {XK_Control_L, XK_Shift_L, XK_Super_L}, XK_v, XK_v},
      {"send", {XK_Alt_L}, XK_s, XK_Return},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (KeySym m : c.mods) post_seen(keycode(m), true);
    post_seen(keycode(c.key), true);
    post_seen(keycode(c.key), false);
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !acted.empty(); }));
      EXPECT_EQ(acted, std::vector<std::string>{c.name});
      EXPECT_EQ(key_down_when_acting, std::vector<bool>{false});
      acted.clear();
      key_down_when_acting.clear();
    }
    unsigned want = c.posted == XK_v ? unsigned(ControlMask) : 0u;
    EXPECT_EQ(window_press_state(keycode(c.posted)), want);
    for (auto it = c.mods.rbegin(); it != c.mods.rend(); ++it) post_seen(keycode(*it), false);
  }
}

// The send hot key with no readable field: the paste generation moves on (a learning watch of the last
// paste ends), then Return goes out unverified, without the Option the user still holds.
TEST_F(XTapTest, TheSendHotKeyMovesThePasteGenerationOnBeforeReturnGoesOut) {
  settings::with_settings_mut([](settings::UserSettings& u) { u.shortcuts.send.keys = {"Option", "S"}; });
  platform::reset_current_for_tests();
  ASSERT_TRUE(platform::install(platform::make_linux_platform()));
  hotkey::install_return_sender_for_tests(hotkey::send_in_frontmost);
  start_listener();
  focus_window();
  const uint64_t before = learning::NEWEST_PASTE.load();
  int alt = keycode(XK_Alt_L), s = keycode(XK_s);
  post_seen(alt, true);
  post_seen(s, true);
  post_seen(s, false);
  EXPECT_EQ(window_press_state(keycode(XK_Return)), 0u);
  EXPECT_EQ(learning::NEWEST_PASTE.load(), before + 1);
  post_seen(alt, false);
  platform::reset_current_for_tests();
}

TEST_F(XTapTest, ControlWithAClickAWheelStepOrAnUnboundButtonIsNoTranslateTap) {
  start_listener();
  focus_window();
  int ctrl = keycode(XK_Control_L);
  struct Case {
    const char* name;
    unsigned button;
    bool release_seen;  // only other-mouse releases reach the tap
  } cases[] = {{"left click", 1, false}, {"right click", 3, false},  {"wheel up", 4, false},
               {"wheel down", 5, false}, {"middle button", 2, true}, {"back button", 8, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    post_seen(ctrl, true);
    post_button_seen(c.button, true);
    if (c.release_seen) {
      post_button_seen(c.button, false);
    } else {
      XTestFakeButtonEvent(xt_, c.button, False, CurrentTime);
      XSync(xt_, False);
    }
    post_seen(ctrl, false);
  }
  EXPECT_TRUE(flow_.calls().empty());
  post_seen(ctrl, true);  // a tap alone still toggles
  post_seen(ctrl, false);
  EXPECT_EQ(flow_.hooks_called(), std::vector<std::string>{"translate_toggle"});
}

// Whether another client's connection got a press of the key through its grab (bounded wait).
bool client_got_press(Display* client, int key) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(client)) {
      XEvent ev;
      XNextEvent(client, &ev);
      if (ev.type == KeyPress && static_cast<int>(ev.xkey.keycode) == key) return true;
    }
    pollfd pfd{ConnectionNumber(client), POLLIN, 0};
    poll(&pfd, 1, 50);
  }
  return false;
}

// An input method that holds Control+Space (every lock state), on its own connection.
platform::x11::DisplayPtr input_method_holding_control_space(int space) {
  auto ime = platform::x11::open_display();
  if (!ime) return ime;
  Window root = DefaultRootWindow(ime.get());
  for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(ime.get(), space, ControlMask | lock, root, False, GrabModeAsync, GrabModeAsync);
  XSelectInput(ime.get(), root, KeyPressMask);
  return ime;
}

// The default toggle Fn+Space is Right Control+Space, and X sees Right Control as Control: an input method
// holding the Control+Space grab (its switch) keeps it, whether it grabbed before or after us, and Left
// Control+Space reaches it; Right Control+Space still toggles, with Space swallowed when the grab is free.
TEST_F(XTapTest, AnInputMethodKeepsControlSpaceAndTheFnStandInStillToggles) {
  flow_.script_prewarm({}, true);
  start_listener();
  focus_window();
  int lctl = keycode(XK_Control_L), rctl = keycode(XK_Control_R), space = keycode(XK_space),
      a = keycode(XK_a);
  auto ime = input_method_holding_control_space(space);  // its own client, its errors recorded
  ASSERT_TRUE(ime);
  Window root = DefaultRootWindow(ime.get());
  EXPECT_EQ(platform::x11::sync_and_take_error(ime.get()), 0);  // granted: we hold no Control+Space
  EXPECT_TRUE(rec_.refused().empty());

  post_seen(lctl, true);
  post_seen(space, true);
  post_seen(space, false);
  post_seen(lctl, false);
  EXPECT_TRUE(client_got_press(ime.get(), space));
  EXPECT_TRUE(flow_.calls().empty());  // Left Control+Space is not the toggle

  post_seen(rctl, true);
  post_seen(space, true);
  post_seen(space, false);
  post_seen(rctl, false);
  EXPECT_EQ(flow_.hooks_called(), std::vector<std::string>{"prewarm_input_recording"});  // StartLatched

  // With the input method gone, Right Control+Space is swallowed and Left Control+Space reaches the window.
  XUngrabKey(ime.get(), space, AnyModifier, root);
  XSync(ime.get(), False);
  post_seen(rctl, true);
  post_seen(space, true);
  post_seen(space, false);
  post_seen(rctl, false);
  post_seen(lctl, true);
  post_seen(space, true);
  post_seen(space, false);
  post_seen(lctl, false);
  post_seen(a, true);
  post_seen(a, false);
  // Space went to the input method twice, then to us, then to the window.
  EXPECT_EQ(window_presses_until(a), (std::vector<int>{lctl, rctl, rctl, lctl, space, a}));
}

// The keys that steer a held dictation are grabbed with any modifiers; an input method's Control+Space grab
// blocks that for Space. Every other Space is still ours: the one that latches an Option hold never reaches
// the window, while Control+Space stays the input method's.
TEST_F(XTapTest, AnInputMethodsControlSpaceLeavesUsEveryOtherSpaceOfAHold) {
  settings::with_settings_mut([](settings::UserSettings& u) { u.shortcuts.hold.keys = {"Option"}; });
  flow_.script_prewarm({}, true);
  int alt = keycode(XK_Alt_L), lctl = keycode(XK_Control_L), space = keycode(XK_space), a = keycode(XK_a);
  auto ime = input_method_holding_control_space(space);
  ASSERT_TRUE(ime);
  ASSERT_EQ(platform::x11::sync_and_take_error(ime.get()), 0);
  start_listener();
  focus_window();

  post_seen(alt, true);
  tick(8);  // recording
  post_seen(space, true);
  post_seen(space, false);
  post_seen(alt, false);
  EXPECT_TRUE(hotkey::LATCHED.load());
  EXPECT_EQ(rec_.refused(), std::vector<std::string>{"Control+Space"});
  // Latched: Control+Space is still the input method's.
  post_seen(lctl, true);
  post_seen(space, true);
  post_seen(space, false);
  post_seen(lctl, false);
  EXPECT_TRUE(client_got_press(ime.get(), space));
  post_seen(a, true);
  post_seen(a, false);
  EXPECT_EQ(window_presses_until(a), (std::vector<int>{alt, lctl, a}));
  XUngrabKey(ime.get(), space, AnyModifier, DefaultRootWindow(ime.get()));
  XSync(ime.get(), False);
}

}  // namespace

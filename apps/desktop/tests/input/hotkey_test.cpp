// The hot keys on the simulated tap and the manual clock: the bindings, the hold gesture, the watchdog and
// the tap thread's life (trust, failed creation, recovery).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging/logging.hpp"
#include "base/logging/logging_testing.hpp"
#include "base/services/services.hpp"
#include "base/services/services_testing.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_control/control_testing.hpp"
#include "flow_recorder.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/hotkey/bindings.hpp"
#include "input/hotkey/capture.hpp"
#include "input/hotkey/capture_testing.hpp"
#include "input/hotkey/gestures.hpp"
#include "input/hotkey/gestures_testing.hpp"
#include "input/hotkey/grab_set.hpp"
#include "input/hotkey/listener.hpp"
#include "input/hotkey/tap_state_testing.hpp"
#include "input/hotkey/watchdog.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/sim/sim_event_tap.hpp"
#include "test_support.hpp"

namespace hotkey {
namespace {

using namespace std::chrono_literals;
using platform::TapVerdict;
using testing_support::FlowRecorder;
using Call = FlowRecorder::Call;
namespace f = platform::tap_flags;

constexpr uint16_t FN = 63, SHIFT_KEY = 56, CONTROL_KEY = 59, SPACE = 49, A_KEY = 0;

// ---- bindings ----------------------------------------------------------------------------------------

TEST(BindingsTest, KeyListsParseToKeyCodeAndFlags) {
  struct Case {
    std::optional<settings::KeyList> keys;
    ParsedBinding parsed;
  } cases[] = {
      {settings::KeyList{"Fn"}, {-1, 0x800000}},
      {settings::KeyList{"Fn", "Space"}, {49, 0x800000}},
      {settings::KeyList{"Control", "Command", "V"}, {9, 0x140000}},
      {settings::KeyList{"ctrl", "a"}, {0, 0x40000}},
      {settings::KeyList{"CTRL"}, {-1, 0}},  // not a modifier spelling, not a key
      {settings::KeyList{"alt", "cmd", "shift", "return"}, {36, 0x1a0000}},
      {settings::KeyList{"A", "Escape"}, {53, 0}},  // the last main key wins
      {settings::KeyList{}, {-1, 0}},
      {std::nullopt, {-1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_key_list(c.keys), c.parsed) << (c.keys && !c.keys->empty() ? c.keys->front() : "none");
  }
}

TEST(BindingsTest, MainKeyTableCoversEveryTokenTheSettingsAllow) {
  for (auto token : settings::MAIN_KEY_TOKENS) EXPECT_TRUE(main_key_code(token)) << token;
  EXPECT_EQ(main_key_code("return"), 36);
  EXPECT_EQ(main_key_code("RETURN"), 36);
  EXPECT_EQ(main_key_code("v"), 9);
  EXPECT_EQ(main_key_code("Delete"), 51);
  EXPECT_EQ(main_key_code("`"), 50);
  EXPECT_EQ(main_key_code("F1"), std::nullopt);
  EXPECT_EQ(flag_for_modifier("Option"), f::OPTION);
  EXPECT_EQ(flag_for_modifier("OPTION"), std::nullopt);
  EXPECT_EQ(modifier_key_flag(61), f::OPTION);
}

TEST(BindingsTest, RefreshesReadTheSettingsThroughTheServiceHooks) {
  testing_support::ScopedAppHandle app;
  settings::with_settings_mut([](settings::UserSettings& u) {
    u.shortcuts.hold = {settings::KeyList{"Control", "Space"}, settings::MouseBinding{4, {"Shift", "X"}}};
    u.shortcuts.send = {std::nullopt, std::nullopt};
    u.shortcuts.translate = {settings::KeyList{"Option"}};
  });
  services::Hooks hooks;
  fill_binding_hooks(hooks);
  services::install_hooks(hooks);
  services::refresh_translate_hotkey();
  services::refresh_input_hotkey();
  services::reset_hooks_for_tests();
  EXPECT_EQ(INPUT_TRIGGER_KEY.load(), SPACE);
  EXPECT_EQ(INPUT_REQ_FLAGS.load(), f::CONTROL);
  EXPECT_EQ(TOGGLE_BINDING.load(), (ParsedBinding{49, f::FN}));
  EXPECT_EQ(SEND_BINDING.load(), (ParsedBinding{-1, 0}));
  EXPECT_EQ(PASTE_LAST_BINDING.load(), (ParsedBinding{9, 0x140000}));
  EXPECT_EQ(TRANSLATE_BINDING.load(), (ParsedBinding{-1, f::OPTION}));
  std::lock_guard lock(MOUSE_BINDINGS.mutex);
  EXPECT_EQ(MOUSE_BINDINGS.hold, (MousePair{4, f::SHIFT}));
  EXPECT_EQ(MOUSE_BINDINGS.send, std::nullopt);
  settings::reset_user_settings_for_tests();
}

// ---- the hold gesture --------------------------------------------------------------------------------

class HotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (home_.path() / "xdg").c_str(), 1);
    reset_hotkey_statics_for_tests();
    dictation_pipeline::PREWARM_GO.store(false);
    settings::reset_user_settings_for_tests();
  }
  void TearDown() override {
    listener_.reset();
    settings::reset_user_settings_for_tests();
    ::unsetenv("XDG_DATA_HOME");
  }

  void bind_hold(settings::KeyList keys) {
    settings::with_settings_mut([&](settings::UserSettings& u) { u.shortcuts.hold.keys = keys; });
  }
  void start(bool wait = true) {
    HotkeyListener::Options o;
    o.run_watchdog = false;
    listener_ = std::make_unique<HotkeyListener>(app_.handle(), rt_, sim_, clock_, o);
    listener_->start();
    if (wait) {
      ASSERT_TRUE(sim_.wait_running());
    }
  }
  // Steps the clock by one watchdog period and runs one tick, `n` times.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock_.advance(WATCHDOG_TICK);
      listener_->watchdog().tick();
    }
  }
  void set_status(state::ListeningStatus s) { rt_->lock()->status = s; }
  std::vector<vq::json::Value> events(std::string_view name) const { return emitter_->payloads(name); }
  std::string debug_log() const {
    std::ifstream in(home_.path() / "xdg" / "net.moorfen.voxquill" / "translate-debug.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  testing_support::TempDir home_;
  runtime::ManualClock clock_;
  platform::SimEventTap sim_;
  std::shared_ptr<testing_support::RecordingEmitter> emitter_ =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app_{emitter_};
  state::SharedRuntimeState rt_ = state::make_runtime_state();
  FlowRecorder flow_{clock_};
  std::unique_ptr<HotkeyListener> listener_;
};

TEST_F(HotkeyTest, HeldFnPrewarmsStartsAfter150MsAndStopsOnRelease) {
  flow_.script_prewarm({true});
  start();
  EXPECT_EQ(sim_.flags_changed(FN, f::FN), TapVerdict::Swallow);
  EXPECT_EQ(flow_.calls(), (std::vector<Call>{{"prewarm_input_recording", "delay=0"}}));
  EXPECT_EQ(events(HOLD_KEY_EVENT), std::vector<vq::json::Value>{vq::json::Value(true)});
  EXPECT_EQ(events(HOLD_KEY_PRESSED_EVENT), std::vector<vq::json::Value>{vq::json::Value(true)});
  tick(7);  // 140 ms
  EXPECT_FALSE(dictation_pipeline::PREWARM_GO.load());
  tick();  // 160 ms: no event needed
  EXPECT_TRUE(dictation_pipeline::PREWARM_GO.load());
  EXPECT_TRUE(listener_->tap_state().started.load());
  set_status(state::ListeningStatus::Listening);
  EXPECT_EQ(sim_.flags_changed(FN, 0), TapVerdict::Swallow);
  EXPECT_EQ(flow_.hooks_called(), (std::vector<std::string>{"prewarm_input_recording", "stop_recording"}));
  EXPECT_EQ(events(HOLD_KEY_EVENT).back(), vq::json::Value(false));
  EXPECT_EQ(listener_->tap_state().hold_started_at.load(), 0u);
  // A second release (seen twice) does nothing more.
  EXPECT_EQ(sim_.flags_changed(FN, 0), TapVerdict::PassOn);
  EXPECT_EQ(flow_.calls().size(), 2u);
  EXPECT_NE(debug_log().find("FN release verdict=Stop"), std::string::npos);
}

// The information lines of the log while it lives.
struct InfoLines {
  InfoLines() {
    previous =
        logging::set_listener_for_tests([this](uint64_t, logging::Level level, std::string_view message) {
          std::lock_guard lock(mu);
          if (level == logging::Level::Info) lines.emplace_back(message);
        });
  }
  ~InfoLines() { logging::set_listener_for_tests(previous); }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return lines;
  }
  logging::Listener previous;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(HotkeyTest, EarlyReleaseCancelsThePrewarmAndShowsTooShort) {
  InfoLines info;
  flow_.script_prewarm({true, true});
  start();
  sim_.flags_changed(FN, f::FN);
  tick(3);
  sim_.flags_changed(FN, 0);
  EXPECT_EQ(flow_.calls(), (std::vector<Call>{{"prewarm_input_recording", "delay=0"},
                                              {"prewarm_cancel", ""},
                                              {"show_overlay_hint", "hint=too-short"}}));
  tick(10);
  EXPECT_FALSE(dictation_pipeline::PREWARM_GO.load());
  // The user learns why nothing was recorded.
  EXPECT_EQ(info.taken(),
            std::vector<std::string>{"Hold not taken: the key was released before the recording "
                                     "started (hold it longer)"});
}

// A hold the warm start refuses is refused once, for its one reason: the key-up, however long after,
// adds no other (the key released too early, or another key pressed with it).
TEST_F(HotkeyTest, ARefusedHoldGivesItsOneReason) {
  namespace dp = dictation_pipeline;
  struct Case {
    std::string name;
    settings::KeyList keys;
    std::function<void()> setup;
    bool other_key;  // a key pressed during the hold
    std::string reason;
  };
  const std::string locked = "Hold not taken: dictation is locked until onboarding is finished";
  const std::string no_model = "Hold not taken: the speech model is not installed yet";
  const std::string busy = "Hold not taken: the last dictation is still being processed";
  auto onboarding_not_done = [] {
    settings::with_settings_mut([](settings::UserSettings& u) { u.general.onboarded = false; });
  };
  auto model_missing = [] {
    settings::with_settings_mut([](settings::UserSettings& u) {
      u.general.onboarded = true;
      u.provider.mode = settings::EngineMode::Offline;
    });
  };
  const std::vector<Case> cases = {
      {"Fn, onboarding not done", {"Fn"}, onboarding_not_done, false, locked},
      {"Fn, speech model not installed", {"Fn"}, model_missing, false, no_model},
      {"Fn, onboarding not done, another key meanwhile", {"Fn"}, onboarding_not_done, true, locked},
      {"Control alone, speech model not installed", {"Control"}, model_missing, false, no_model},
      {"Control+Space, onboarding not done", {"Control", "Space"}, onboarding_not_done, false, locked},
      {"Fn while the last dictation is processed",
       {"Fn"},
       [this] {
         settings::with_settings_mut([](settings::UserSettings& u) { u.general.onboarded = true; });
         set_status(state::ListeningStatus::Processing);
       },
       false,
       busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::reset_user_settings_for_tests();
    set_status(state::ListeningStatus::Idle);
    bind_hold(c.keys);
    c.setup();
    // The dictation control's own warm start answers the press; what the hot keys do besides is noted.
    std::vector<std::string> seen;
    dp::FlowHooks hooks;
    hooks.prewarm_input_recording = dp::control::prewarm_input_recording;
    hooks.prewarm_cancel = [&seen] { seen.push_back("prewarm_cancel"); };
    hooks.stop_recording = [&seen](const state::SharedRuntimeState&, const app::AppHandle*,
                                   std::optional<uint64_t>) { seen.push_back("stop_recording"); };
    hooks.show_overlay_hint = [&seen](const app::AppHandle*, const state::SharedRuntimeState&,
                                      const std::string& hint) { seen.push_back("hint " + hint); };
    dp::install_flow_hooks(hooks);
    dp::ControlRoles roles;
    roles.engine_state = [](local_stt::Engine) { return model_state::ModelState::not_installed(); };
    dp::install_control_roles(roles);
    InfoLines info;
    start();

    const bool fn = c.keys.front() == "Fn";
    const uint64_t flag = fn ? f::FN : f::CONTROL;
    const uint16_t modifier_key = fn ? FN : CONTROL_KEY;
    sim_.flags_changed(modifier_key, flag);
    if (c.keys.size() > 1) sim_.key_down(SPACE, flag);
    if (c.other_key) {
      sim_.key_down(A_KEY, flag);
      sim_.key_up(A_KEY, flag);
    }
    tick(500);  // held 10 s
    EXPECT_FALSE(dp::PREWARM_GO.load());
    if (c.keys.size() > 1) sim_.key_up(SPACE, flag);
    sim_.flags_changed(modifier_key, 0);
    tick(10);

    EXPECT_EQ(info.taken(), std::vector<std::string>{c.reason});
    for (const std::string& s : seen) EXPECT_NE(s, "hint too-short");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "stop_recording"), 0);
    listener_.reset();
    dp::reset_control_roles_for_tests();
  }
}

TEST_F(HotkeyTest, AnotherKeyDuringTheHoldCancelsSilentlyBeforeStartAndAsComboAfter) {
  std::optional<InfoLines> info{std::in_place};
  flow_.script_prewarm({true, true});
  start();
  sim_.flags_changed(FN, f::FN);
  EXPECT_EQ(sim_.key_down(A_KEY, f::FN), TapVerdict::PassOn);  // the key itself reaches the application
  sim_.key_up(A_KEY, f::FN);
  tick(10);
  EXPECT_FALSE(dictation_pipeline::PREWARM_GO.load());  // tainted: never starts
  sim_.flags_changed(FN, 0);
  // Cancelled once by the key, once more by the release; no hint, since another key was pressed.
  EXPECT_EQ(flow_.hooks_called(),
            (std::vector<std::string>{"prewarm_input_recording", "prewarm_cancel", "prewarm_cancel"}));
  // No hint, but one line at the information level says why.
  EXPECT_EQ(info->taken(), std::vector<std::string>{
                               "Hold not taken: another key or modifier was pressed with the hold key"});
  info.reset();

  sim_.flags_changed(FN, f::FN);
  tick(8);
  ASSERT_TRUE(dictation_pipeline::PREWARM_GO.load());
  sim_.key_down(A_KEY, f::FN);
  sim_.key_down(1, f::FN);  // only the first key cancels
  EXPECT_EQ(flow_.calls().back(),
            (Call{"cancel_active_recording", "reason=Input hotkey cancelled: combo key detected"}));
  EXPECT_EQ(flow_.calls().size(), 5u);
}

TEST_F(HotkeyTest, ShiftPressedAndReleasedDuringTheHoldCancelsAsDeferredCombo) {
  flow_.script_prewarm({true});
  start();
  sim_.flags_changed(FN, f::FN);
  tick(8);
  sim_.flags_changed(SHIFT_KEY, f::FN | f::SHIFT);
  EXPECT_EQ(flow_.calls().size(), 1u);  // still held
  EXPECT_TRUE(listener_->tap_state().deferred_combo.load());
  sim_.flags_changed(SHIFT_KEY, f::FN);
  EXPECT_EQ(flow_.calls().back(), (Call{"cancel_active_recording", "reason=Input dictation cancelled"}));
  sim_.flags_changed(FN, 0);  // the release that follows does nothing more
  EXPECT_EQ(flow_.calls().size(), 2u);
}

TEST_F(HotkeyTest, ExtraModifiersBusyStatusAndLatchChangeWhatAPressDoes) {
  flow_.script_prewarm({}, true);
  start();
  // Shift already down: not exactly the binding, no hold.
  sim_.flags_changed(SHIFT_KEY, f::SHIFT);
  sim_.flags_changed(FN, f::SHIFT | f::FN);
  tick(10);
  EXPECT_TRUE(flow_.calls().empty());
  sim_.flags_changed(FN, f::SHIFT);
  sim_.flags_changed(SHIFT_KEY, 0);

  set_status(state::ListeningStatus::Processing);
  sim_.flags_changed(FN, f::FN);
  sim_.flags_changed(FN, 0);
  EXPECT_EQ(flow_.calls(), (std::vector<Call>{{"show_overlay_hint", "hint=busy"}}));

  set_status(state::ListeningStatus::Listening);
  LATCHED.store(true);
  sim_.flags_changed(FN, f::FN);
  EXPECT_EQ(flow_.calls().back(), (Call{"stop_recording", ""}));
  EXPECT_FALSE(LATCHED.load());
  EXPECT_EQ(events(INPUT_LATCHED_EVENT), std::vector<vq::json::Value>{vq::json::Value(false)});
  sim_.flags_changed(FN, 0);
  tick(5);
  EXPECT_EQ(flow_.calls().size(), 2u);
}

TEST_F(HotkeyTest, TaggedEventsPassUntouchedEvenWhenTheyMatchTheBinding) {
  flow_.script_prewarm({}, true);
  start();
  const platform::EventTap::PostedKey fn[] = {{FN, true, f::FN}, {FN, false, 0}};
  ASSERT_TRUE(sim_.post_tagged(fn));
  sim_.wait_idle();
  EXPECT_EQ(sim_.tagged_verdicts(), (std::vector<TapVerdict>{TapVerdict::PassOn, TapVerdict::PassOn}));
  EXPECT_TRUE(flow_.calls().empty());
  EXPECT_TRUE(events(HOLD_KEY_EVENT).empty());
}

TEST_F(HotkeyTest, MainKeyBindingPrewarmsAndAReleaseLostWhileTheTapWasOffStopsWithinThreeTicks) {
  bind_hold({"Control", "Space"});
  flow_.script_prewarm({true});
  start();
  EXPECT_EQ(INPUT_TRIGGER_KEY.load(), SPACE);  // the tap thread re-read the bindings
  sim_.flags_changed(CONTROL_KEY, f::CONTROL);
  EXPECT_EQ(sim_.key_down(SPACE, f::CONTROL), TapVerdict::PassOn);
  EXPECT_EQ(events(HOLD_KEY_PRESSED_EVENT), std::vector<vq::json::Value>{vq::json::Value(false)});
  EXPECT_EQ(sim_.key_down(SPACE, f::CONTROL, true), TapVerdict::PassOn);  // a repeat starts nothing
  tick(8);
  ASSERT_TRUE(dictation_pipeline::PREWARM_GO.load());
  // Control goes up while no event reaches the tap.
  sim_.set_flags_state(0);
  sim_.set_key_state(CONTROL_KEY, false);
  tick(2);
  EXPECT_EQ(flow_.calls().size(), 1u);
  tick();
  EXPECT_EQ(flow_.calls().back(), (Call{"stop_recording", ""}));
  EXPECT_EQ(listener_->tap_state().hold_started_at.load(), 0u);
  // The release event that arrives late does nothing.
  sim_.key_up(SPACE, 0);
  EXPECT_EQ(flow_.calls().size(), 2u);
}

TEST_F(HotkeyTest, WatchdogReleasesBeforeStartCancelAndLatchedHoldsAreLeftAlone) {
  bind_hold({"Control", "Space"});
  flow_.script_prewarm({true, true});
  start();
  sim_.flags_changed(CONTROL_KEY, f::CONTROL);
  sim_.key_down(SPACE, f::CONTROL);
  sim_.set_key_state(SPACE, false);  // Space up, unseen
  tick(3);
  EXPECT_EQ(flow_.hooks_called(), (std::vector<std::string>{"prewarm_input_recording", "prewarm_cancel"}));
  sim_.key_up(SPACE, f::CONTROL);

  sim_.key_down(SPACE, f::CONTROL);
  tick(8);
  set_status(state::ListeningStatus::Listening);
  LATCHED.store(true);
  sim_.set_key_state(SPACE, false);
  tick(3);
  EXPECT_EQ(flow_.calls().size(), 3u);  // prewarm, cancel, prewarm: a latched dictation keeps running
  EXPECT_EQ(listener_->tap_state().hold_started_at.load(), 0u);
}

TEST_F(HotkeyTest, MouseHoldWithLostReleaseEndsFiveTicksAfter600Ms) {
  start();
  auto& s = listener_->tap_state();
  s.mouse_button.store(4);
  s.mouse_prewarmed.store(true);
  s.mouse_hold_started_at.store(epoch_ms(clock_));
  sim_.set_button_state(4, true);
  tick(8);
  EXPECT_TRUE(s.mouse_started.load());
  EXPECT_TRUE(dictation_pipeline::PREWARM_GO.load());
  tick(2);
  sim_.set_button_state(4, false);  // released at 200 ms, unseen
  tick(20);                         // 600 ms
  EXPECT_TRUE(flow_.calls().empty());
  tick(4);
  EXPECT_TRUE(flow_.calls().empty());
  tick();
  EXPECT_EQ(flow_.calls(), (std::vector<Call>{{"stop_recording", ""}}));
  EXPECT_EQ(s.mouse_hold_started_at.load(), 0u);
}

TEST_F(HotkeyTest, WatchdogReenablesADisabledTapEvery250Ticks) {
  start();
  EXPECT_TRUE(event_tap_active());
  {
    std::lock_guard lock(TAP_PORT.mutex);
    TAP_PORT.tap->set_enabled(false);  // turned off without the callback hearing of it
  }
  EXPECT_FALSE(event_tap_active());
  uint64_t epoch = TAP_RECOVERY_EPOCH.load();
  tick(249);
  EXPECT_FALSE(sim_.tap_enabled());
  tick();
  EXPECT_TRUE(sim_.tap_enabled());
  EXPECT_EQ(TAP_RECOVERY_EPOCH.load(), epoch + 1);
  EXPECT_NE(debug_log().find("TAP was disabled — re-enabling"), std::string::npos);
  // A tap the system disables is re-enabled by the callback at once.
  sim_.disable_tap(platform::TapEventType::TapDisabledByUserInput);
  EXPECT_TRUE(sim_.tap_enabled());
  EXPECT_EQ(TAP_RECOVERY_EPOCH.load(), epoch + 2);
}

TEST_F(HotkeyTest, CreationFailureIsReportedOnceAndRetriedEveryFiveSeconds) {
  sim_.set_trusted(false);
  sim_.set_creation_fails(true);
  start(false);
  ASSERT_TRUE(clock_.wait_parked(1));
  EXPECT_EQ(sim_.creations(), 0u);  // waits for trust, polling every second
  sim_.set_trusted(true);
  clock_.advance(TRUST_POLL);
  for (size_t attempt = 1; attempt <= 3; ++attempt) {
    // Each attempt fails and the thread sleeps 5 s again.
    while (sim_.creations() < attempt) std::this_thread::yield();
    ASSERT_TRUE(clock_.wait_parked(1));
    clock_.advance(4s);
    EXPECT_EQ(sim_.creations(), attempt);
    if (attempt == 3) sim_.set_creation_fails(false);
    clock_.advance(1s);
  }
  ASSERT_TRUE(sim_.wait_running());
  auto log = debug_log();
  EXPECT_EQ(count(log, "TAP FAILED (Accessibility missing?) — retrying every 5s"), 1u);
  EXPECT_EQ(count(log, "TAP created"), 1u);
  auto lines = state::get_logs(*rt_);
  size_t inactive = 0, active = 0;
  for (const auto& l : lines) {
    if (l.message.find("Hotkey inactive: grant Input Monitoring permission") == 0) ++inactive;
    if (l.message == "Hotkey event tap active") ++active;
  }
  EXPECT_EQ(inactive, 1u);
  EXPECT_EQ(active, 1u);
}

TEST_F(HotkeyTest, AnEndedRunLoopIsRecreatedWithTheHoldKeyEdgeReset) {
  flow_.script_prewarm({}, true);
  start();
  sim_.flags_changed(FN, f::FN);
  EXPECT_TRUE(HOLD_KEY_DOWN.load());
  uint64_t epoch = TAP_RECOVERY_EPOCH.load();
  sim_.end_run_loop();
  ASSERT_TRUE(sim_.wait_running());
  EXPECT_EQ(sim_.creations(), 2u);
  EXPECT_FALSE(HOLD_KEY_DOWN.load());
  EXPECT_EQ(TAP_RECOVERY_EPOCH.load(), epoch + 1);
  EXPECT_TRUE(event_tap_active());
}

// ---- in-dictation keys, latch, other hot keys, capture ----------------------------------------------

TEST(GesturesTest, KeysDuringInputDecideByTheSituation) {
  using K = KeyActionKind;
  KeySituation idle{.can_start = true, .engaged = true};
  KeySituation held{.holding = true, .can_start = true, .engaged = true};
  KeySituation started = held;
  started.hold_started = true;
  KeySituation listening{.listening = true, .engaged = true};
  KeySituation latched{.listening = true, .latched = true, .engaged = true};
  KeySituation busy{};  // processing: not engaged, cannot start
  KeySituation mouse{.mouse_started = true, .engaged = true};
  struct Case {
    uint16_t key;
    bool toggle;
    KeySituation s;
    std::optional<KeyAction> want;
  } cases[] = {
      {RETURN_KEY, false, started, KeyAction{K::StopAndSend, f::SHIFT}},
      {RETURN_KEY, false, listening, KeyAction{K::StopAndSend, f::SHIFT}},
      {RETURN_KEY, false, held, std::nullopt},  // not started yet
      {RETURN_KEY, false, busy, std::nullopt},
      {ESCAPE_KEY, false, held, KeyAction{K::Cancel, 0}},
      {ESCAPE_KEY, false, idle, std::nullopt},
      {ESCAPE_KEY, false, busy, std::nullopt},
      {SPACE_KEY, false, held, KeyAction{K::LatchAndGo, 0}},
      {SPACE_KEY, false, started, KeyAction{K::Latch, 0}},
      {SPACE_KEY, false, idle, std::nullopt},
      {SPACE_KEY, true, idle, KeyAction{K::StartLatched, 0}},  // the toggle rule
      {SPACE_KEY, true, latched, KeyAction{K::Stop, 0}},
      {SPACE_KEY, true, mouse, KeyAction{K::Latch, 0}},
      {SPACE_KEY, true, busy, std::nullopt},
      {ESCAPE_KEY, true, idle, KeyAction{K::StartLatched, 0}},
      {A_KEY, false, started, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_key_during_input(c.key, c.toggle, c.s, f::SHIFT | f::FN), c.want)
        << c.key << " toggle=" << c.toggle;
  }
}

TEST(GesturesTest, ModifierEdgesAndTheTranslateTap) {
  const uint64_t pl = f::CONTROL | f::COMMAND;
  bool edge = false;
  EXPECT_TRUE(modifier_pressed(-1, pl, edge, pl, pl));
  EXPECT_FALSE(modifier_pressed(-1, pl, edge, pl, pl));  // once per press
  EXPECT_FALSE(modifier_pressed(-1, pl, edge, f::CONTROL, f::CONTROL));
  EXPECT_FALSE(edge);
  EXPECT_TRUE(modifier_pressed(-1, pl, edge, pl, pl));
  bool e2 = false;
  EXPECT_FALSE(modifier_pressed(9, pl, e2, pl, pl));  // a main key binding
  EXPECT_FALSE(modifier_pressed(-1, 0, e2, 0, 0));
  EXPECT_FALSE(modifier_pressed(-1, pl, e2, pl, f::CONTROL));  // the session disagrees

  struct Case {
    uint64_t m;
    bool pressing, tainted;
    TranslateStep want;
  } cases[] = {
      {f::CONTROL, false, false, {true, false, false}},
      {0, true, false, {false, false, true}},  // released alone: fires
      {0, true, true, {false, false, false}},
      {f::CONTROL | f::SHIFT, true, false, {true, true, false}},
      {f::SHIFT, false, false, {false, true, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate_modifier_step(f::CONTROL, c.m, c.pressing, c.tainted), c.want) << c.m;
  }
}

TEST(GesturesTest, CaptureTokens) {
  struct Case {
    uint16_t code;
    std::string token;
  } cases[] = {{0, "A"},       {40, "K"},  {29, "0"}, {36, "Return"},      {49, "Space"},
               {51, "Delete"}, {42, "\\"}, {50, "`"}, {122, "Keycode122"}, {10, "Keycode10"}};
  for (const auto& c : cases) EXPECT_EQ(capture_key_token(c.code), c.token);
  EXPECT_EQ(capture_modifier_tokens(f::COMMAND | f::SHIFT | f::FN | f::CONTROL | f::OPTION),
            (std::vector<std::string>{"Fn", "Control", "Option", "Shift", "Command"}));
}

class GestureTest : public HotkeyTest {
 protected:
  void SetUp() override {
    HotkeyTest::SetUp();
    reset_capture_for_tests();
    install_return_sender_for_tests([this] {
      std::lock_guard lock(mu_);
      ++sends_;
      cv_.notify_all();
    });
  }
  void TearDown() override {
    install_return_sender_for_tests(nullptr);
    reset_capture_for_tests();
    HotkeyTest::TearDown();
  }
  bool wait_sends(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return sends_ >= n; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int sends_ = 0;
};

TEST_F(GestureTest, SpaceLatchesAHeldDictationReturnStopsWithItsModifiersEscapeCancels) {
  flow_.script_prewarm({true, true});
  start();
  sim_.flags_changed(FN, f::FN);
  EXPECT_EQ(sim_.key_down(SPACE, f::FN), TapVerdict::Swallow);
  EXPECT_TRUE(dictation_pipeline::PREWARM_GO.load());  // LatchAndGo: no 150 ms wait
  EXPECT_EQ(events(INPUT_LATCHED_EVENT), std::vector<vq::json::Value>{vq::json::Value(true)});
  EXPECT_EQ(sim_.key_up(SPACE, f::FN), TapVerdict::Swallow);
  sim_.flags_changed(FN, 0);  // the release does nothing
  EXPECT_EQ(flow_.hooks_called(), std::vector<std::string>{"prewarm_input_recording"});
  set_status(state::ListeningStatus::Listening);
  tick();
  EXPECT_TRUE(LATCH_ARMED.load());
  // The grab set holds Return, Space and Escape while the dictation runs.
  auto grabs = sim_.grab_set();
  EXPECT_NE(std::find(grabs.keys.begin(), grabs.keys.end(), platform::GrabEntry{RETURN_KEY, 0, true}),
            grabs.keys.end());
  sim_.flags_changed(SHIFT_KEY, f::SHIFT);
  EXPECT_EQ(sim_.key_down(RETURN_KEY, f::SHIFT), TapVerdict::Swallow);
  EXPECT_EQ(flow_.calls().back(), (Call{"stop_recording", "send=0x20000"}));
  EXPECT_FALSE(LATCHED.load());
  sim_.key_up(RETURN_KEY, f::SHIFT);
  sim_.flags_changed(SHIFT_KEY, 0);
  set_status(state::ListeningStatus::Idle);
  tick();
  grabs = sim_.grab_set();
  EXPECT_EQ(std::find(grabs.keys.begin(), grabs.keys.end(), platform::GrabEntry{RETURN_KEY, 0, true}),
            grabs.keys.end());  // nothing going on: Return is no longer grabbed

  // Escape during a prewarmed hold cancels; Escape and Space with nothing going on are handed on.
  sim_.flags_changed(FN, f::FN);
  EXPECT_EQ(sim_.key_down(ESCAPE_KEY, f::FN), TapVerdict::Swallow);
  EXPECT_EQ(flow_.calls().back(), (Call{"cancel_active_recording", "reason=Input dictation cancelled"}));
  sim_.key_up(ESCAPE_KEY, f::FN);
  sim_.flags_changed(FN, 0);
  EXPECT_EQ(sim_.key_down(ESCAPE_KEY), TapVerdict::PassOn);
  sim_.key_up(ESCAPE_KEY);
  EXPECT_EQ(sim_.key_down(SPACE), TapVerdict::PassOn);
}

// A latch ended by the hold key with Space (the toggle chord): the paste is told to wait until both are up
// (the hold key let go first, Space later), and neither that press nor a hold cancelled by Escape reports a
// hold not taken.
TEST_F(GestureTest, APressThatEndsALatchWaitsForItsKeysAndTakesNoHold) {
  std::optional<InfoLines> info{std::in_place};
  flow_.script_prewarm({true, true});
  start();
  sim_.flags_changed(FN, f::FN);
  EXPECT_EQ(sim_.key_down(SPACE, f::FN), TapVerdict::Swallow);
  sim_.key_up(SPACE, f::FN);
  sim_.flags_changed(FN, 0);
  set_status(state::ListeningStatus::Listening);
  tick();
  ASSERT_TRUE(LATCHED.load());
  EXPECT_FALSE(dictation_pipeline::END_KEYS_DOWN.load());

  sim_.flags_changed(FN, f::FN);
  EXPECT_EQ(flow_.calls().back().hook, "stop_recording");
  set_status(state::ListeningStatus::Processing);
  EXPECT_TRUE(dictation_pipeline::END_KEYS_DOWN.load());
  EXPECT_EQ(sim_.key_down(SPACE, f::FN), TapVerdict::Swallow);
  sim_.flags_changed(FN, 0);
  EXPECT_TRUE(dictation_pipeline::END_KEYS_DOWN.load()) << "Space is still down";
  EXPECT_EQ(sim_.key_up(SPACE, 0), TapVerdict::Swallow);
  EXPECT_FALSE(dictation_pipeline::END_KEYS_DOWN.load());
  set_status(state::ListeningStatus::Idle);
  tick();

  sim_.flags_changed(FN, f::FN);
  EXPECT_EQ(sim_.key_down(ESCAPE_KEY, f::FN), TapVerdict::Swallow);
  EXPECT_EQ(flow_.calls().back(), (Call{"cancel_active_recording", "reason=Input dictation cancelled"}));
  sim_.key_up(ESCAPE_KEY, f::FN);
  sim_.flags_changed(FN, 0);
  EXPECT_FALSE(dictation_pipeline::END_KEYS_DOWN.load());
  EXPECT_EQ(info->taken(), std::vector<std::string>{});
}

TEST_F(GestureTest, ARefusedGrabIsNamedOnceAndItsGestureStillFires) {
  sim_.refuse_grabs({{SPACE, 0, true}, {9, f::CONTROL | f::COMMAND, false}});
  flow_.script_prewarm({true, true});
  start();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sim_.flags_changed(FN, f::FN);  // the hold asks for Space, which the session refuses
    EXPECT_EQ(sim_.key_down(SPACE, f::FN), TapVerdict::Swallow);
    EXPECT_TRUE(LATCHED.load());
    sim_.key_up(SPACE, f::FN);
    sim_.flags_changed(FN, 0);
    EXPECT_EQ(sim_.key_down(ESCAPE_KEY), TapVerdict::Swallow);
    sim_.key_up(ESCAPE_KEY);
    EXPECT_FALSE(LATCHED.load());
    auto keys = sim_.grab_set().keys;
    EXPECT_EQ(std::find(keys.begin(), keys.end(), platform::GrabEntry{SPACE, 0, true}), keys.end());
  }
  auto log = debug_log();
  auto count = [&](std::string_view line) {
    size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("TAP grab refused Space with any modifiers\n"), 1u);
  EXPECT_EQ(count("TAP grab refused Control+Command+V\n"), 1u);
  EXPECT_EQ(count("TAP grab refused"), 2u);
}

TEST(EventTapRoleTest, AGrabSetIsOrderedWithoutRepeatsModifierKeysOrTheMainButtons) {
  platform::SimEventTap sim;
  platform::GrabSet g;
  g.keys = {
      {SPACE, 0, true}, {SHIFT_KEY, 0, false}, {9, f::CONTROL, false}, {SPACE, 0, true}, {FN, 0, false}};
  g.buttons = {{4, 0, false}, {1, 0, false}, {3, f::OPTION, false}, {0, 0, true}, {4, 0, false}};
  sim.set_grab_set(g);
  EXPECT_EQ(sim.grab_set().keys,
            (std::vector<platform::GrabEntry>{{9, f::CONTROL, false}, {SPACE, 0, true}}));
  EXPECT_EQ(sim.grab_set().buttons,
            (std::vector<platform::ButtonGrab>{{3, f::OPTION, false}, {4, 0, false}}));
  EXPECT_EQ(platform::grab_text(platform::GrabEntry{9, f::CONTROL | f::COMMAND | f::SHIFT | f::FN, false}),
            "Fn+Control+Shift+Command+V");
  EXPECT_EQ(platform::grab_text(platform::ButtonGrab{3, f::OPTION, false}), "Option+button 3");
  EXPECT_EQ(platform::grab_text(platform::ButtonGrab{7, 0, true}), "button 7 with any modifiers");
  EXPECT_EQ(platform::grab_text(platform::GrabEntry{122, 0, false}), "Keycode122");
}

TEST_F(GestureTest, ALatchWhoseDictationNeverRanIsClearedAfter3000Ms) {
  flow_.script_prewarm({true});
  settings::with_settings_mut([](settings::UserSettings& u) { u.shortcuts.toggle.keys = {"Option", "T"}; });
  start();
  sim_.flags_changed(58, f::OPTION);
  EXPECT_EQ(sim_.key_down(17, f::OPTION), TapVerdict::Swallow);  // StartLatched
  EXPECT_TRUE(LATCHED.load());
  tick(149);  // 2980 ms, the status never left idle
  EXPECT_TRUE(LATCHED.load());
  tick();
  EXPECT_FALSE(LATCHED.load());
  EXPECT_EQ(events(INPUT_LATCHED_EVENT).back(), vq::json::Value(false));
  EXPECT_NE(debug_log().find("LATCH cleared (recording finished)"), std::string::npos);
}

TEST_F(GestureTest, PasteLastUndoAndTranslateKeys) {
  start();
  // Control+Command+V: paste-last on a thread of its own; V and its key-up are swallowed, a repeat does
  // not fire again.
  sim_.flags_changed(CONTROL_KEY, f::CONTROL);
  sim_.flags_changed(55, f::CONTROL | f::COMMAND);
  EXPECT_EQ(sim_.key_down(9, f::CONTROL | f::COMMAND), TapVerdict::Swallow);
  EXPECT_EQ(sim_.key_down(9, f::CONTROL | f::COMMAND, true), TapVerdict::Swallow);
  EXPECT_EQ(sim_.key_up(9, f::CONTROL | f::COMMAND), TapVerdict::Swallow);
  ASSERT_TRUE(flow_.wait_for("paste_last"));
  sim_.flags_changed(56, f::CONTROL | f::COMMAND | f::SHIFT);
  EXPECT_EQ(sim_.key_down(9, f::CONTROL | f::COMMAND | f::SHIFT), TapVerdict::Swallow);
  sim_.key_up(9, f::CONTROL | f::COMMAND | f::SHIFT);
  ASSERT_TRUE(flow_.wait_for("undo_rewrite"));
  sim_.flags_changed(56, f::CONTROL | f::COMMAND);
  sim_.flags_changed(55, f::CONTROL);
  sim_.flags_changed(CONTROL_KEY, 0);
  EXPECT_EQ(flow_.hooks_called(), (std::vector<std::string>{"paste_last", "undo_rewrite"}));  // tainted

  // Control tapped alone toggles live translation on the release; Control+C does not.
  sim_.flags_changed(CONTROL_KEY, f::CONTROL);
  clock_.advance(10s);  // no upper limit while the release is seen
  sim_.flags_changed(CONTROL_KEY, 0);
  EXPECT_EQ(flow_.hooks_called().back(), "translate_toggle");
  sim_.flags_changed(CONTROL_KEY, f::CONTROL);
  EXPECT_EQ(sim_.key_down(8, f::CONTROL), TapVerdict::PassOn);
  sim_.key_up(8, f::CONTROL);
  sim_.flags_changed(CONTROL_KEY, 0);
  EXPECT_EQ(flow_.calls().size(), 3u);
}

TEST_F(GestureTest, MouseHoldToggleAndSendButtons) {
  settings::with_settings_mut([](settings::UserSettings& u) {
    u.shortcuts.hold.mouse = settings::MouseBinding{4, {}};
    u.shortcuts.send.mouse = settings::MouseBinding{3, {"Option"}};
  });
  flow_.script_prewarm({true});
  start();
  EXPECT_EQ(sim_.grab_set().buttons,
            (std::vector<platform::ButtonGrab>{{3, f::OPTION, false}, {4, 0, false}}));
  // With Command down the hold button is handed on.
  EXPECT_EQ(sim_.button_down(4, f::COMMAND), TapVerdict::PassOn);
  EXPECT_EQ(sim_.button_up(4, f::COMMAND), TapVerdict::PassOn);
  EXPECT_TRUE(flow_.calls().empty());
  EXPECT_EQ(sim_.button_down(4), TapVerdict::Swallow);
  EXPECT_EQ(flow_.calls(), (std::vector<Call>{{"prewarm_input_recording", "delay=100"}}));
  EXPECT_EQ(sim_.button_drag(4), TapVerdict::Swallow);
  tick(7);
  EXPECT_FALSE(dictation_pipeline::PREWARM_GO.load());
  tick();
  EXPECT_TRUE(dictation_pipeline::PREWARM_GO.load());
  EXPECT_EQ(sim_.button_up(4), TapVerdict::Swallow);
  EXPECT_EQ(flow_.calls().back(), (Call{"stop_recording", ""}));
  EXPECT_EQ(sim_.button_down(3, f::OPTION), TapVerdict::Swallow);
  sim_.button_up(3, f::OPTION);
  EXPECT_TRUE(wait_sends(1));
}

TEST_F(GestureTest, KeyboardCaptureInRankOrderPreheldReturnAndTheDeadlineReportedOnce) {
  start();
  sim_.set_key_state(RETURN_KEY, true);  // pressed to click the record button
  auto id = begin_shortcut_capture("keyboard", rt_, &sim_, epoch_ms(clock_));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1u);
  EXPECT_EQ(sim_.key_up(RETURN_KEY), TapVerdict::PassOn);  // preheld: left alone
  sim_.flags_changed(SHIFT_KEY, f::SHIFT);
  sim_.flags_changed(CONTROL_KEY, f::SHIFT | f::CONTROL);
  EXPECT_EQ(sim_.key_down(40, f::SHIFT | f::CONTROL), TapVerdict::Swallow);
  sim_.flags_changed(SHIFT_KEY, f::CONTROL);
  EXPECT_EQ(sim_.key_up(40, f::CONTROL), TapVerdict::Swallow);
  EXPECT_TRUE(events(SHORTCUT_CAPTURED_EVENT).empty());
  EXPECT_EQ(sim_.flags_changed(CONTROL_KEY, 0), TapVerdict::Swallow);
  auto got = events(SHORTCUT_CAPTURED_EVENT);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(vq::json::to_compact(got[0]),
            R"({"id":1,"keys":["Control","Shift","K"],"mouse":null,"cancelled":false})");
  EXPECT_TRUE(sim_.grab_set().keyboard);
  // No gesture fires meanwhile: a Fn hold is swallowed without a prewarm.
  sim_.flags_changed(FN, f::FN);
  tick(10);
  sim_.flags_changed(FN, 0);
  EXPECT_EQ(flow_.hooks_called(), std::vector<std::string>{"prewarm_cancel"});  // from the begin only
  size_t before = events(SHORTCUT_CAPTURED_EVENT).size();
  tick(1500 - 10);  // 30 s after the start
  auto after = events(SHORTCUT_CAPTURED_EVENT);
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(vq::json::to_compact(after.back()), R"({"id":1,"keys":null,"mouse":null,"cancelled":true})");
  tick(100);
  EXPECT_EQ(events(SHORTCUT_CAPTURED_EVENT).size(), before + 1);
  EXPECT_FALSE(CAPTURE_ACTIVE.load());
  EXPECT_FALSE(sim_.grab_set().keyboard);
}

TEST_F(GestureTest, MouseCaptureTakesButtonAndModifiersEscapeCancelsAndBusyRefuses) {
  start();
  auto id = begin_shortcut_capture("mouse", rt_, &sim_, epoch_ms(clock_));
  ASSERT_TRUE(id);
  sim_.flags_changed(58, f::OPTION);
  EXPECT_EQ(sim_.button_down(3, f::OPTION), TapVerdict::Swallow);
  EXPECT_EQ(sim_.button_up(3, f::OPTION), TapVerdict::Swallow);
  sim_.flags_changed(58, 0);
  EXPECT_EQ(sim_.button_down(40), TapVerdict::Swallow);  // above 31: no effect
  sim_.button_up(40);
  end_shortcut_capture(*id + 1);
  EXPECT_TRUE(CAPTURE_ACTIVE.load());
  // Escape ends the capture as a cancel: the keyboard and the buttons are given back at once.
  EXPECT_EQ(sim_.key_down(ESCAPE_KEY), TapVerdict::Swallow);
  EXPECT_FALSE(CAPTURE_ACTIVE.load());
  EXPECT_FALSE(sim_.grab_set().keyboard);
  EXPECT_FALSE(sim_.grab_set().every_button);
  sim_.key_up(ESCAPE_KEY);
  auto got = events(SHORTCUT_CAPTURED_EVENT);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(vq::json::to_compact(got[0]),
            R"({"id":1,"keys":null,"mouse":{"button":3,"mods":["Option"]},"cancelled":false})");
  EXPECT_EQ(vq::json::to_compact(got[1]), R"({"id":1,"keys":null,"mouse":null,"cancelled":true})");
  end_shortcut_capture(*id);
  EXPECT_FALSE(CAPTURE_ACTIVE.load());
  tick(1500);  // the deadline passes: nothing more is reported
  EXPECT_EQ(events(SHORTCUT_CAPTURED_EVENT).size(), 2u);

  EXPECT_EQ(begin_shortcut_capture("trackpad", rt_, &sim_, 0).error().message(), "Unknown shortcut device");
  set_status(state::ListeningStatus::Listening);
  EXPECT_EQ(begin_shortcut_capture("keyboard", rt_, &sim_, 0).error().message(),
            "Finish recording before editing shortcuts.");
}

}  // namespace
}  // namespace hotkey

// Dictation control on the manual clock: the key-down warm start and its go/cancel hand-shake, the tray
// start, stop, cancel and the failure display, with the simulated microphone, a recording session that
// blocks until the test releases it, and every event the windows would get.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/commands/commands.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/audio.hpp"
#include "command_harness.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_control/control_testing.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/overlay_testing.hpp"
#include "flow_world.hpp"
#include "hand_fed_mic.hpp"
#include "input/input_focus/input_focus.hpp"
#include "note_log.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/sim/sim_audio.hpp"
#include "test_support.hpp"

namespace dp = dictation_pipeline;
using namespace std::chrono_literals;
using state::ListeningStatus;
using testing_support::RecordingEmitter;

namespace {

// The recording session: notes its inputs and blocks until released, then ends the dictation as the final
// stage would (idle while its session is current).
class BlockingSession {
 public:
  void run(const state::SharedRuntimeState& state, uint64_t session, bool has_target) {
    {
      std::unique_lock lock(mu_);
      sessions_.push_back(session);
      targets_.push_back(has_target);
      inside_ = true;
      cv_.wait(lock, [&] { return released_; });
      inside_ = false;
    }
    auto guard = state->lock();
    if (guard->session == session) guard->status = ListeningStatus::Idle;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool inside() const {
    std::lock_guard lock(mu_);
    return inside_;
  }
  std::vector<uint64_t> sessions() const {
    std::lock_guard lock(mu_);
    return sessions_;
  }
  std::vector<bool> targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool inside_ = false;
  std::vector<uint64_t> sessions_;
  std::vector<bool> targets_;
};

struct World : testing_support::NoteLog {
  runtime::ManualClock clock;
  runtime::SerialQueue timers{"dictation-test-timers", clock};
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  testing_support::ScopedAppHandle app{emitter};
  state::SharedRuntimeState state = state::make_runtime_state();
  platform::SimAudioInput mic;
  platform::SimInputVolume volume;
  audio::AudioEnv audio_env;
  testing_support::FlowThreads threads;
  BlockingSession session;
  std::shared_ptr<overlay::HeadlessPanel> panel = overlay::reset_panel_for_tests();
  mutable std::mutex mu;
  model_state::ModelState engine_state = model_state::ModelState::ready();

  World() {
    for (auto* f : {&dp::PREWARM_ACTIVE, &dp::PREWARM_CANCEL, &dp::PREWARM_GO, &dp::STOP_ATOMIC,
                    &dp::RECORDING_CANCELLED, &dp::DICTATION_UNLOCKED, &dp::models_prewarm::IN_FLIGHT,
                    &translate::PAUSED_BY_DICTATION, &translate::TRANSLATE_ACTIVE}) {
      f->store(false);
    }
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) { s.general.onboarded = true; });
    mic.plug("Test Mic");
    audio_env = testing_support::mic_env(clock, mic, volume);

    dp::install_flow_env_for_tests({&clock, &timers,
                                    [this](std::string_view line) { note(std::string(line)); },
                                    [this](std::function<void()> body) { threads.spawn(std::move(body)); }});
    dp::ControlRoles r;
    r.open_microphone = [this](const audio::StopFlag& stop) {
      return audio::ContinuousRecorder::create(audio_env, stop);
    };
    r.capture_target = [this]() -> std::optional<input_target::InputTarget> {
      note("capture");
      input_target::InputTarget t;
      t.name = "Editor";
      return t;
    };
    r.stop_speech_output = [this] { note("speech-stop"); };
    r.media_pause_if_playing = [this] { note("media-pause"); };
    r.media_resume_if_we_paused = [this] { note("media-resume"); };
    r.play_cue = [this](std::string_view cue) { note("cue " + std::string(cue)); };
    r.classify_failure = [this](const vq::Error& e) { return audio::classify(e, mic); };
    r.engine_state = [this](local_stt::Engine) {
      std::lock_guard lock(mu);
      return engine_state;
    };
    r.prewarm_models = [this](const app::AppHandle*) { note("models"); };
    dp::install_control_roles(std::move(r));
    dp::install_recording_session(
        [this](const app::AppHandle*, const state::SharedRuntimeState& st, uint64_t id,
               audio::ContinuousRecorder,
               std::optional<input_target::InputTarget> target) { session.run(st, id, target.has_value()); });
  }

  ~World() {
    session.release();
    dp::PREWARM_CANCEL.store(true);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (threads.running() > 0 && std::chrono::steady_clock::now() < limit) {
      clock.advance(dp::PREWARM_POLL);
      std::this_thread::yield();
    }
    threads.join();
    dp::install_recording_session({});
    dp::reset_control_roles_for_tests();
    dp::reset_flow_env_for_tests();
    overlay::reset_panel_for_tests();
    settings::reset_user_settings_for_tests();
  }

  const app::AppHandle* handle() const { return app.handle(); }

  // Quiet once the flow's threads have all ended, wait in the recording session, or sleep past now.
  bool settled() const {
    if (threads.running() == 0 || session.inside()) return true;
    auto next = clock.next_deadline();
    return next && *next > clock.now();
  }
  void settle() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!settled() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(settled());
  }
  // Steps the warm start's 10 ms poll `n` times.
  void poll(int n = 1) {
    for (int i = 0; i < n; ++i) {
      settle();
      clock.advance(dp::PREWARM_POLL);
    }
    settle();
  }
  // Moves the clock on and runs the delayed steps that became due.
  void later(runtime::Duration d) {
    clock.advance(d);
    timers.run_due();
  }

  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& p : emitter->payloads(state::STATUS_EVENT)) out.push_back(p.get<std::string>());
    return out;
  }
  std::vector<std::string> strings(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& p : emitter->payloads(event))
      out.push_back(p.is_string() ? p.get<std::string>() : p.dump());
    return out;
  }
  ListeningStatus status() const { return state->lock()->status; }
  uint64_t session_id() const { return state->lock()->session; }
  void set_status(ListeningStatus s) { state->lock()->status = s; }
  bool keydown(uint64_t delay = 0) { return dp::control::prewarm_input_recording(handle(), state, delay); }
};

struct Case {
  std::string name;
  std::function<void(World&)> script;
  std::vector<std::string> statuses;  // every voxquill://status, in order
  ListeningStatus final_status;
  std::vector<std::string> warmup;  // every voxquill://overlay-warmup
  std::function<void(World&)> check;
};

}  // namespace

TEST(DictationControl, EdgeCasesOfStartStopCancelAndFailure) {
  const std::vector<Case> cases = {
      {"a tap under 150 ms: cancel undoes the gate and withdraws the warm-up pill, no status",
       [](World& w) {
         ASSERT_TRUE(w.keydown());
         w.poll(5);
         dp::control::prewarm_cancel();
         w.poll();
       },
       {},
       ListeningStatus::Idle,
       {"true", "false"},
       [](World& w) {
         EXPECT_EQ(w.threads.running(), 0u);
         EXPECT_EQ(w.count("media-pause"), 1u);
         EXPECT_EQ(w.count("media-resume"), 1u);
         EXPECT_FALSE(dp::PREWARM_ACTIVE.load());
         EXPECT_FALSE(w.panel->visible());
         EXPECT_TRUE(w.session.sessions().empty());
         EXPECT_TRUE(w.noted_prefix("MIC-INIT "));
       }},
      {"a tap's too-short hint outlasts the warm start's cancel: shown at 2.1 s, hidden at 2.3 s",
       [](World& w) {
         ASSERT_TRUE(w.keydown());
         w.poll(3);
         ASSERT_TRUE(w.panel->visible());
         // The release: the cancel, then the hint, before the warm-start thread sees the cancel.
         dp::control::prewarm_cancel();
         overlay::show_overlay_hint(w.handle(), w.state, overlay::HINT_TOO_SHORT);
         const auto hinted = w.clock.now();
         w.poll();
         EXPECT_EQ(w.threads.running(), 0u);
         w.later(hinted + 2100ms - w.clock.now());
         EXPECT_TRUE(w.panel->visible()) << "the hint went with the warm-up pill";
         w.later(200ms);
         EXPECT_FALSE(w.panel->visible());
       },
       {},
       ListeningStatus::Idle,
       {"true", "false"},
       [](World& w) {
         EXPECT_EQ(w.strings(overlay::OVERLAY_HINT_EVENT), std::vector<std::string>{"too-short"});
       }},
      {"a tray start during a hold is the go: one recording with the key-down's session id",
       [](World& w) {
         ASSERT_TRUE(w.keydown());
         const uint64_t keydown_session = w.session_id();
         w.poll(3);
         ASSERT_TRUE(dp::start_recording(w.handle(), w.state).has_value());
         w.poll();
         ASSERT_TRUE(w.session.inside());
         EXPECT_EQ(w.session.sessions(), std::vector<uint64_t>{keydown_session});
         EXPECT_EQ(w.session_id(), keydown_session);
       },
       {"listening"},
       ListeningStatus::Listening,
       {"true"},
       [](World& w) {
         // The model prewarm runs on its own thread; the tray start only gave the go.
         const auto limit = std::chrono::steady_clock::now() + 10s;
         while (w.count("models") == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
         EXPECT_EQ(w.count("models"), 1u);
         EXPECT_EQ(dp::current_mode(), dp::Mode::Input);
         EXPECT_TRUE(translate::PAUSED_BY_DICTATION.load());
       }},
      {"a warm start whose session moved on (a tray start that took the lock just after a key-down) lets "
       "the next tray start record",
       [](World& w) {
         ASSERT_TRUE(w.keydown(1000));
         w.poll(2);
         // The start read PREWARM_ACTIVE before the key-down set it and moved the session after.
         ++w.state->lock()->session;
         w.poll(2);
         EXPECT_FALSE(dp::PREWARM_ACTIVE.load());
         ASSERT_TRUE(dp::start_recording(w.handle(), w.state).has_value());
         w.poll();
       },
       {"listening"},
       ListeningStatus::Listening,
       {},
       [](World& w) {
         ASSERT_TRUE(w.session.inside()) << "the tray start did nothing";
         EXPECT_EQ(w.session.sessions(), std::vector<uint64_t>{w.session_id()});
       }},
      {"no microphone: no warm-up pill; after the go noMicrophone, idle 4 s later",
       [](World& w) {
         w.mic.unplug();
         ASSERT_TRUE(w.keydown());
         w.poll(20);
         dp::PREWARM_GO.store(true);
         w.poll();
         EXPECT_EQ(w.status(), ListeningStatus::Failed);
         w.later(3999ms);
         EXPECT_EQ(w.status(), ListeningStatus::Failed);
         w.later(1ms);
       },
       {"failed", "idle"},
       ListeningStatus::Idle,
       {},
       [](World& w) {
         EXPECT_EQ(w.strings(dp::OVERLAY_ERROR_EVENT), std::vector<std::string>{"noMicrophone"});
         EXPECT_EQ(w.strings(dp::MIC_READY_EVENT), std::vector<std::string>{"true"});
         EXPECT_EQ(w.count("cue failed"), 1u);
         EXPECT_EQ(w.count("media-resume"), 1u);
         EXPECT_FALSE(w.panel->visible());
         EXPECT_FALSE(w.noted_prefix("MIC-INIT "));
         EXPECT_FALSE(w.state->lock()->failure_overlay_gen.has_value());
       }},
      {"microphone access denied shows microphonePermissionOff",
       [](World& w) {
         w.mic.set_authorization(platform::MicAuthorization::Denied);
         ASSERT_TRUE(w.keydown());
         w.poll(2);
         dp::PREWARM_GO.store(true);
         w.poll();
       },
       {"failed"},
       ListeningStatus::Failed,
       {},
       [](World& w) {
         EXPECT_EQ(w.strings(dp::OVERLAY_ERROR_EVENT), std::vector<std::string>{"microphonePermissionOff"});
       }},
      {"released between the go and the start: pill withdrawn, gate undone, status unchanged",
       [](World& w) {
         ASSERT_TRUE(w.keydown());
         w.poll(2);
         dp::PREWARM_GO.store(true);
         dp::control::stop_recording(w.state, w.handle());
         w.poll();
       },
       {"idle"},
       ListeningStatus::Idle,
       {"true", "false"},
       [](World& w) {
         EXPECT_EQ(w.count("media-resume"), 1u);
         EXPECT_TRUE(w.session.sessions().empty());
         EXPECT_EQ(w.threads.running(), 0u);
         EXPECT_FALSE(translate::PAUSED_BY_DICTATION.load());
       }},
      {"starting while a failure shows: the later reset leaves the new dictation alone",
       [](World& w) {
         {
           auto guard = w.state->lock();
           dp::show_input_failure(w.handle(), w.state, *guard, "pasteCopied");
         }
         ASSERT_TRUE(dp::start_recording(w.handle(), w.state).has_value());
         w.settle();
         ASSERT_TRUE(w.session.inside());
         w.later(5s);
       },
       {"failed", "listening"},
       ListeningStatus::Listening,
       {},
       [](World& w) {
         EXPECT_EQ(w.session.targets(), std::vector<bool>{false});  // restoreFocus is off
         EXPECT_TRUE(w.panel->visible());
       }},
      {"two failures within 4 s: only the second one's reset acts, 4 s after it",
       [](World& w) {
         {
           auto guard = w.state->lock();
           dp::show_input_failure(w.handle(), w.state, *guard, "pasteCopied");
         }
         w.later(2s);
         {
           auto guard = w.state->lock();
           dp::show_input_failure(w.handle(), w.state, *guard, "pasteInHistory");
         }
         w.later(2s);
         EXPECT_EQ(w.status(), ListeningStatus::Failed);
         w.later(2s);
       },
       {"failed", "failed", "idle"},
       ListeningStatus::Idle,
       {},
       [](World& w) {
         EXPECT_EQ(w.strings(dp::OVERLAY_ERROR_EVENT),
                   (std::vector<std::string>{"pasteCopied", "pasteInHistory"}));
       }},
      // A key-up after its dictation already ended (its microphone dropped mid-hold and what was said went
      // on from there) adds no line after that dictation's end.
      {"stop without a recording: nothing logged, the unchanged status sent",
       [](World& w) {
         for (ListeningStatus s :
              {ListeningStatus::Idle, ListeningStatus::Failed, ListeningStatus::Processing}) {
           w.set_status(s);
           dp::control::stop_recording(w.state, w.handle(), 0x100000);
           EXPECT_EQ(w.status(), s);
         }
         w.set_status(ListeningStatus::Idle);
         dp::control::stop_recording(w.state, w.handle(), 0x100000);
       },
       {"idle", "failed", "processing", "idle"},
       ListeningStatus::Idle,
       {},
       [](World& w) {
         EXPECT_TRUE(w.state->lock()->log_entries.empty());
         EXPECT_TRUE(w.emitter->payloads(state::LOG_EVENT).empty());
         EXPECT_EQ(dp::QUICK_SEND.load(), dp::QUICK_SEND_REQUESTED | 0x100000);
         EXPECT_TRUE(dp::STOP_ATOMIC.load());
       }},
      {"cancel during the warm-up: the thread ends at its next step without further events",
       [](World& w) {
         ASSERT_TRUE(w.keydown());
         w.poll(3);
         const uint64_t before = input_focus::current_generation();
         dp::control::cancel_active_recording(w.state, w.handle(), "Input dictation cancelled");
         EXPECT_EQ(input_focus::current_generation(), before + 1);
         w.poll();
       },
       {"idle"},
       ListeningStatus::Idle,
       {"true"},
       [](World& w) {
         EXPECT_EQ(w.threads.running(), 0u);
         EXPECT_EQ(w.count("media-resume"), 1u);  // by the cancel, not again by the thread
         EXPECT_FALSE(w.panel->visible());
         EXPECT_EQ(w.state->lock()->log_entries.back().message, "Input dictation cancelled");
         EXPECT_TRUE(dp::RECORDING_CANCELLED.load());
       }},
      {"a press refused as busy still warms the models",
       [](World& w) {
         w.set_status(ListeningStatus::Processing);
         EXPECT_FALSE(w.keydown());
         w.settle();
       },
       {},
       ListeningStatus::Processing,
       {},
       [](World& w) {
         EXPECT_EQ(w.count("models"), 1u);
         EXPECT_FALSE(dp::PREWARM_ACTIVE.load());
       }},
      {"a press with the on-device model not installed is refused before any work",
       [](World& w) {
         settings::with_settings_mut(
             [](settings::UserSettings& s) { s.provider.mode = settings::EngineMode::Offline; });
         w.engine_state = model_state::ModelState::not_installed();
         EXPECT_FALSE(w.keydown());
         w.settle();
       },
       {},
       ListeningStatus::Idle,
       {},
       [](World& w) {
         EXPECT_EQ(w.notes(), std::vector<std::string>{"PREWARM refused: speech model not installed yet"});
       }},
      {"locked by onboarding: the press is refused, the command start answers the onboarding text",
       [](World& w) {
         settings::with_settings_mut([](settings::UserSettings& s) { s.general.onboarded = false; });
         EXPECT_FALSE(w.keydown());
         auto started = dp::start_recording(w.handle(), w.state);
         ASSERT_FALSE(started.has_value());
         EXPECT_EQ(started.error().message(), dp::ONBOARDING_REQUIRED);
         dp::DICTATION_UNLOCKED.store(true);
         EXPECT_TRUE(dp::dictation_is_allowed());
       },
       {},
       ListeningStatus::Idle,
       {},
       [](World& w) {
         EXPECT_EQ(w.notes(),
                   std::vector<std::string>{"PREWARM refused: dictation locked (onboarding not finished)"});
       }},
      {"one level event per 40 ms while the warm-up pill shows",
       [](World& w) {
         ASSERT_TRUE(w.keydown());
         w.settle();
         const std::vector<float> block(480, 0.025f);
         w.mic.feed_f32(block);
         w.poll(8);
       },
       {},
       ListeningStatus::Idle,
       {"true"},
       [](World& w) {
         // Polls 0, 4 and 8 of nine; the first before any audio came. Each level goes to the overlay (and the
         // main window).
         const auto levels = w.emitter->payloads_to("overlay", "voxquill://amplitude");
         ASSERT_EQ(levels.size(), 3u);
         EXPECT_FLOAT_EQ(levels[1].get<float>(), 0.5f);
       }},
      {"the mouse hold's warm-up pill waits 100 ms; the go then records with the pinned target",
       [](World& w) {
         settings::with_settings_mut([](settings::UserSettings& s) { s.output.restore_focus = true; });
         ASSERT_TRUE(w.keydown(100));
         w.poll(9);
         EXPECT_TRUE(w.emitter->payloads(overlay::OVERLAY_WARMUP_EVENT).empty());
         w.poll(1);
         EXPECT_EQ(w.emitter->payloads(overlay::OVERLAY_WARMUP_EVENT).size(), 1u);
         dp::PREWARM_GO.store(true);
         w.poll();
       },
       {"listening"},
       ListeningStatus::Listening,
       {"true"},
       [](World& w) {
         EXPECT_EQ(w.session.targets(), std::vector<bool>{true});
         EXPECT_TRUE(w.noted_prefix("OVERLAY water-drop shown +100ms after keydown"));
         EXPECT_EQ(w.state->lock()->log_entries.back().message, dp::RECORDING_STARTED_LOG);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.script(w);
    EXPECT_EQ(w.statuses(), c.statuses);
    EXPECT_EQ(w.status(), c.final_status);
    EXPECT_EQ(w.strings(overlay::OVERLAY_WARMUP_EVENT), c.warmup);
    if (c.check) c.check(w);
  }
}

TEST(DictationControl, TranslationPauseIsTakenOnceAndLiftedWhenTheDictationEnds) {
  World w;
  translate::TRANSLATE_ACTIVE.store(true);
  ASSERT_TRUE(dp::start_recording(w.handle(), w.state).has_value());
  w.settle();
  ASSERT_TRUE(w.session.inside());
  EXPECT_EQ(w.count("speech-stop"), 1u);
  w.session.release();
  w.threads.join();
  const auto paused = w.emitter->payloads(translate::TRANSLATE_PAUSED_EVENT);
  ASSERT_EQ(paused.size(), 2u);
  EXPECT_EQ(paused[0], vq::json::Value::parse(R"({"paused":true,"reason":"dictation"})"));
  EXPECT_EQ(paused[1], vq::json::Value::parse(R"({"paused":false,"reason":""})"));
  EXPECT_FALSE(translate::PAUSED_BY_DICTATION.load());
}

TEST(DictationControl, AtMostOneModelPrewarmRuns) {
  World w;
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int runs = 0;
  dp::ControlRoles r;
  r.prewarm_models = [&](const app::AppHandle*) {
    std::unique_lock lock(mu);
    ++runs;
    cv.wait(lock, [&] { return open; });
  };
  dp::install_control_roles(std::move(r));
  dp::prewarm_dictation_models(w.handle());
  dp::prewarm_dictation_models(w.handle());
  EXPECT_TRUE(dp::models_prewarm::IN_FLIGHT.load());
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  w.threads.join();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(dp::models_prewarm::IN_FLIGHT.load());
}

TEST(DictationControl, StartListeningCommandAnswersTheOnboardingTextWhileLocked) {
  World w;
  settings::with_settings_mut([](settings::UserSettings& s) { s.general.onboarded = false; });
  commands::Context ctx;
  ctx.app = w.handle();
  ctx.state = w.state;
  testing_support::CommandHarness harness(commands::default_command_table(), ctx);
  auto started = harness.call("start_listening");
  ASSERT_TRUE(started.found);
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(started.value, "Complete onboarding before starting dictation.");
  auto stopped = harness.call("stop_listening_with_app");
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.value.is_null());
  EXPECT_EQ(w.statuses(), std::vector<std::string>{"idle"});
}

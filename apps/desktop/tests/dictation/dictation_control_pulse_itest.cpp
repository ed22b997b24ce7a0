// Dictation control against a real PulseAudio server (support/with_pulseaudio.sh) and the real speech
// toolkit: the key-down warm start opens the warm microphone of the installed Linux platform, its level
// events follow speech played into the virtual microphone, a go with the sound server gone shows
// noMicrophone, and the model prewarm loads the tiny streaming model. The go/cancel poll runs on the real
// clock (the microphone answers in real time); the 4 s failure reset runs on a manual clock the test steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/audio.hpp"
#include "capture/audio/warm_mic.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_control/control_testing.hpp"
#include "dictation/dictation_flow/final_stage.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/handover_testing.hpp"
#include "dictation/dictation_flow/install.hpp"
#include "dictation/dictation_flow/install_testing.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/overlay_testing.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "dictation/dictation_pipeline/stt_state.hpp"
#include "flow_world.hpp"
#include "mpris_player.hpp"
#include "note_log.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "speech/local_stt/registry.hpp"
#include "test_support.hpp"

namespace dp = dictation_pipeline;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state::ListeningStatus;
using testing_support::RecordingEmitter;

namespace {

// What the installed recording session saw of the microphone it was handed.
struct SessionSeen {
  uint64_t session = 0;
  bool warm = false;
  uint32_t rate = 0;
};

class DictationControlPulseTest : public ::testing::Test, public testing_support::NoteLog {
 protected:
  static void SetUpTestSuite() {
    platform::reset_current_for_tests();
    ASSERT_TRUE(platform::install(platform::make_linux_platform()));
  }

  DictationControlPulseTest() {
    for (auto* f : {&dp::PREWARM_ACTIVE, &dp::PREWARM_CANCEL, &dp::PREWARM_GO, &dp::STOP_ATOMIC,
                    &dp::RECORDING_CANCELLED, &dp::DICTATION_UNLOCKED, &dp::models_prewarm::IN_FLIGHT,
                    &translate::PAUSED_BY_DICTATION, &translate::TRANSLATE_ACTIVE}) {
      f->store(false);
    }
    settings::reset_user_settings_for_tests();  // a cloud speech engine: the prewarm never refuses
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.general.onboarded = true;
      s.output.restore_focus = false;
    });
    dp::install_flow_env_for_tests({&runtime::real_clock(), &timers,
                                    [this](std::string_view l) { note(std::string(l)); },
                                    [this](std::function<void()> body) { threads.spawn(std::move(body)); }});
    dp::install_recording_session([this](const app::AppHandle*, const state::SharedRuntimeState& st,
                                         uint64_t id, audio::ContinuousRecorder rec,
                                         std::optional<input_target::InputTarget>) {
      {
        std::lock_guard lock(mu);
        seen.push_back({id, rec.warm(), rec.sample_rate()});
      }
      auto guard = st->lock();
      if (guard->session == id) guard->status = ListeningStatus::Idle;
    });
  }

  ~DictationControlPulseTest() override {
    dp::PREWARM_CANCEL.store(true);
    threads.join();
    dp::install_recording_session({});
    dp::reset_control_roles_for_tests();
    dp::reset_flow_env_for_tests();
    overlay::reset_panel_for_tests();
    settings::reset_user_settings_for_tests();
  }

  // The process's own roles except the cue player (noted) and, unless `real_models`, the model prewarm.
  void install_roles(bool real_models) {
    dp::ControlRoles r;
    r.play_cue = [this](std::string_view cue) { note("cue " + std::string(cue)); };
    if (!real_models) r.prewarm_models = [this](const app::AppHandle*) { note("models"); };
    dp::install_control_roles(std::move(r));
  }

  std::vector<float> levels() {
    std::vector<float> out;
    for (const auto& v : emitter->payloads(dp::AMPLITUDE_EVENT)) out.push_back(v.get<float>());
    return out;
  }
  // Waits (real time: the microphone delivers in real time) until `more` level events came after `from`.
  size_t levels_after(size_t from, size_t more) {
    EXPECT_TRUE(emitter->wait_for(dp::AMPLITUDE_EVENT, from + more, 5000ms));
    return from + more;
  }
  bool status_is(ListeningStatus s) { return state->lock()->status == s; }

  fs::path scratch_file(const std::string& name) { return scratch.path() / name; }

  runtime::ManualClock reset_clock;
  runtime::SerialQueue timers{"control-pulse-timers", reset_clock};
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  testing_support::ScopedAppHandle app{emitter};
  testing_support::TempDir scratch;
  state::SharedRuntimeState state = state::make_runtime_state();
  std::shared_ptr<overlay::HeadlessPanel> panel = overlay::reset_panel_for_tests();
  testing_support::FlowThreads threads;
  std::mutex mu;
  std::vector<SessionSeen> seen;
};

float max_of(const std::vector<float>& v, size_t from, size_t to) {
  float m = 0;
  for (size_t i = from; i < std::min(to, v.size()); ++i) m = std::max(m, v[i]);
  return m;
}

TEST_F(DictationControlPulseTest, AHoldOpensTheWarmMicrophoneAndItsLevelFollowsTheSpeech) {
  install_roles(false);
  const fs::path speech = scratch_file("speech48.wav");
  ASSERT_TRUE(testing_support::speak_into_wav("the quick brown fox jumps over the lazy dog", speech));

  ASSERT_TRUE(dp::control::prewarm_input_recording(app.handle(), state, 0));
  // The warm-up pill shows at once (no delay), then one level every 40 ms while the hold is unconfirmed.
  const size_t quiet_end = levels_after(0, 8);
  EXPECT_TRUE(noted_prefix("MIC-INIT "));
  const auto mic_init = notes();
  const auto line = std::find_if(mic_init.begin(), mic_init.end(),
                                 [](const std::string& s) { return s.rfind("MIC-INIT ", 0) == 0; });
  ASSERT_NE(line, mic_init.end());
  EXPECT_TRUE(line->ends_with("ms (keydown→stream started)")) << *line;
  EXPECT_EQ(emitter->payloads(overlay::OVERLAY_WARMUP_EVENT).size(), 1u);

  auto player = std::async(std::launch::async, [&] {
    return testing_support::shell_status("paplay --device=mic_feed '" + speech.string() + "'");
  });
  const size_t speech_start = emitter->payloads(dp::AMPLITUDE_EVENT).size();
  EXPECT_EQ(player.get(), 0);
  const size_t speech_end = emitter->payloads(dp::AMPLITUDE_EVENT).size();
  // A little latency, then the null sink's monitor is silent again.
  const size_t settle = levels_after(speech_end, 6);
  const size_t silent_end = levels_after(settle, 8);

  const auto v = levels();
  EXPECT_LT(max_of(v, 2, quiet_end), 0.05f) << "before the speech";
  EXPECT_GT(speech_end - speech_start, 20u) << "the speech lasts about two seconds";
  EXPECT_GT(max_of(v, speech_start, speech_end + 3), 0.4f) << "during the speech";
  EXPECT_LT(max_of(v, settle, silent_end), 0.05f) << "after the speech";
  EXPECT_TRUE(emitter->payloads(state::STATUS_EVENT).empty());

  // The go: listening, and the session gets the warm stream.
  dp::PREWARM_GO.store(true);
  ASSERT_TRUE(emitter->wait_for(state::STATUS_EVENT, 1, 5000ms));
  EXPECT_EQ(emitter->payloads(state::STATUS_EVENT).front(), vq::json::Value("listening"));
  threads.join();
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].session, state->lock()->session);
  EXPECT_TRUE(seen[0].warm);
  EXPECT_EQ(seen[0].rate, 48000u);
}

TEST_F(DictationControlPulseTest, TheModelPrewarmLoadsTheTinyStreamingModelAndSaysItIsReady) {
  install_roles(true);
  const fs::path models = testing_support::tiny_stt_models();
  ASSERT_FALSE(models.empty());
  const fs::path folder = app.data_dir() / "models" / "zipformer";
  fs::create_directories(folder.parent_path());
  fs::copy(models / "tones" / "zipformer", folder, fs::copy_options::recursive);
  settings::with_settings_mut([](settings::UserSettings& s) {
    s.provider.mode = settings::EngineMode::Custom;
    s.provider.stt_provider = settings::SttProvider::Zipformer;
  });
  ASSERT_EQ(local_stt::check_model(app.handle(), local_stt::Engine::Zipformer).kind,
            model_state::ModelState::Kind::Downloaded);

  // A key-down on the downloaded model is allowed and warms it; the thread loads it in the real toolkit.
  ASSERT_TRUE(dp::control::prewarm_input_recording(app.handle(), state, 0));
  ASSERT_TRUE(emitter->wait_for(dp::STT_ENGINE_STATE_EVENT, 1, 20000ms));
  const auto payload = emitter->payloads(dp::STT_ENGINE_STATE_EVENT).front();
  EXPECT_EQ(payload.at("engine"), vq::json::Value("zipformer"));
  EXPECT_EQ(payload.at("model"), model_state::to_json(model_state::ModelState::ready()));
  EXPECT_EQ(local_stt::status(local_stt::Engine::Zipformer), model_state::ModelState::ready());
  dp::control::prewarm_cancel();
  threads.join();
  // Zipformer previews itself: one engine loaded, one event; the next press finds it loaded.
  EXPECT_EQ(emitter->payloads(dp::STT_ENGINE_STATE_EVENT).size(), 1u);
  EXPECT_FALSE(dp::models_prewarm::IN_FLIGHT.load());
  (void)local_stt::remove_model(app.handle(), local_stt::Engine::Zipformer);
  local_stt::set_state(local_stt::Engine::Zipformer, model_state::ModelState::not_installed());
}

// The whole hold on real components: the warm start, the recording session over the warm stream with the
// flow's own failure report, level emitter and processing start, the stop, the hand-over, and the stream
// given back to the warm owner afterwards.
TEST_F(DictationControlPulseTest, AHeldDictationRecordsTheWarmMicrophoneUntilTheStopAndHandsItOver) {
  install_roles(false);
  const fs::path speech = scratch_file("speech48.wav");
  ASSERT_TRUE(testing_support::speak_into_wav("hello from the dictation test", speech));
  const auto speech_16k = (fs::file_size(speech) - 44) / 2 / 3;

  auto meter_done = std::make_shared<std::atomic<bool>>(false);
  dp::install_recording_session(
      [this, meter_done](const app::AppHandle* handle, const state::SharedRuntimeState& st, uint64_t id,
                         audio::ContinuousRecorder rec, std::optional<input_target::InputTarget> target) {
        dp::SessionEnv env = dp::SessionEnv::process();
        env.desktop.reset();
        env.play_cue = [this](std::string_view cue) { note("cue " + std::string(cue)); };
        env.dbg = [this](std::string_view l) { note(std::string(l)); };
        env.report_failure = dp::report_recording_failure;
        env.emit_level = [](const app::AppHandle* h, float level) { dp::emit_ui_amplitude(h, level); };
        env.emit_level_zero = [meter_done](const app::AppHandle* h) {
          dp::emit_ui_amplitude(h, 0.0f);
          meter_done->store(true);
        };
        env.store_proc_start = [](uint64_t ms) { dp::PROC_START_MS.store(ms); };
        dp::run_recording_session(handle, st, id, std::move(rec), std::move(target), env);
      });
  size_t handed_samples = 0;
  std::vector<std::string> status_at_finish;
  dp::install_finish_dictation({[&](dp::HandOver& h) {
                                  handed_samples = h.samples.size();
                                  status_at_finish.push_back(
                                      vq::json::write(h.state->lock()->status).get<std::string>());
                                  return dp::FinishOutcome{};
                                },
                                [](const dp::HandOver& h, const dp::FinishOutcome&) {
                                  h.state->lock()->status = ListeningStatus::Idle;
                                }});

  ASSERT_TRUE(dp::control::prewarm_input_recording(app.handle(), state, 0));
  ASSERT_TRUE(emitter->wait_for(overlay::OVERLAY_WARMUP_EVENT, 1, 5000ms));
  dp::PREWARM_GO.store(true);
  ASSERT_TRUE(emitter->wait_for(dp::MIC_READY_EVENT, 1, 5000ms));
  const size_t before_speech = emitter->payloads(dp::AMPLITUDE_EVENT).size();
  ASSERT_EQ(testing_support::shell_status("paplay --device=mic_feed '" + speech.string() + "'"), 0);
  const size_t after_speech = emitter->payloads(dp::AMPLITUDE_EVENT).size();
  dp::control::stop_recording(state, app.handle());
  threads.join();
  dp::reset_finish_dictation_for_tests();
  // The level meter ends with a 0 once the final stage is over (a real wait: its thread sleeps 40 ms steps).
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!meter_done->load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(meter_done->load());
  EXPECT_EQ(levels().back(), 0.0f);

  EXPECT_EQ(emitter->payloads(state::STATUS_EVENT),
            (std::vector<vq::json::Value>{"listening", "processing", "processing"}));
  EXPECT_EQ(status_at_finish, (std::vector<std::string>{"processing"}));
  EXPECT_GE(handed_samples, speech_16k);
  EXPECT_GT(max_of(levels(), before_speech, after_speech + 3), 0.4f);
  const auto noted = notes();
  EXPECT_EQ(std::count(noted.begin(), noted.end(), "cue ready"), 1);
  EXPECT_EQ(std::count(noted.begin(), noted.end(), "cue failed"), 0);
  EXPECT_TRUE(noted_prefix("STAGE processing_begin wait_ms="));
  EXPECT_GT(dp::PROC_START_MS.load(), 0u);
  EXPECT_TRUE(emitter->payloads(dp::OVERLAY_ERROR_EVENT).empty());

  // The dictation gave the stream back: the next one starts warm.
  auto again = audio::acquire(audio::borrow_stop_flag(dp::STOP_ATOMIC));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->warm());
}

// The sound server dies while the key is still held: what was said before it died is a dictation that
// ended there (transcribed and pasted), and the dictation ends with one end line, which the key-up that
// comes later does not follow with another line. The server is started again afterwards.
TEST_F(DictationControlPulseTest, ASoundServerDyingMidHoldEndsTheDictationAtTheDropAndKeepsWhatWasSaid) {
  install_roles(false);
  settings::with_settings_mut(
      [](settings::UserSettings& s) { s.output.rewrite_level = settings::RewriteLevel::Raw; });
  const fs::path speech = scratch_file("speech48.wav");
  ASSERT_TRUE(testing_support::speak_into_wav("hello from the dictation test", speech));
  const auto speech_16k = (fs::file_size(speech) - 44) / 2 / 3;

  // The real session and final stage; the speech service and the paste are the test's.
  auto transcribed = std::make_shared<std::atomic<size_t>>(0);
  auto pasted = std::make_shared<std::vector<std::string>>();
  dictation_flow::FlowAdjustments adjust;
  adjust.session = [this](dp::SessionEnv& env) {
    env.desktop.reset();
    env.play_cue = [this](std::string_view cue) { note("cue " + std::string(cue)); };
  };
  adjust.final_stage = [transcribed, pasted, this](dp::FinalStageEnv& env, const dp::HandOver&) {
    env.transcribe = [transcribed](std::vector<int16_t> samples, bool, std::stop_token) {
      transcribed->store(samples.size());
      return runtime::blocking_pool().spawn_blocking(
          []() -> vq::Result<std::string> { return std::string("hello from the dictation test"); });
    };
    env.landing_bundle_id = [] { return std::optional<std::string>(); };
    env.frontmost_app = [] { return std::optional<dp::TargetApp>(); };
    env.paste = [pasted, this](const dp::PasteRequest& request) {
      std::lock_guard lock(mu);
      pasted->push_back(request.text);
      return app_input::PasteResult{false, app_input::PasteOutcome::Pasted};
    };
  };
  dictation_flow::install_dictation_flow(std::move(adjust));

  ASSERT_TRUE(dp::control::prewarm_input_recording(app.handle(), state, 0));
  ASSERT_TRUE(emitter->wait_for(overlay::OVERLAY_WARMUP_EVENT, 1, 5000ms));
  dp::PREWARM_GO.store(true);
  ASSERT_TRUE(emitter->wait_for(dp::MIC_READY_EVENT, 1, 5000ms));
  ASSERT_EQ(testing_support::shell_status("paplay --device=mic_feed '" + speech.string() + "'"), 0);
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(testing_support::kill_pulse_server(run));
  // Whatever this test finds, the tests after it get a sound server again.
  struct StartAgain {
    std::string command;
    ~StartAgain() { EXPECT_EQ(std::system(command.c_str()), 0); }
  } start_again{testing_support::pulse_restart_command(run, "pulse-after-drop.log")};

  // The dictation ends by itself while the key is still down.
  auto log_lines = [this] {
    std::vector<std::string> out;
    for (const auto& e : state->lock()->log_entries) out.push_back(e.message);
    return out;
  };
  auto has = [&](const std::string& line) {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  ASSERT_TRUE(testing_support::eventually([&] { return has("Ready") || has("Failed"); }, 10000ms));
  // The key-up, later.
  dp::control::stop_recording(state, app.handle());
  threads.join();
  dictation_flow::reset_dictation_flow_for_tests();

  // What was said before the drop was transcribed and pasted (all but what was still on its way from the
  // server when it died).
  EXPECT_GE(transcribed->load(), speech_16k * 9 / 10);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(*pasted, std::vector<std::string>{"hello from the dictation test."});
  }
  EXPECT_EQ(state->lock()->activities.size(), 1u);
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), dp::RECORDING_STARTED_LOG);
  EXPECT_EQ(lines.back(), "Ready") << testing::PrintToString(lines);
  auto count = [&](auto pred) { return std::count_if(lines.begin(), lines.end(), pred); };
  EXPECT_EQ(count([](const std::string& l) {
              return l == "Ready" || l == "Failed" || l.starts_with("Audio error: ");
            }),
            1);
  EXPECT_EQ(count([](const std::string& l) { return l == dp::PROCESSING_LOG; }), 0);
  EXPECT_TRUE(status_is(ListeningStatus::Idle));
  const auto noted = notes();
  EXPECT_EQ(std::count(noted.begin(), noted.end(), "cue done"), 1);
  EXPECT_EQ(std::count(noted.begin(), noted.end(), "cue failed"), 0);
  EXPECT_TRUE(emitter->payloads(dp::OVERLAY_ERROR_EVENT).empty());
}

// Last: the sound server goes away (and is started again for whatever runs after).
TEST_F(DictationControlPulseTest, AGoWithTheSoundServerGoneShowsNoMicrophoneAndIdlesFourSecondsLater) {
  install_roles(false);
  ASSERT_EQ(testing_support::shell_status("pactl exit"), 0);
  ASSERT_TRUE(dp::control::prewarm_input_recording(app.handle(), state, 0));
  // The failed open is remembered: no pill, no level, no status until the go.
  dp::PREWARM_GO.store(true);
  ASSERT_TRUE(emitter->wait_for(dp::OVERLAY_ERROR_EVENT, 1, 10000ms));
  threads.join();
  EXPECT_FALSE(noted_prefix("MIC-INIT "));
  EXPECT_TRUE(emitter->payloads(overlay::OVERLAY_WARMUP_EVENT).empty());
  EXPECT_TRUE(emitter->payloads(dp::AMPLITUDE_EVENT).empty());
  EXPECT_EQ(emitter->payloads(dp::OVERLAY_ERROR_EVENT), (std::vector<vq::json::Value>{"noMicrophone"}));
  EXPECT_EQ(emitter->payloads(state::STATUS_EVENT), (std::vector<vq::json::Value>{"failed"}));
  EXPECT_EQ(emitter->payloads(dp::MIC_READY_EVENT), (std::vector<vq::json::Value>{true}));
  const auto noted = notes();
  EXPECT_EQ(std::count(noted.begin(), noted.end(), "cue failed"), 1);
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(seen.empty());
  }

  reset_clock.advance(3999ms);
  timers.run_due();
  EXPECT_TRUE(status_is(ListeningStatus::Failed));
  reset_clock.advance(1ms);
  timers.run_due();
  EXPECT_TRUE(status_is(ListeningStatus::Idle));
  EXPECT_EQ(emitter->payloads(state::STATUS_EVENT), (std::vector<vq::json::Value>{"failed", "idle"}));

  const char* run = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(testing_support::shell_status(testing_support::pulse_restart_command(run, "pulse2.log")), 0);
}

}  // namespace

// The epoch preview of a recording session on the real sherpa-onnx library with the tiny offline tone model
// (a low tone is "h", a high one "i"): 21 s of audio arrive at once through a hand-fed microphone on the
// manual clock, and the first decode freezes the epoch by its length.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "capture/audio/audio.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/handover_testing.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "hand_fed_mic.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/sim/sim_audio.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/transcribe.hpp"
#include "test_support.hpp"

namespace dp = dictation_pipeline;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t RATE = 48000;

// `pairs` times 0.5 s at 300 Hz then 0.5 s at 3000 Hz, then silence up to `seconds`.
std::vector<float> tones(int pairs, double seconds) {
  std::vector<float> out;
  for (int p = 0; p < pairs; ++p) {
    for (double hz : {300.0, 3000.0}) {
      for (uint32_t i = 0; i < RATE / 2; ++i) out.push_back(0.27f * std::sin(2.0 * M_PI * hz * i / RATE));
    }
  }
  out.resize(static_cast<size_t>(seconds * RATE), 0.0f);
  return out;
}

TEST(RecordingSessionEpochTest, TwentyOneSecondsAtOnceFreezeTheEpochByLength) {
  const fs::path models = testing_support::tiny_stt_models();
  ASSERT_FALSE(models.empty());
  settings::reset_user_settings_for_tests();
  settings::with_settings_mut([](settings::UserSettings& s) {
    s.provider.mode = settings::EngineMode::Custom;
    s.provider.stt_provider = settings::SttProvider::SenseVoice;
  });
  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app(emitter);
  fs::create_directories(app.data_dir() / "models");
  fs::copy(models / "tones" / "sensevoice", app.data_dir() / "models" / "sensevoice",
           fs::copy_options::recursive);

  // The real library behind a registry of the test's own.
  local_stt::Registry registry{local_stt::RegistryContext{
      local_stt::BuildContext{&local_stt::library_functions(), {}, [] { return 1; }},
      [](local_stt::Engine) { return std::string("auto"); }, [] { return std::string(); }}};
  ASSERT_TRUE(registry.load_model_with_language(app.handle(), local_stt::Engine::Sensevoice, "", ""));
  local_stt::Punctuator punct;
  runtime::BlockingPool decode_pool(1, runtime::real_clock());
  const local_stt::TranscribeEnv speech{local_stt::SpeechEnv{&registry, &punct, app.handle()},
                                        &local_stt::cloud_transcriber(), [] { return std::string(); },
                                        &decode_pool};

  // Workers that outlive the test keep sleeping on this clock; it is never destroyed.
  runtime::ManualClock& clock = *new runtime::ManualClock();
  runtime::BlockingPool& preview_pool = *new runtime::BlockingPool(1, clock);
  state::SharedRuntimeState state = state::make_runtime_state();
  state->lock()->session = 5;
  state->lock()->status = state::ListeningStatus::Listening;

  std::mutex mu;
  std::vector<std::string> dbg, diag, failures;
  std::optional<dp::HandOver> handed;
  dp::install_finish_dictation({[&](dp::HandOver& h) {
                                  std::lock_guard lock(mu);
                                  handed.emplace(std::move(h));
                                  return dp::FinishOutcome{};
                                },
                                [](const dp::HandOver&, const dp::FinishOutcome&) {}});
  dp::SessionEnv env;
  env.clock = &clock;
  env.pool = &preview_pool;
  env.dbg = [&](std::string_view l) {
    std::lock_guard lock(mu);
    dbg.emplace_back(l);
  };
  env.diag = [&](std::string_view l) {
    std::lock_guard lock(mu);
    diag.emplace_back(l);
  };
  env.report_failure = [&](const app::AppHandle*, const state::SharedRuntimeState&, uint64_t,
                           const vq::Error& e) {
    std::lock_guard lock(mu);
    failures.push_back(e.message());
  };
  env.live_engine = [](local_stt::Engine e) { return local_stt::live_engine(e); };
  env.stt_prompt = [] { return std::string(); };
  env.transcribe = [speech](local_stt::TranscribeRequest request) -> vq::Result<std::string> {
    auto result = local_stt::transcribe_impl(std::move(request), speech).wait();
    if (!result) return vq::fail("no result");
    return std::move(*result);
  };

  // The microphone: one chunk of 21 s already waiting.
  audio::MicPipes pipes = testing_support::hand_fed_pipes(clock, RATE);
  const std::vector<float> audio = tones(20, 21.0);
  ASSERT_EQ(pipes.rx->try_send(audio), runtime::SendStatus::Sent);
  pipes.arrived_ms->store(5);
  platform::SimInputVolume volume;
  audio::AudioEnv aenv;
  aenv.clock = &clock;
  aenv.volume = &volume;
  aenv.diag = [](std::string_view) {};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto recorder = audio::ContinuousRecorder::from_parts(aenv, pipes, stop, false);
  std::thread session([&, r = std::move(recorder)]() mutable {
    dp::run_recording_session(app.handle(), state, 5, std::move(r), std::nullopt, env);
  });

  // The capture loop's receive, the level meter and the preview's first wait of 300 ms.
  ASSERT_TRUE(clock.wait_parked(3));
  clock.advance(300ms);
  ASSERT_TRUE(emitter->wait_for(local_stt::TRANSCRIPT_PARTIAL_EVENT, 1, 20000ms));
  stop->store(true);
  clock.advance(100ms);
  session.join();

  // A last step lets the preview see the stop and write its performance line.
  clock.advance(100ms);
  const auto perf = [&] {
    std::lock_guard lock(mu);
    for (const auto& l : diag)
      if (l.rfind("[DICT-PERF] Preview total: ", 0) == 0) return true;
    return false;
  };
  // Its next 100 ms wait may begin only after this thread has stepped the clock: step until it has ended
  // (a bounded real wait, the decode runs in real time).
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!perf() && std::chrono::steady_clock::now() < limit) {
    if (clock.wait_parked(1, 50ms)) clock.advance(100ms);
  }
  // The preview has ended (its line comes last): what it stored is read below.
  EXPECT_TRUE(perf());
  dp::reset_finish_dictation_for_tests();
  settings::reset_user_settings_for_tests();

  std::lock_guard lock(mu);
  EXPECT_TRUE(failures.empty()) << failures.front();
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(emitter->payloads(dp::PREVIEW_ROLE_EVENT), (std::vector<vq::json::Value>{"same", "same"}));
  const auto shown = emitter->payloads(local_stt::TRANSCRIPT_PARTIAL_EVENT);
  ASSERT_EQ(shown.size(), 1u);
  const std::string text = shown[0].get<std::string>();
  EXPECT_NE(text.find("hi"), std::string::npos) << text;
  // One decode of the whole 21 s: frozen at the end of the audio, without a sentence end.
  const uint64_t all = audio.size();
  EXPECT_EQ(handed->committed->get(), (dp::PairValue{text, all}));
  EXPECT_EQ(handed->latest_preview->get(), (dp::PairValue{text, all}));
  size_t previews = 0;
  for (const auto& l : dbg) {
    EXPECT_EQ(l.rfind("DICT-EPOCH punct-freeze", 0), std::string::npos) << l;
    if (l.rfind("DICT-PREVIEW epoch=21.0s decode=", 0) == 0) ++previews;
  }
  EXPECT_EQ(previews, 1u);
}

}  // namespace

// The recording session on a real microphone: a private PulseAudio server (support/with_pulseaudio.sh)
// whose virtual microphone hears tones that sox writes and paplay plays, the real sherpa-onnx library with
// the tiny tone models (a low tone is "h", a high one "i"), and the session's own threads on the real clock.
// The live preview of a streaming engine follows the tones to its final text; the voice segmenter of a slow
// engine cuts three tone bursts into three pieces, whose decoding runs on the toolkit's capture table (no
// tiny model of that family exists).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "onnx_fixture.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "sherpa_capture.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/transcribe.hpp"
#include "test_support.hpp"

namespace dp = dictation_pipeline;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t SESSION = 3;

// Waits, for at most `limit` of real time, until `done` holds (a real server or model must answer).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// The stretches of 16 kHz audio whose 20 ms frames are loud (an RMS of 300 or more), as "start-end" in
// seconds: what the microphone heard, to set beside the pieces a segmenter cut.
std::string loud_stretches(const std::vector<int16_t>& samples) {
  constexpr size_t frame = 320;
  std::string out;
  std::optional<size_t> from;
  const auto seconds = [](size_t at) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(at) / 16000);
    return std::string(text);
  };
  for (size_t at = 0; at + frame <= samples.size(); at += frame) {
    double sum = 0;
    for (size_t i = at; i < at + frame; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const bool loud = sum / frame >= 300.0 * 300.0;
    if (loud && !from) from = at;
    if (!loud && from) {
      out += (out.empty() ? "" : ", ") + seconds(*from) + "-" + seconds(at);
      from.reset();
    }
  }
  if (from) out += (out.empty() ? "" : ", ") + seconds(*from) + "-" + seconds(samples.size()) + " (open)";
  return out.empty() ? "none" : out;
}

class RecordingSessionPulseTest : public ::testing::Test {
 protected:
  RecordingSessionPulseTest() : platform_(platform::make_linux_platform()) {
    settings::reset_user_settings_for_tests();
    state->lock()->session = SESSION;
    state->lock()->status = state::ListeningStatus::Listening;
    audio_env.clock = &runtime::real_clock();
    audio_env.input = &platform_->audio_input();
    audio_env.volume = &platform_->input_volume();
    audio_env.diag = [](std::string_view) {};
    dp::install_finish_dictation({[this](dp::HandOver& h) {
                                    std::lock_guard lock(mu);
                                    handed.emplace(std::move(h));
                                    return dp::FinishOutcome{};
                                  },
                                  [](const dp::HandOver&, const dp::FinishOutcome&) {}});
  }
  ~RecordingSessionPulseTest() override {
    dp::reset_finish_dictation_for_tests();
    settings::reset_user_settings_for_tests();
  }

  // The running system's session environment, with the lines, cues and failures kept by the test.
  dp::SessionEnv env() {
    dp::SessionEnv e = dp::SessionEnv::process();
    e.desktop.reset();
    auto sink = [this](std::vector<std::string>& to) {
      return [this, &to](std::string_view l) {
        std::lock_guard lock(mu);
        to.emplace_back(l);
      };
    };
    e.play_cue = sink(cues);
    e.dbg = sink(dbg);
    e.diag = sink(diag);
    e.report_failure = [this](const app::AppHandle*, const state::SharedRuntimeState&, uint64_t,
                              const vq::Error& err) {
      std::lock_guard lock(mu);
      failures.push_back(err.message());
    };
    e.stt_prompt = [] { return std::string(); };
    return e;
  }

  // A cold recorder on the virtual microphone, and the session on a thread of its own.
  std::thread start(dp::SessionEnv e) {
    auto rec = audio::ContinuousRecorder::create(audio_env, stop);
    EXPECT_TRUE(rec) << rec.error().message();
    if (!rec) return std::thread([] {});
    return std::thread([this, e = std::move(e), r = std::move(*rec)]() mutable {
      dp::run_recording_session(app.handle(), state, SESSION, std::move(r), std::nullopt, e);
    });
  }

  // 48 kHz 16-bit mono WAV files made by sox from pieces: ("tone", Hz, s) or ("gap", 0, s).
  struct Piece {
    double hz;  // 0: silence
    double seconds;
  };
  fs::path sound(const std::string& name, const std::vector<Piece>& pieces) {
    std::string parts;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const fs::path part = scratch.path() / (name + "-" + std::to_string(i) + ".wav");
      const std::string len = std::to_string(pieces[i].seconds);
      const std::string effect = pieces[i].hz > 0
                                     ? "synth " + len + " sine " + std::to_string(pieces[i].hz) + " vol 0.3"
                                     : "trim 0 " + len;
      EXPECT_EQ(testing_support::shell_status("sox -n -r 48000 -c 1 -b 16 '" + part.string() + "' " + effect),
                0);
      parts += " '" + part.string() + "'";
    }
    const fs::path out = scratch.path() / (name + ".wav");
    EXPECT_EQ(testing_support::shell_status("sox" + parts + " '" + out.string() + "'"), 0);
    return out;
  }
  // Waits until the session heard its first samples (the ready cue), then plays the file into the microphone.
  void play(const fs::path& file) {
    ASSERT_TRUE(emitter->wait_for(overlay::MIC_READY_EVENT, 1, 5000ms));
    ASSERT_EQ(testing_support::shell_status("paplay --device=mic_feed '" + file.string() + "'"), 0);
  }

  std::vector<std::string> strings(std::string_view event) {
    std::vector<std::string> out;
    for (const auto& v : emitter->payloads(event)) out.push_back(v.get<std::string>());
    return out;
  }
  bool has_line_starting(const std::vector<std::string>& lines, std::string_view prefix) {
    std::lock_guard lock(mu);
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  void install_model(const fs::path& from, local_stt::Engine engine) {
    const fs::path to = app.data_dir() / "models" / std::string(engine.id());
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
  }

  std::unique_ptr<platform::Platform> platform_;
  std::shared_ptr<testing_support::RecordingEmitter> emitter =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app{emitter};
  testing_support::TempDir scratch;
  state::SharedRuntimeState state = state::make_runtime_state();
  audio::AudioEnv audio_env;
  audio::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::mutex mu;
  std::vector<std::string> failures, dbg, diag, cues;
  std::optional<dp::HandOver> handed;
};

TEST_F(RecordingSessionPulseTest, TheStreamingPreviewFollowsTheTonesAndLeavesItsFinalTextOverEverySample) {
  const fs::path models = testing_support::tiny_stt_models();
  ASSERT_FALSE(models.empty());
  install_model(models / "tones" / "zipformer", local_stt::Engine::Zipformer);
  ASSERT_TRUE(local_stt::load_model(app.handle(), local_stt::Engine::Zipformer));
  settings::with_settings_mut([](settings::UserSettings& s) {
    s.provider.mode = settings::EngineMode::Custom;
    s.provider.stt_provider = settings::SttProvider::Zipformer;
  });
  const fs::path hi = sound("hi", {{0, 0.3}, {300, 0.5}, {3000, 0.5}, {0, 0.5}});

  auto session = start(env());
  play(hi);
  // The preview's 100 ms steps reach the high tone shortly after the player is done.
  EXPECT_TRUE(eventually([&] {
    const auto shown = strings(local_stt::TRANSCRIPT_PARTIAL_EVENT);
    return !shown.empty() && shown.back() == "hi";
  }));
  stop->store(true);
  session.join();
  (void)local_stt::remove_model(app.handle(), local_stt::Engine::Zipformer);
  local_stt::set_state(local_stt::Engine::Zipformer, model_state::ModelState::not_installed());

  // The session has ended: its workers write nothing more to what is read below.
  EXPECT_TRUE(failures.empty()) << failures.front();
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(emitter->payloads(dp::PREVIEW_ROLE_EVENT), (std::vector<vq::json::Value>{"same", "same"}));
  const auto shown = strings(local_stt::TRANSCRIPT_PARTIAL_EVENT);
  ASSERT_GE(shown.size(), 2u);  // partials while the tones play, then the final text
  for (const auto& text : shown) EXPECT_EQ(std::string("hi").rfind(text, 0), 0u) << text;
  EXPECT_EQ(shown.front(), "h");
  // The final text stands for the whole recording: its count reaches every captured sample.
  const dp::PairValue latest = handed->latest_preview->get();
  EXPECT_EQ(latest.text, "hi");
  const uint64_t captured = handed->samples.size() * 3;  // 48 kHz captured, 16 kHz handed over
  EXPECT_LE(latest.count, captured + 3);
  EXPECT_GE(latest.count + 3, captured);
  EXPECT_EQ(handed->committed->get(), dp::PairValue{});
  EXPECT_FALSE(has_line_starting(diag, "[DICT-PERF]"));
  EXPECT_FALSE(has_line_starting(diag, "[Zipformer zh-en] stream start failed"));
}

TEST_F(RecordingSessionPulseTest, TheVoiceSegmenterOfASlowEngineCutsThreeBurstsIntoThreePieces) {
  // The parakeet family decodes on the capture table: each piece's text is scripted, its length recorded.
  testing_support::CaptureFunctions toolkit;
  toolkit.queue_offline_results({"one", "two", "three"});
  local_stt::Registry registry{local_stt::RegistryContext{
      local_stt::BuildContext{&toolkit, {}, [] { return 1; }},
      [](local_stt::Engine) { return std::string(); }, [] { return std::string(); }}};
  const fs::path folder = app.data_dir() / "models" / "parakeet";
  fs::create_directories(folder);
  // The files the check before creation reads: an encoder model with the family's metadata keys.
  using testing_support::onnx_metadata_entry;
  using testing_support::proto_field;
  using testing_support::proto_varint;
  std::string encoder =
      proto_varint(1 << 3) + proto_varint(7) + proto_field(7, proto_field(1, proto_field(4, "MatMul")));
  for (const char* key : {"vocab_size", "subsampling_factor", "pred_rnn_layers", "pred_hidden"})
    encoder += onnx_metadata_entry(key, "8");
  std::ofstream(folder / "encoder.int8.onnx", std::ios::binary) << encoder;
  for (const char* f : {"decoder.int8.onnx", "joiner.int8.onnx"}) std::ofstream(folder / f) << "x";
  // A token for each of the model's eight ids, as the check before creation wants.
  std::ofstream tokens(folder / "tokens.txt");
  for (int id = 0; id < 8; ++id) tokens << "t" << id << " " << id << "\n";
  tokens.close();
  ASSERT_TRUE(registry.load_model_with_language(app.handle(), local_stt::Engine::Parakeet, "", ""));
  local_stt::Punctuator punct;
  runtime::BlockingPool pool(2, runtime::real_clock());
  const local_stt::TranscribeEnv speech{local_stt::SpeechEnv{&registry, &punct, app.handle()},
                                        &local_stt::cloud_transcriber(), [] { return std::string(); }, &pool};
  settings::with_settings_mut([](settings::UserSettings& s) {
    s.provider.mode = settings::EngineMode::Custom;
    s.provider.stt_provider = settings::SttProvider::Parakeet;
  });
  dp::SessionEnv e = env();
  e.transcribe = [speech](local_stt::TranscribeRequest request) -> vq::Result<std::string> {
    auto result = local_stt::transcribe_impl(std::move(request), speech).wait();
    if (!result) return vq::fail("no result");
    return std::move(*result);
  };
  // The segmenter learns the background from the first frame it hears, so a burst that is already playing
  // when the recording begins counts as background and goes out with the next one. That is its rule; on a
  // quiet machine the player starts within the recording's first frame, so the sound leads with silence.
  const fs::path bursts =
      sound("bursts", {{0, 1.0}, {440, 1.0}, {0, 1.0}, {440, 1.0}, {0, 1.0}, {440, 1.0}, {0, 1.0}});

  auto session = start(std::move(e));
  play(bursts);
  // The player returns once the last pause has played, so the third piece is normally cut by then; the
  // wait covers a segmenter thread that a loaded machine runs late. More time would not bring a piece that
  // is still missing after it: the microphone hears only silence from here on.
  EXPECT_TRUE(eventually([&] { return toolkit.accepted_counts().size() >= 3; }))
      << "pieces so far (16 kHz samples): " << ::testing::PrintToString(toolkit.accepted_counts());
  stop->store(true);
  session.join();

  // The session has ended: its workers write nothing more to what is read below.
  ASSERT_TRUE(handed.has_value());
  // What the microphone heard beside what the segmenter made of it. A sound server starved of time hands a
  // burst over late and broken up: half a second of gap inside a burst cuts it there, and a stretch with
  // less than 0.8 s of sound is no utterance of its own and goes out with the next one.
  std::string seg_lines;
  {
    std::lock_guard lock(mu);
    for (const auto& l : diag)
      if (l.rfind("DICT-SEG", 0) == 0) seg_lines += "; " + l;
  }
  SCOPED_TRACE("captured " + std::to_string(handed->samples.size()) + " samples at 16 kHz, loud at " +
               loud_stretches(handed->samples) + "; pieces " +
               ::testing::PrintToString(toolkit.accepted_counts()) + seg_lines);
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(emitter->payloads(dp::PREVIEW_ROLE_EVENT), (std::vector<vq::json::Value>{"none", "none"}));
  const std::vector<int32_t> pieces = toolkit.accepted_counts();
  ASSERT_EQ(pieces.size(), 3u);
  // A piece ends half a second into the pause after its burst; the next one starts there: the rest of the
  // gap, its burst and half a second of the next pause (16 kHz samples, 20 ms frames).
  EXPECT_GE(pieces[0], 16000 * 14 / 10);  // whatever came before the first burst, the burst, the pause
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_NEAR(pieces[i], 32000, 2400) << "piece " << i;
  }
  const dp::PairValue committed = handed->committed->get();
  EXPECT_EQ(committed.text, "one two three");
  const uint64_t cut = static_cast<uint64_t>(pieces[0]) + pieces[1] + pieces[2];
  EXPECT_LE(committed.count, cut * 3 + 3);
  EXPECT_GE(committed.count + 3, cut * 3);
  EXPECT_GE(handed->samples.size(), cut);
  EXPECT_EQ(handed->latest_preview->get(), dp::PairValue{});
  ASSERT_NE(handed->segment_results, nullptr);
  EXPECT_TRUE(handed->segment_results->items.empty());  // no local text model: nothing rewritten meanwhile
  EXPECT_FALSE(has_line_starting(diag, "DICT-SEG error"));
  EXPECT_TRUE(has_line_starting(diag, "[DICT-PERF] Heavy engine preview skipped (Parakeet v3)"));
}

}  // namespace

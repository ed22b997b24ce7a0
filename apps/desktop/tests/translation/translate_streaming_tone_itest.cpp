// The streaming recognition thread on the real sherpa-onnx library with the tiny streaming tone model as
// zipformer (a low tone is "h", a high tone "i", silence nothing) and the tiny punctuation model, fed 48 kHz
// batches of 60 ms on the manual clock. The finalize passes it starts are recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/translate_pause/pause.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "speech/local_stt/decode.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "test_support.hpp"
#include "translate_session_state.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/streaming.hpp"

namespace translate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

constexpr uint32_t RATE = 48000;
constexpr size_t BATCH = RATE * 60 / 1000;
constexpr double LOW_HZ = 300.0;
constexpr double HIGH_HZ = 3000.0;

// A sound of tones (hz, seconds; 0 Hz is silence) at 48 kHz.
std::vector<float> tones(const std::vector<std::pair<double, double>>& parts) {
  std::vector<float> out;
  for (const auto& [hz, seconds] : parts) {
    const auto n = static_cast<size_t>(seconds * RATE);
    for (size_t i = 0; i < n; ++i) {
      out.push_back(
          hz == 0 ? 0.0f
                  : static_cast<float>(0.27 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / RATE)));
    }
  }
  return out;
}

class ToneWorld : public testing_support::TranslateWorld {
 public:
  ToneWorld() {
    settings::reset_user_settings_for_tests();
    fs::create_directories(dir.path() / "models" / "punct");
    fs::copy(testing_support::tiny_stt_models() / "tones" / "zipformer", dir.path() / "models" / "zipformer",
             fs::copy_options::recursive);
    fs::copy_file(testing_support::tiny_stt_models() / "punct" / "model.onnx",
                  dir.path() / "models" / "punct" / "model.int8.onnx");
    PAUSED_BY_DICTATION = false;

    start.app = app.handle();
    start.samples = samples;
    start.sample_rate = RATE;
    start.engine = local_stt::Engine::Zipformer;
    start.language_pair = "zh-en";
    start.voice_threshold = 0.002f;
    start.stop = std::make_shared<std::atomic<bool>>(false);
    start.capture_ended = capture_ended;

    env.clock = &clock;
    env.open = [this](const app::AppHandle*, local_stt::Engine engine,
                      std::string_view hint) -> vq::Result<std::unique_ptr<RecognizerStream>> {
      auto session = local_stt::start_endpoint_stream(speech, engine, hint);
      if (!session) return vq::fail(session.error());
      return recognizer_stream(std::move(*session));
    };
    env.punctuate = [this](const app::AppHandle*, std::string_view text) {
      return local_stt::punctuate(speech, text);
    };
    env.role = [](settings::SttProvider p, std::span<const local_stt::Engine>) { return p; };
    env.retire = [](const app::AppHandle*, std::shared_ptr<ConfirmCtx>, std::vector<int16_t>, std::string,
                    std::string) {};
    env.finalize = [this](FinalizeJob job) {
      finalized_at_ms.push_back(epoch_ms());
      finals.push_back(std::move(job));
    };
    env.dbg = [](std::string_view) {};
    env.diag = [this](std::string_view line) { diag_lines.emplace_back(line); };
    PassEnv p;
    p.clock = &clock;
    p.spawn = [](std::function<void()> job) { job(); };
    p.gate = gate.get();
    p.decode = [](settings::SttProvider, std::vector<int16_t>) -> vq::Result<std::string> {
      return vq::fail("not decoded here");
    };
    p.translation.translate_text_streaming = [](std::string_view text, std::string_view,
                                                OnPartial) -> vq::Result<Translated> {
      return Translated{std::string(text), "fake"};
    };
    p.skip_same_language = [] { return false; };
    p.dbg = [](std::string_view) {};
    env.passes = p;
  }
  ~ToneWorld() { settings::reset_user_settings_for_tests(); }

  // Hands the sound to the thread in batches of 60 ms, one pass each.
  void play(StreamingThread& t, const std::vector<float>& sound) {
    for (size_t at = 0; at < sound.size(); at += BATCH) {
      clock.advance(60ms);
      {
        std::lock_guard lock(samples->mutex);
        samples->data.insert(samples->data.end(), sound.begin() + static_cast<std::ptrdiff_t>(at),
                             sound.begin() + static_cast<std::ptrdiff_t>(std::min(sound.size(), at + BATCH)));
      }
      t.pass();
    }
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto& p : emitter->payloads(TRANSLATE_UPDATE_EVENT))
      if (p["status"].get<std::string>() == "partial-source") out.push_back(p["source"].get<std::string>());
    return out;
  }

  TempDir dir;
  app::AppHandle handle{dir.path(), std::nullopt, nullptr};
  local_stt::Registry registry{local_stt::RegistryContext{
      local_stt::BuildContext{&local_stt::library_functions(), {}, [] { return 1; }},
      [](local_stt::Engine) { return std::string("auto"); }, [] { return std::string(); }}};
  local_stt::Punctuator punct;
  local_stt::SpeechEnv speech{&registry, &punct, &handle};
  std::vector<std::function<void()>> parked_decodes;
  std::shared_ptr<DecodeGate> gate =
      DecodeGate::make([this](std::function<void()> job) { parked_decodes.push_back(std::move(job)); });
  std::shared_ptr<audio::SampleBuffer> samples = std::make_shared<audio::SampleBuffer>();
  Flag capture_ended = std::make_shared<std::atomic<bool>>(false);
  StreamingStart start;
  StreamingEnv env;
  std::vector<std::string> diag_lines;
  std::vector<FinalizeJob> finals;
  std::vector<uint64_t> finalized_at_ms;
};

TEST(StreamingToneTest, ToneBurstsShowLiveRowsAndTheEndFinalizesTheLastText) {
  ToneWorld w;
  StreamingThread t(w.start, w.env);
  ASSERT_TRUE(t.open()) << (w.diag_lines.empty() ? "" : w.diag_lines[0]);
  w.play(t, tones({{0, 0.3}, {LOW_HZ, 0.5}, {HIGH_HZ, 0.5}, {0, 0.3}}));
  const auto rows = w.rows();
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) EXPECT_EQ(r.rfind("hi", 0), 0u) << r;
  EXPECT_TRUE(w.finals.empty());
  w.capture_ended->store(true);
  EXPECT_EQ(t.pass(), StreamingThread::Pass::Ended);
  t.close();
  ASSERT_EQ(w.finals.size(), 1u);
  EXPECT_EQ(w.finals[0].latest_text, std::optional<std::string>("hi"));
  // The whole segment's audio at 16 kHz: 1.6 s.
  EXPECT_EQ(w.finals[0].audio.size(), 25600u);
}

TEST(StreamingToneTest, UnbrokenSpeechIsFinalizedWhenTheSegmentIs13sOld) {
  ToneWorld w;
  StreamingThread t(w.start, w.env);
  ASSERT_TRUE(t.open());
  std::vector<std::pair<double, double>> parts{{0, 0.12}};
  for (int i = 0; i < 14; ++i) {
    parts.emplace_back(LOW_HZ, 0.5);
    parts.emplace_back(HIGH_HZ, 0.5);
  }
  w.play(t, tones(parts));
  ASSERT_EQ(w.finals.size(), 1u);
  const FinalizeJob& job = w.finals[0];
  ASSERT_TRUE(job.latest_text);
  EXPECT_EQ(job.latest_text->rfind("hihi", 0), 0u) << *job.latest_text;
  const uint64_t age = w.finalized_at_ms[0] - job.segment_start_ms;
  EXPECT_GE(age, 13000u);
  EXPECT_LT(age, 13060u);
  EXPECT_NE(t.segment_id(), job.segment_id);
}

// Two utterances apart by a silence make two rows.
TEST(StreamingSilenceTest, ASilenceBetweenTwoUtterancesClosesTheFirstSegment) {
  for (const double gap : {3.0, 6.0}) {
    SCOPED_TRACE(gap);
    ToneWorld w;
    StreamingThread t(w.start, w.env);
    ASSERT_TRUE(t.open());
    w.play(t, tones({{0, 0.3}, {LOW_HZ, 0.5}, {HIGH_HZ, 0.5}, {0, gap}}));
    // Closed within the silence: before the second utterance starts.
    ASSERT_EQ(w.finals.size(), 1u);
    ASSERT_TRUE(w.finals[0].latest_text);
    EXPECT_EQ(w.finals[0].latest_text->rfind("hi", 0), 0u) << *w.finals[0].latest_text;
    const uint64_t first = w.finals[0].segment_id;
    w.play(t, tones({{LOW_HZ, 0.5}, {HIGH_HZ, 0.5}, {0, 0.3}}));
    w.capture_ended->store(true);
    EXPECT_EQ(t.pass(), StreamingThread::Pass::Ended);
    t.close();
    ASSERT_EQ(w.finals.size(), 2u);
    EXPECT_NE(w.finals[1].segment_id, first);
    ASSERT_TRUE(w.finals[1].latest_text);
    EXPECT_EQ(w.finals[1].latest_text->rfind("hi", 0), 0u) << *w.finals[1].latest_text;
  }
}

// A segment opened after a pause starts on a silent pre-roll, which re-hears nothing of the previous one: an
// utterance that repeats how the previous one ended is its own row at once, and its final keeps its text.
TEST(StreamingSilenceTest, AnUtteranceAfterAPauseThatRepeatsThePreviousEndIsShown) {
  ToneWorld w;
  StreamingThread t(w.start, w.env);
  ASSERT_TRUE(t.open());
  w.play(t, tones({{0, 0.3}, {LOW_HZ, 0.5}, {HIGH_HZ, 0.5}, {LOW_HZ, 0.5}, {HIGH_HZ, 0.5}, {0, 3.0}}));
  ASSERT_EQ(w.finals.size(), 1u);
  const size_t rows_before = w.rows().size();
  w.play(t, tones({{LOW_HZ, 0.5}, {HIGH_HZ, 0.5}, {0, 3.0}}));
  const auto rows = w.rows();
  ASSERT_GT(rows.size(), rows_before);
  EXPECT_EQ(rows[rows_before].rfind("hi", 0), 0u) << rows[rows_before];
  ASSERT_EQ(w.finals.size(), 2u);
  ASSERT_TRUE(w.finals[1].latest_text);
  EXPECT_EQ(w.finals[1].latest_text->rfind("hi", 0), 0u) << *w.finals[1].latest_text;
  // Nor does the finalize pass cut the re-decoded text against the previous one: its audio opens on silence.
  EXPECT_EQ(w.finals[1].previous_text, "");
}

}  // namespace
}  // namespace translate

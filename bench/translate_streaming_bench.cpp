// The streaming recognition thread's own work per 60 ms batch: 60 s of 48 kHz audio (1000 batches of
// voice with a quiet batch every tenth) go through `StreamingThread::pass` on the manual clock, with a
// stream whose feed answers a scripted growing text at no cost and no punctuation model, so the figure is
// the thread's work without `feed` and `punctuate`. Beside it, a bare loop of drain, resample, the same
// feed and the clean-up chain over the same batches. Reported: time per batch of each; the ratio goes in
// bench/README.md.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "polish/agent/rules_polish.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/emit_testing.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/streaming.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/sanity.hpp"
#include "voxquill/stability.hpp"
#include "voxquill/unicode.hpp"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t RATE = 48000;
constexpr size_t BATCH = RATE * 60 / 1000;
constexpr int BATCHES = 1000;
constexpr int SEGMENT_BATCHES = static_cast<int>(translate::SEGMENT_AGE_LIMIT_MS / 60);

const std::vector<float>& voice_batch() {
  static const std::vector<float> b = [] {
    std::vector<float> out(BATCH);
    for (size_t i = 0; i < BATCH; ++i)
      out[i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 440.0 * i / RATE));
    return out;
  }();
  return b;
}

// The text a stream shows after its n-th batch since it was opened or renewed: one more word every five
// batches, 40 words at most, none the same as its neighbour (a segment's text, not a loop).
std::string text_at(int n) {
  static const char* const WORDS[] = {
      "hello", "there",     "this",   "is",   "a",      "quick",      "test",        "of",
      "the",   "streaming", "thread", "with", "words",  "that",       "keep",        "coming",
      "while", "someone",   "speaks", "into", "their",  "microphone", "and",         "waits",
      "for",   "every",     "row",    "to",   "show",   "its",        "translation", "before",
      "going", "on",        "toward", "an",   "ending", "somewhere",  "far",         "away"};
  std::string t;
  for (int w = 0; w <= std::min(n / 5, 39); ++w) t += std::string(w ? " " : "") + WORDS[w];
  return t;
}

class FreeStream final : public translate::RecognizerStream {
 public:
  std::string feed(std::span<const int16_t>) override { return text_at(fed_++); }
  void renew(std::string_view) override { fed_ = 0; }
  std::string finalize() override { return text_at(fed_); }
  bool cased() const override { return true; }

 private:
  int fed_ = 0;
};

void push(const std::shared_ptr<audio::SampleBuffer>& buffer, int i) {
  std::lock_guard lock(buffer->mutex);
  if (i % 10 == 0)
    buffer->data.insert(buffer->data.end(), BATCH, 0.001f);
  else
    buffer->data.insert(buffer->data.end(), voice_batch().begin(), voice_batch().end());
}

void BM_StreamingThreadPasses(benchmark::State& state) {
  runtime::ManualClock clock;
  runtime::SerialQueue holds{"holds", clock};
  translate::EmitEnv emit;
  emit.holds = &holds;
  emit.dbg = [](std::string_view) {};
  translate::install_emit_env_for_tests(std::move(emit));
  translate::TranslateSession session;
  session.id = "1767225600000";
  session.language_pair = "zh-en";
  translate::CURRENT_SESSION.start(session);
  translate::PassEnv passes;
  passes.clock = &clock;
  passes.spawn = [](std::function<void()>) {};
  auto gate = translate::DecodeGate::make([](std::function<void()>) {});
  passes.gate = gate.get();
  passes.decode = [](settings::SttProvider, std::vector<int16_t>) -> vq::Result<std::string> {
    return vq::fail("none");
  };
  passes.skip_same_language = [] { return false; };
  passes.dbg = [](std::string_view) {};

  for (auto _ : state) {
    auto buffer = std::make_shared<audio::SampleBuffer>();
    translate::StreamingStart start;
    start.samples = buffer;
    start.sample_rate = RATE;
    start.engine = local_stt::Engine::Nemotron;
    start.language_pair = "zh-en";
    start.stop = std::make_shared<std::atomic<bool>>(false);
    start.capture_ended = std::make_shared<std::atomic<bool>>(false);
    translate::StreamingEnv env;
    env.clock = &clock;
    env.open = [](const app::AppHandle*, local_stt::Engine,
                  std::string_view) -> vq::Result<std::unique_ptr<translate::RecognizerStream>> {
      return std::unique_ptr<translate::RecognizerStream>(std::make_unique<FreeStream>());
    };
    env.role = [](settings::SttProvider p, std::span<const local_stt::Engine>) { return p; };
    // A retire that is done at once, as the finalize below: its job lets go of the segment when it ends.
    env.retire = [](const app::AppHandle*, std::shared_ptr<translate::ConfirmCtx> ctx, std::vector<int16_t>,
                    std::string, std::string) { ctx->retire.in_flight.store(false); };
    env.finalize = [](translate::FinalizeJob) {};
    env.dbg = [](std::string_view) {};
    env.passes = passes;
    translate::StreamingThread thread(start, env);
    (void)thread.open();
    std::chrono::steady_clock::duration spent{};
    for (int batch = 0; batch < BATCHES; ++batch) {
      clock.advance(60ms);
      push(buffer, batch);
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(thread.pass());
      spent += std::chrono::steady_clock::now() - t0;
    }
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
  (void)translate::CURRENT_SESSION.take();
  translate::reset_emit_env_for_tests();
  state.counters["us_per_batch"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * BATCHES,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamingThreadPasses)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_StreamingBareLoop(benchmark::State& state) {
  for (auto _ : state) {
    FreeStream stream;
    auto buffer = std::make_shared<audio::SampleBuffer>();
    std::chrono::steady_clock::duration spent{};
    for (int batch = 0; batch < BATCHES; ++batch) {
      push(buffer, batch);
      const auto t0 = std::chrono::steady_clock::now();
      // The text starts over as often as the thread's segments close by age.
      if (batch % SEGMENT_BATCHES == SEGMENT_BATCHES - 1) stream.renew("");
      std::vector<float> taken;
      {
        std::lock_guard lock(buffer->mutex);
        taken.swap(buffer->data);
      }
      const auto pcm = audio::resample_to_16k_and_pcm16(std::move(taken), RATE);
      std::string text = sanity::tame_preview_caps(stream.feed(pcm), true);
      text = std::string(vq::unicode::trim(text));
      text = lexicon::correct(rules_polish::normalize_spoken_digits(text));
      benchmark::DoNotOptimize(stability::strip_prev_overlap("", text));
      spent += std::chrono::steady_clock::now() - t0;
    }
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
  state.counters["us_per_batch"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * BATCHES,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamingBareLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

// The live preview of an offline engine over a five-minute dictation, fed 100 ms at a time as the capture
// grows, on the manual clock: how much audio the preview decodes against the recording's length, with an
// engine that never yields text and with one that always does. The decoder only counts the samples it gets,
// so the time measured is the preview's own work around the decodes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/runtime/clock.hpp"
#include "capture/audio/audio.hpp"
#include "dictation/dictation_flow/epoch_preview.hpp"

namespace {

namespace dp = dictation_pipeline;

constexpr uint32_t RATE = 16000;
constexpr uint64_t SECONDS = 300;

void run_five_minutes(benchmark::State& state, bool text) {
  uint64_t decoded = 0;
  uint64_t decodes = 0;
  for (auto _ : state) {
    runtime::ManualClock clock;
    auto captured = std::make_shared<audio::SampleBuffer>();
    dp::EpochPreviewParams p;
    p.captured = captured;
    p.rate = RATE;
    p.stop = std::make_shared<std::atomic<bool>>(false);
    p.latest = std::make_shared<dp::TextPair>();
    p.committed = std::make_shared<dp::TextPair>();
    p.clock = &clock;
    decoded = 0;
    decodes = 0;
    p.decode = [&](std::vector<int16_t> samples) -> vq::Result<std::string> {
      decoded += samples.size();
      ++decodes;
      return text ? "word" + std::to_string(decodes) : std::string();
    };
    dp::EpochPreview preview(std::move(p));
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t at = 0; at < SECONDS * RATE; at += RATE / 10) {
      captured->data.insert(captured->data.end(), RATE / 10, 0.1f);
      while (preview.pass() == dp::EpochPreview::Next::Again) {
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["decoded_x_recording"] = static_cast<double>(decoded) / static_cast<double>(SECONDS * RATE);
  state.counters["decodes"] = static_cast<double>(decodes);
}

void BM_EpochPreviewFiveMinutesNoText(benchmark::State& state) { run_five_minutes(state, false); }
BENCHMARK(BM_EpochPreviewFiveMinutesNoText)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EpochPreviewFiveMinutesText(benchmark::State& state) { run_five_minutes(state, true); }
BENCHMARK(BM_EpochPreviewFiveMinutesText)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

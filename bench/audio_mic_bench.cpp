// The warm microphone against a cold start, on a real sound server (run-bench runs inside the private
// PulseAudio server of support/with_pulseaudio.sh): how long `acquire` takes until the recorder plays, warm
// (the kept stream is started again) and cold (`ContinuousRecorder::create` builds a stream), and how long
// from the call to the first fresh chunk. Dropping the recorder between iterations is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "capture/audio/warm_mic.hpp"
#include "platform/linux/linux_platform.hpp"

namespace {

struct Mic {
  std::unique_ptr<platform::Platform> platform = platform::make_linux_platform();
  audio::AudioEnv env;
  audio::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<audio::WarmMic> warm;
  Mic() {
    env.clock = &runtime::real_clock();
    env.input = &platform->audio_input();
    env.volume = &platform->input_volume();
    env.diag = [](std::string_view) {};
    warm = std::make_unique<audio::WarmMic>(env, [](std::string_view) {});
  }
  bool available() { return env.input->default_device().has_value(); }
};

Mic& mic() {
  static Mic m;
  return m;
}

using Acquire = vq::Result<audio::ContinuousRecorder> (*)(Mic&);
vq::Result<audio::ContinuousRecorder> cold(Mic& m) {
  return audio::ContinuousRecorder::create(m.env, m.stop);
}
vq::Result<audio::ContinuousRecorder> warm(Mic& m) { return m.warm->acquire(m.stop); }

// Waits (at most 5 s) until fresh audio has arrived for the recorder.
bool first_chunk(audio::ContinuousRecorder& rec) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!rec.fresh_audio()) {
    if (rec.dead() || std::chrono::steady_clock::now() > until) return false;
    (void)rec.drain_one_until(runtime::real_clock().now() + std::chrono::milliseconds(2));
  }
  return true;
}

void run(benchmark::State& state, Acquire acquire, bool until_chunk) {
  Mic& m = mic();
  if (!m.available()) {
    state.SkipWithError("no sound server with a default source (run inside with_pulseaudio.sh)");
    return;
  }
  { auto first = warm(m); }  // the kept stream exists before the warm runs
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto rec = acquire(m);
    if (!rec) {
      state.SkipWithError(rec.error().message().c_str());
      return;
    }
    if (until_chunk && !first_chunk(*rec)) {
      state.SkipWithError("no fresh audio within 5 s");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(rec->opened_ms());
  }
}

void BM_MicAcquire_Cold(benchmark::State& s) { run(s, cold, false); }
void BM_MicAcquire_Warm(benchmark::State& s) { run(s, warm, false); }
void BM_MicFirstChunk_Cold(benchmark::State& s) { run(s, cold, true); }
void BM_MicFirstChunk_Warm(benchmark::State& s) { run(s, warm, true); }
BENCHMARK(BM_MicAcquire_Cold)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MicAcquire_Warm)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MicFirstChunk_Cold)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MicFirstChunk_Warm)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

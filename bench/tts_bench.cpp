// Speech output on a real sound server (run-bench runs inside support/with_pulseaudio.sh): from
// `speak` (what `pl_tts_speak` posts) to the first bytes written to the playback stream, against the bare
// espeak-ng synthesis of the same sentence at the same voice and rate. Speech output renders a whole text
// before it schedules it, so the ratio shows what the queue, the output lowering and the chain add on top.
// First speech output runs (one warm-up text connects the playback stream; each text plays to its end),
// then the bare synthesis on the library its synthesizer thread initialised, now idle.
#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "pl_interpret.hpp"
#include "platform/linux/linux_speech.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* SENTENCE = "Good morning, the meeting starts at nine.";
constexpr double RATE = 1.08;  // nothing waiting, nothing pending
constexpr int ROUNDS = 8;

int discard(short*, int, espeak_EVENT*) { return 0; }

// On the library that speech output's synthesizer thread initialised (which is idle by now).
double bare_synthesis_ms() {
  espeak_SetSynthCallback(discard);
  espeak_SetVoiceByName("en-us");
  espeak_SetParameter(espeakRATE, platform::words_per_minute(RATE), 0);
  const std::string text = SENTENCE;
  double best = 1e9;
  for (int i = 0; i < ROUNDS + 1; ++i) {
    const auto t0 = Clock::now();
    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i > 0) best = std::min(best, ms);
  }
  return best;
}

void BM_TtsSpeakToFirstWrite(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  bool written = false;
  int32_t speaking = 0;
  auto synth = platform::make_linux_synthesizer();
  auto player = platform::make_linux_speech_player(nullptr, [&](size_t) {
    std::lock_guard g(mu);
    if (!written) {
      written = true;
      cv.notify_all();
    }
  });
  auto volume = platform::make_linux_output_volume();
  auto language = platform::make_linux_language_recognizer();
  native::PlInterpret tts(native::InterpretRoles{*synth, *player, *volume, *language}, runtime::real_clock(),
                          native::InterpretSinks{{}, [&](int32_t s) {
                                                   std::lock_guard g(mu);
                                                   speaking = s;
                                                   cv.notify_all();
                                                 }});
  // One text, timed to its first write; then it plays to its end and speech output goes idle.
  auto one = [&]() -> double {
    {
      std::lock_guard g(mu);
      written = false;
    }
    const auto t0 = Clock::now();
    tts.speak(SENTENCE);
    std::unique_lock l(mu);
    if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return written; })) return -1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    cv.wait_for(l, std::chrono::seconds(20), [&] { return speaking == 0; });
    return ms;
  };
  if (one() < 0) {
    state.SkipWithError("no playback stream");
    return;
  }
  double best = 1e9, sum = 0;
  int n = 0;
  for (auto _ : state) {
    const double ms = one();
    if (ms < 0) {
      state.SkipWithError("no write");
      return;
    }
    state.SetIterationTime(ms / 1000.0);
    best = std::min(best, ms);
    sum += ms;
    ++n;
  }
  tts.stop();
  const double bare = bare_synthesis_ms();
  state.counters["bare_synth_ms"] = bare;
  state.counters["first_write_ms"] = best;
  state.counters["mean_first_write_ms"] = n ? sum / n : 0;
  state.counters["ratio"] = best / bare;
}
BENCHMARK(BM_TtsSpeakToFirstWrite)->UseManualTime()->Iterations(ROUNDS)->Unit(benchmark::kMillisecond);

}  // namespace

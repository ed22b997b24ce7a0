// Speech output on a real sound server (run-bench runs inside support/with_pulseaudio.sh): from
// `speak` (what `pl_tts_speak` posts) to the first bytes written to the playback stream, against the bare
// espeak-ng synthesis of the same sentence at the same voice and rate. Speech output renders a whole text
// before it schedules it, so the ratio shows what the queue, the output lowering and the chain add on top.
// One warm-up text connects the playback stream; then each text plays to its end and is followed by one
// bare synthesis on the library its synthesizer thread initialised, now idle. VOXQUILL_BENCH_TRACE=1
// prints the stages of each text.
#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pl_interpret.hpp"
#include "platform/linux/linux_speech.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Where the time of one text goes: offsets from `speak` (ms), stamped by thin wrappers around the Linux
// roles, so that the figures need nothing inside speech output itself.
struct Trace {
  Clock::time_point t0;
  std::atomic<int64_t> volume_read{0}, synth_asked{0}, first_buffer{0}, end_marker{0}, scheduled{0},
      written{0};
  static int64_t since(Clock::time_point t0) { return (Clock::now() - t0).count(); }
  void stamp(std::atomic<int64_t>& at) {
    int64_t none = 0;
    at.compare_exchange_strong(none, since(t0));
  }
  void reset() {
    for (auto* a : {&volume_read, &synth_asked, &first_buffer, &end_marker, &scheduled, &written})
      a->store(0);
    t0 = Clock::now();
  }
};

struct TracedSynth final : platform::Synthesizer {
  platform::Synthesizer& inner;
  Trace& trace;
  TracedSynth(platform::Synthesizer& i, Trace& t) : inner(i), trace(t) {}
  std::optional<std::string> voice_for(std::string_view tag) override { return inner.voice_for(tag); }
  void cancel() override { inner.cancel(); }
  void do_write(platform::Utterance u, platform::SpeechBufferSink sink) override {
    trace.stamp(trace.synth_asked);
    inner.write(std::move(u), [this, sink = std::move(sink)](const platform::SpeechBuffer& b) {
      trace.stamp(b.frames ? trace.first_buffer : trace.end_marker);
      sink(b);
    });
  }
};

struct TracedVolume final : platform::OutputVolume {
  platform::OutputVolume& inner;
  Trace& trace;
  TracedVolume(platform::OutputVolume& i, Trace& t) : inner(i), trace(t) {}
  std::optional<uint32_t> default_device() override { return inner.default_device(); }
  std::optional<float> volume(uint32_t d) override {
    auto v = inner.volume(d);
    trace.stamp(trace.volume_read);
    return v;
  }
  float max_volume() const override { return inner.max_volume(); }
  vq::Result<void> do_set_volume(uint32_t d, float v) override {
    VQ_TRY_VOID(inner.set_volume(d, v));
    return {};
  }
};

struct TracedPlayer final : platform::SpeechPlayer {
  platform::SpeechPlayer& inner;
  Trace& trace;
  TracedPlayer(platform::SpeechPlayer& i, Trace& t) : inner(i), trace(t) {}
  void connect(const platform::PcmFormat& f) override { inner.connect(f); }
  bool running() override { return inner.running(); }
  vq::Result<void> start() override { return inner.start(); }
  void stop() override { inner.stop(); }
  void stop_player() override { inner.stop_player(); }
  void play() override { inner.play(); }
  void do_schedule(std::vector<platform::PcmBuffer> b, std::function<void()> done) override {
    trace.stamp(trace.scheduled);
    inner.schedule(std::move(b), std::move(done));
  }
};

double ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
constexpr const char* SENTENCE = "Good morning, the meeting starts at nine.";
constexpr double RATE = 1.08;  // nothing waiting, nothing pending
constexpr int ROUNDS = 16;

// One bare synthesis on the library that speech output's synthesizer thread initialised, while that thread
// is idle: its voice (en-us) and rate are the ones the text above left set, and its callback ignores a
// synthesis that carries no rendering of its own.
double bare_synthesis_ms() {
  const std::string text = SENTENCE;
  const auto t0 = Clock::now();
  espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_TtsSpeakToFirstWrite(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  int32_t speaking = 0;
  Trace trace;
  auto synth = platform::make_linux_synthesizer();
  auto player = platform::make_linux_speech_player(nullptr, [&](size_t) {
    std::lock_guard g(mu);
    int64_t none = 0;
    if (trace.written.compare_exchange_strong(none, Trace::since(trace.t0))) cv.notify_all();
  });
  auto volume = platform::make_linux_output_volume();
  auto language = platform::make_linux_language_recognizer();
  TracedSynth traced_synth(*synth, trace);
  TracedPlayer traced_player(*player, trace);
  TracedVolume traced_volume(*volume, trace);
  native::PlInterpret tts(native::InterpretRoles{traced_synth, traced_player, traced_volume, *language},
                          runtime::real_clock(), native::InterpretSinks{{}, [&](int32_t s) {
                                                                          std::lock_guard g(mu);
                                                                          speaking = s;
                                                                          cv.notify_all();
                                                                        }});
  // One text, timed to its first write; then it plays to its end, speech output goes idle and the volume is
  // restored.
  auto one = [&]() -> double {
    {
      std::lock_guard g(mu);
      trace.reset();
    }
    tts.speak(SENTENCE);
    std::unique_lock l(mu);
    if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return trace.written.load() != 0; })) return -1;
    cv.wait_for(l, std::chrono::seconds(20), [&] { return speaking == 0; });
    const double first = ms(trace.written.load());
    // The restore ramp (four steps 30 ms apart) ends before the next text, which then finds speech output
    // idle as a text after a pause does.
    l.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return first;
  };
  if (one() < 0) {
    state.SkipWithError("no playback stream");
    return;
  }
  // Each text is followed, after the same pause, by one bare synthesis, so that both start from an idle
  // library and a quiet thread; the back-to-back figure (eight in a row, best) is the library's warm floor.
  std::vector<double> firsts, bares, volume_read, synth_asked, first_buffer, end_marker, scheduled;
  for (auto _ : state) {
    const double first = one();
    if (first < 0) {
      state.SkipWithError("no write");
      return;
    }
    state.SetIterationTime(first / 1000.0);
    firsts.push_back(first);
    volume_read.push_back(ms(trace.volume_read.load()));
    synth_asked.push_back(ms(trace.synth_asked.load()));
    first_buffer.push_back(ms(trace.first_buffer.load()));
    end_marker.push_back(ms(trace.end_marker.load()));
    scheduled.push_back(ms(trace.scheduled.load()));
    bares.push_back(bare_synthesis_ms());
    if (std::getenv("VOXQUILL_BENCH_TRACE")) {
      std::fprintf(stderr,
                   "first write %.2f: volume read %.2f, synthesizer asked %.2f, first buffer %.2f, "
                   "end marker %.2f, scheduled %.2f; bare %.2f ms\n",
                   first, volume_read.back(), synth_asked.back(), first_buffer.back(), end_marker.back(),
                   scheduled.back(), bares.back());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  tts.stop();
  double warm = 1e9;
  for (int i = 0; i < 9; ++i) warm = std::min(warm, bare_synthesis_ms());
  const double best = *std::min_element(firsts.begin(), firsts.end());
  const double bare = *std::min_element(bares.begin(), bares.end());
  state.counters["first_write_ms"] = best;
  state.counters["bare_synth_ms"] = bare;
  state.counters["ratio"] = best / bare;
  state.counters["median_first_write_ms"] = median(firsts);
  state.counters["median_bare_ms"] = median(bares);
  state.counters["median_ratio"] = median(firsts) / median(bares);
  state.counters["bare_back_to_back_ms"] = warm;
  // Median offsets from `speak` of each stage.
  state.counters["at_volume_read"] = median(volume_read);
  state.counters["at_synth_asked"] = median(synth_asked);
  state.counters["at_first_buffer"] = median(first_buffer);
  state.counters["at_end_marker"] = median(end_marker);
  state.counters["at_scheduled"] = median(scheduled);
}
BENCHMARK(BM_TtsSpeakToFirstWrite)->UseManualTime()->Iterations(ROUNDS)->Unit(benchmark::kMillisecond);

}  // namespace

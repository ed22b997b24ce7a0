// The playback-level probe and the media gate on a real sound server and session bus (run-bench runs inside
// support/with_pulseaudio.sh), with the MPRIS test player of the tests as the other application.
//   MediaPeakRms/Window     pl_media_peak_rms's body over the Linux role, 300 ms window, on the playing test
//                           player; "ratio" = wall time ÷ 300 ms.
//   MediaPeakRms/DeepSink   the same on a sink of its own that no client asks for low latency (the window
//                           waits for the monitor's first buffer); no target, it shows that wait.
//   MediaGate/Pause         one gate run that pauses the playing test player (measure, pause, 150 ms,
//   measure);
//                           "ratio" = wall time ÷ the path's fixed waits, 300 + 150 + 300 ms. Resuming the
//                           player between runs is not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "capture/media/media_gate.hpp"
#include "media_level.hpp"
#include "mpris_player.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/platform.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::MprisPlayer;

platform::Platform& linux_roles() {
  static auto p = platform::make_linux_platform();
  return *p;
}

float peak(pid_t pid) {
  const uint32_t id = static_cast<uint32_t>(pid);
  return native::media_peak_rms(&linux_roles().playback_level(), &id, 1, media::LEVEL_WINDOW_MS,
                                runtime::real_clock());
}

bool playing(pid_t pid) {
  return testing_support::eventually([pid] {
    for (uint32_t p : linux_roles().media().output_playing_processes())
      if (p == static_cast<uint32_t>(pid)) return true;
    return false;
  });
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run_peak(benchmark::State& state, pid_t pid) {
  if (!playing(pid)) {
    state.SkipWithError("the player does not play (run inside with_pulseaudio.sh)");
    return;
  }
  // A player that has been playing for a while, as at a dictation's start: the first call after the stream
  // started meets the server still settling its latency, and is not timed.
  (void)peak(pid);
  double total = 0, worst = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const float level = peak(pid);
    const double took = seconds_since(t0);
    if (!(level > 0.3f)) {
      state.SkipWithError("the player was not heard");
      return;
    }
    state.SetIterationTime(took);
    total += took;
    worst = std::max(worst, took);
  }
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / 0.300;
  state.counters["worst"] = worst / 0.300;
}

void BM_MediaPeakRms_Window(benchmark::State& state) {
  MprisPlayer player("bench", {}, VOXQUILL_BENCH_MPRIS_PLAYER);
  if (!player.ready()) {
    state.SkipWithError("the test player did not come up");
    return;
  }
  run_peak(state, player.pid());
}

void BM_MediaPeakRms_DeepSink(benchmark::State& state) {
  ChildProcess load({"pactl", "load-module", "module-null-sink", "sink_name=bench_deep"});
  const auto module = load.read_line(5s);
  if (!module || module->empty()) {
    state.SkipWithError("no sink could be made");
    return;
  }
  {
    const std::string tone = "/tmp/voxquill-bench-deep-" + std::to_string(getpid()) + ".wav";
    if (std::system(("sox -r 48000 -c 2 -n -b 16 " + tone + " synth 60 sine 440 vol 0.5").c_str()) == 0) {
      ChildProcess paplay({"paplay", "--device=bench_deep", tone});
      run_peak(state, paplay.pid());
    } else {
      state.SkipWithError("sox failed");
    }
    std::remove(tone.c_str());
  }
  (void)std::system(("pactl unload-module " + *module).c_str());
}

void BM_MediaGate_Pause(benchmark::State& state) {
  MprisPlayer player("bench", {}, VOXQUILL_BENCH_MPRIS_PLAYER);
  if (!player.ready()) {
    state.SkipWithError("the test player did not come up");
    return;
  }
  std::vector<std::string> lines;
  media::GateEnv env;
  env.clock = &runtime::real_clock();
  env.media = &linux_roles().media();
  env.peak_rms = [](std::span<const uint32_t> pids, int32_t window_ms) {
    return native::media_peak_rms(&linux_roles().playback_level(), pids.data(),
                                  static_cast<int32_t>(pids.size()), window_ms, runtime::real_clock());
  };
  env.capture_status = [] { return linux_roles().system_audio().capture_permission_status(); };
  env.log = [&lines](std::string_view line) { lines.emplace_back(line); };
  media::Gate gate(std::move(env));
  (void)peak(player.pid());  // as above
  double total = 0, worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!playing(player.pid())) {
      state.SkipWithError("the player does not play");
      return;
    }
    lines.clear();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    gate.pause_if_playing(gate.epoch());
    const double took = seconds_since(t0);
    if (lines.empty() || !lines[0].starts_with("MEDIA-GATE paused")) {
      state.SkipWithError(("the gate did not pause: " + (lines.empty() ? std::string() : lines[0])).c_str());
      return;
    }
    state.SetIterationTime(took);
    total += took;
    worst = std::max(worst, took);
    state.PauseTiming();
    gate.resume_if_we_paused();
    state.ResumeTiming();
  }
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / 0.750;
  state.counters["worst"] = worst / 0.750;
}

BENCHMARK(BM_MediaPeakRms_Window)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediaPeakRms_DeepSink)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MediaGate_Pause)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

// The session loop's segment close and its side threads on a real sound server (run-bench runs inside the
// private PulseAudio server of support/with_pulseaudio.sh), chunked mode. Tone bursts of 2 s (no sentence
// end: the transcriber answers nothing, so the trailing-silence limit for 2 s of voice is 1.0 s) with 2.5 s
// of silence are played into the virtual microphone. A bare stream on the same source notes when each burst
// ends; the loop's "SEG-CLOSE" line notes when its segment closed. Reported: the close after the burst's end
// minus the 1.0 s limit (p50, p95, max), and the CPU time of the level meter and the silence watchers over
// the whole run as a share of one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/translate_pause/pause.hpp"
#include "capture/audio/audio.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/platform.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/loop.hpp"
#include "translation/translate/loop_testing.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int BURSTS = 14;
constexpr auto LIMIT = 1000ms;  // trailing silence after 2 s of voice without a sentence end

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_TranslateLoopSegmentClose(benchmark::State& state) {
  static const bool installed = platform::install(platform::make_linux_platform());
  (void)installed;
  const auto audio_env = audio::process_env();
  if (!audio_env || !audio_env->input->default_device()) {
    state.SkipWithError("no sound server with a default source (run inside with_pulseaudio.sh)");
    return;
  }
  const auto wav =
      std::filesystem::temp_directory_path() / ("vq-loop-bench-" + std::to_string(::getpid()) + ".wav");
  std::string synth;
  for (int i = 0; i < BURSTS; ++i)
    synth += std::string(i ? " :" : "") + " synth 2 sine 440 vol 0.3 : synth 2.5 sine 440 vol 0";
  if (std::system(("sox -n -r 48000 -c 1 -b 16 '" + wav.string() + "'" + synth).c_str()) != 0) {
    state.SkipWithError("sox failed");
    return;
  }

  for (auto _ : state) {
    std::mutex mu;
    std::vector<Clock::time_point> closes, ends;
    std::atomic<double> side_cpu{0};

    translate::LoopEnv env;
    env.dbg = [&](std::string_view line) {
      if (line.rfind("SEG-CLOSE", 0) != 0) return;
      std::lock_guard lock(mu);
      closes.push_back(Clock::now());
    };
    env.spawn = [&](std::function<void()> body) {
      std::thread([&side_cpu, body = std::move(body)] {
        body();
        double cur = side_cpu.load();
        const double mine = thread_cpu_seconds();
        while (!side_cpu.compare_exchange_weak(cur, cur + mine)) {
        }
      }).detach();
    };
    env.settings = [] {
      translate::SegmentSettings s;
      s.language_pair = "en-zh";
      s.provider = settings::SttProvider::OpenAi;
      return s;
    };
    translate::PassEnv passes = translate::pass_env();
    passes.decode = [](settings::SttProvider, std::vector<int16_t>) -> vq::Result<std::string> {
      return std::string();
    };
    env.passes = passes;
    translate::install_loop_env_for_tests(std::move(env));
    const translate::LoopEnv filled = translate::loop_env();
    translate::reset_loop_env_for_tests();

    // The bare stream: the end of each burst, as its blocks arrive.
    auto bare_stop = std::make_shared<std::atomic<bool>>(false);
    auto bare = audio::ContinuousRecorder::create(*audio_env, bare_stop);
    if (!bare) {
      state.SkipWithError("no bare stream");
      return;
    }
    // A burst ends at its first silent block, once the silence has held for 300 ms (a lone quiet block
    // inside a burst, as a loaded machine may deliver, is no end).
    std::thread watcher([&] {
      bool loud = false;
      Clock::time_point candidate{};
      bool pending = false;
      size_t seen = 0;
      while (!bare_stop->load()) {
        if (!bare->drain_one_until(runtime::real_clock().now() + 20ms)) continue;
        std::vector<float> block;
        {
          std::lock_guard lock(bare->samples()->mutex);
          auto& d = bare->samples()->data;
          block.assign(d.begin() + static_cast<std::ptrdiff_t>(seen), d.end());
          seen = d.size();
        }
        double sum = 0;
        for (float v : block) sum += std::abs(v);
        const bool now_loud = !block.empty() && sum / static_cast<double>(block.size()) > 0.01;
        const auto now = Clock::now();
        if (now_loud) {
          pending = false;
        } else if (loud) {
          candidate = now;
          pending = true;
        } else if (pending && now - candidate >= 300ms) {
          std::lock_guard lock(mu);
          ends.push_back(candidate);
          pending = false;
        }
        loud = now_loud;
      }
    });

    // The bare cost of the same wake-ups: two threads that only sleep 30 ms and 40 ms steps on the clock.
    std::atomic<bool> bare_done{false};
    std::atomic<double> bare_cpu{0};
    std::vector<std::thread> sleepers;
    for (auto step : {30ms, 40ms}) {
      sleepers.emplace_back([&, step] {
        while (!bare_done.load()) runtime::real_clock().sleep_for(step);
        double cur = bare_cpu.load();
        const double mine = thread_cpu_seconds();
        while (!bare_cpu.compare_exchange_weak(cur, cur + mine)) {
        }
      });
    }

    translate::SessionRun run;
    run.stop = std::make_shared<std::atomic<bool>>(false);
    const auto t0 = Clock::now();
    std::thread loop([&] { translate::translate_loop(nullptr, nullptr, run, filled); });
    std::this_thread::sleep_for(500ms);
    (void)std::system(("paplay --device=mic_feed '" + wav.string() + "'").c_str());
    std::this_thread::sleep_for(1500ms);
    run.stop->store(true);
    loop.join();
    std::this_thread::sleep_for(200ms);  // the meter and the last watcher end on the stop
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    bare_done.store(true);
    for (auto& t : sleepers) t.join();
    bare_stop->store(true);
    watcher.join();

    // Each burst's end is matched with the first close after it.
    std::vector<double> late;
    {
      std::lock_guard lock(mu);
      for (const auto& end : ends) {
        auto it = std::find_if(closes.begin(), closes.end(), [&](auto c) { return c > end; });
        if (it == closes.end()) continue;
        late.push_back(std::chrono::duration<double, std::milli>(*it - end - LIMIT).count());
      }
    }
    std::sort(late.begin(), late.end());
    const auto pct = [&](double p) {
      return late.empty()
                 ? -1.0
                 : late[std::min(late.size() - 1, static_cast<size_t>(p * static_cast<double>(late.size())))];
    };
    state.counters["bursts"] = static_cast<double>(late.size());
    state.counters["late_p50_ms"] = pct(0.50);
    state.counters["late_p95_ms"] = pct(0.95);
    state.counters["late_max_ms"] = late.empty() ? -1.0 : late.back();
    state.counters["side_cpu_pct"] = 100.0 * side_cpu.load() / wall;
    state.counters["bare_cpu_pct"] = 100.0 * bare_cpu.load() / wall;
    state.counters["side_vs_bare"] = bare_cpu.load() > 0 ? side_cpu.load() / bare_cpu.load() : -1.0;
    state.counters["wall_s"] = wall;
  }
  std::filesystem::remove(wav);
}
BENCHMARK(BM_TranslateLoopSegmentClose)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

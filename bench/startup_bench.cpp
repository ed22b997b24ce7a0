// Start-up under Xvfb (run-bench's X step): from exec until the main window's page has finished loading, for
// the real program (fresh HOME, onboarded, the tiny on-device speech model loading on its thread) against a
// bare program that starts GTK and loads the same packed page through the same scheme; and the largest gap of
// a 10 ms heartbeat on the program's loop from the loop's start until 3 s after the page loaded. Each start
// is a fresh process, alternating; medians compared.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace {

struct Start {
  double loaded_ms = -1;  // exec → page loaded
  double gap_ms = -1;     // the heartbeat's largest gap (the program only)
};

// One start of `program` in `home`; its figures, or negative ones on failure.
Start start(const std::string& program, const bench_support::ProgramHome& home) {
  const double t0 =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const bench_support::Started started = bench_support::start_in_home(program, home.path(), {}, true);
  if (started.pid < 0) return {};
  Start s;
  if (!started.output) {
    kill(started.pid, SIGKILL);
    waitpid(started.pid, nullptr, 0);
    return s;
  }
  char line[256];
  while (std::fgets(line, sizeof line, started.output)) {
    long long at = 0;
    double gap = 0;
    if (std::sscanf(line, "loaded %lld", &at) == 1) s.loaded_ms = static_cast<double>(at) - t0;
    if (std::sscanf(line, "gap %lf", &gap) == 1) s.gap_ms = gap;
  }
  std::fclose(started.output);
  int status = 0;
  waitpid(started.pid, &status, 0);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_WebStartupToMainPage(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  std::vector<double> program, bare, gaps;
  for (auto _ : state) {
    for (int i = 0; i < 7; ++i) {
      const bench_support::ProgramHome bare_home(bench_support::ProgramHome::Kind::Empty);
      const bench_support::ProgramHome home(bench_support::ProgramHome::Kind::Onboarded);
      const Start b = start(VOXQUILL_BARE_PAGE_PROBE, bare_home);
      const Start p = start(VOXQUILL_STARTUP_PROBE, home);
      if (b.loaded_ms < 0 || p.loaded_ms < 0 || p.gap_ms < 0) {
        state.SkipWithError("a start failed (the program, the bare page or its page)");
        return;
      }
      bare.push_back(b.loaded_ms);
      program.push_back(p.loaded_ms);
      gaps.push_back(p.gap_ms);
    }
  }
  state.counters["program_p50_ms"] = median(program);
  state.counters["bare_p50_ms"] = median(bare);
  state.counters["ratio"] = median(program) / median(bare);
  state.counters["gap_max_ms"] = *std::max_element(gaps.begin(), gaps.end());
  state.counters["gap_p50_ms"] = median(gaps);
}
BENCHMARK(BM_WebStartupToMainPage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

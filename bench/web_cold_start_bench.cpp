// The main window's cold start under Xvfb (run-bench's X step): from the process start until the main
// window's second frame after its page first rendered its view, for the real program with the built front
// end against the fixture build with the test pages, served the same way (packed, through our scheme).
// Each start is cold: a fresh HOME (no settings, no web cache) and a fresh process, started by
// WebKitWebDriver with --automation. The clock starts just before the driver is asked to start the
// program; the page reports the wall-clock time of its second frame after the view appeared (same machine,
// same clock). Ten starts each, alternating; medians compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "webdriver.hpp"

namespace {

// Waits until `selector` matches (a rendered view), then two more frames; answers Date.now() then.
constexpr const char* SECOND_FRAME = R"JS(
  const [selector] = arguments;
  const done = arguments[arguments.length - 1];
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  (async () => {
    while (!document.querySelector(selector)) await frame();
    await frame();
    await frame();
    done(Date.now());
  })();
)JS";

// One cold start: milliseconds from the start request to the second frame, or a negative value on failure.
double cold_start_ms(const std::string& binary, const std::string& selector) {
  const auto t0 = std::chrono::system_clock::now();
  testing_support::WebDriverSession session(binary, {{"VOXQUILL_PLATFORM", "linux"}});
  if (!session.ok() || !session.switch_to_view("")) return -1;
  auto at = session.client().execute_async(SECOND_FRAME, vq::json::Value::array({selector}));
  if (!at || !at->is_number()) return -1;
  const double start_ms = std::chrono::duration<double, std::milli>(t0.time_since_epoch()).count();
  return at->get<double>() - start_ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_WebColdStart(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  std::vector<double> real;
  std::vector<double> fixture;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      const double f = cold_start_ms(VOXQUILL_BENCH_WEB_FIXTURE_BIN, "body > *");
      const double r = cold_start_ms(VOXQUILL_BENCH_APP_BIN, "#root > [data-window]");
      if (f < 0 || r < 0) {
        state.SkipWithError("a start failed (WebKitWebDriver, the program or its page)");
        return;
      }
      fixture.push_back(f);
      real.push_back(r);
    }
  }
  state.counters["real_p50_ms"] = median(real);
  state.counters["fixture_p50_ms"] = median(fixture);
  state.counters["ratio"] = median(real) / median(fixture);
  state.counters["real_max_ms"] = *std::max_element(real.begin(), real.end());
  state.counters["fixture_max_ms"] = *std::max_element(fixture.begin(), fixture.end());
}
BENCHMARK(BM_WebColdStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The overlay's and the notice card's cold start under Xvfb (run-bench's X step), beside the main window's:
// from the process start until the window's page has its view in the document, for the real program. Each
// start is cold (a fresh HOME, no settings, no web cache, a fresh process started by WebKitWebDriver with
// --automation) and looks at one window only, so that no window pays for WebDriver's switch to another;
// the clock starts just before the driver is asked to start the program, the page reports the wall-clock
// time at which it first found its view (same machine, same clock). The overlay and the notice window stay
// hidden until something shows them and a hidden page runs no animation frames, so the page looks every
// 5 ms on a timer rather than per frame, the main window the same way. Ten starts of each window,
// interleaved; medians compared with the main window's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "webdriver.hpp"

namespace {

// Waits until `selector` matches (a mounted view), looking every 5 ms; answers Date.now() then.
constexpr const char* MOUNTED = R"JS(
  const [selector] = arguments;
  const done = arguments[arguments.length - 1];
  const look = () => (document.querySelector(selector) ? done(Date.now()) : setTimeout(look, 5));
  look();
)JS";

// One cold start looking at the window of `fragment`: milliseconds from the start request to its view in
// the document, or a negative value on failure.
double cold_start_ms(const std::string& fragment, const std::string& selector) {
  const auto t0 = std::chrono::system_clock::now();
  testing_support::WebDriverSession session(VOXQUILL_BENCH_APP_BIN, {{"VOXQUILL_PLATFORM", "linux"}});
  if (!session.ok() || !session.switch_to_view(fragment)) return -1;
  auto at = session.client().execute_async(MOUNTED, vq::json::Value::array({selector}));
  if (!at || !at->is_number()) return -1;
  const double start_ms = std::chrono::duration<double, std::milli>(t0.time_since_epoch()).count();
  return at->get<double>() - start_ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_WebOverlayNoticeColdStart(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  std::vector<double> main_window, overlay, notice;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      const double m = cold_start_ms("", "#root > [data-window]");
      const double o = cold_start_ms("#overlay", "#root [data-window=\"overlay\"]");
      const double n = cold_start_ms("#notice", "#root [data-window=\"notice\"]");
      if (m < 0 || o < 0 || n < 0) {
        state.SkipWithError("a start failed (WebKitWebDriver, the program or its page)");
        return;
      }
      main_window.push_back(m);
      overlay.push_back(o);
      notice.push_back(n);
    }
  }
  state.counters["main_p50_ms"] = median(main_window);
  state.counters["overlay_p50_ms"] = median(overlay);
  state.counters["notice_p50_ms"] = median(notice);
  state.counters["overlay_ratio"] = median(overlay) / median(main_window);
  state.counters["notice_ratio"] = median(notice) / median(main_window);
  state.counters["overlay_max_ms"] = *std::max_element(overlay.begin(), overlay.end());
  state.counters["notice_max_ms"] = *std::max_element(notice.begin(), notice.end());
}
BENCHMARK(BM_WebOverlayNoticeColdStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

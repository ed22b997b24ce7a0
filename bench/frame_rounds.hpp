// Rounds of an event sent from C++ to a page until the first animation frame that shows it, against a no-op
// event in the same view: what the page benchmarks that time an update to its frame share. A round's answer
// is the page's {emit, shown, asked, arrived?, frames, changed?}, times in wall-clock milliseconds.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "voxquill/json.hpp"

namespace bench_frames {

// A WebDriver script that runs a command through the page's own bridge; settles with {ok, value}.
inline constexpr const char* INVOKE = R"JS(
  const done = arguments[arguments.length - 1];
  window.__voxquill.invoke(arguments[0], arguments[1]).then(
    (v) => done({ok: true, value: v === undefined ? null : v}),
    (e) => done({ok: false, value: e === undefined ? null : String(e)}));
)JS";

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct FrameRounds {
  std::vector<double> update, noop, update_asked, noop_asked, update_frames, update_arrived, noop_arrived,
      update_changed;

  // False when the answer is not a round's (the caller reports it as the fault). A copy: absent keys read
  // as null.
  bool add(bool is_update, vq::json::Value r) {
    if (!r.is_object() || !r["emit"].is_number() || !r["shown"].is_number()) return false;
    const double emit = r["emit"].get<double>();
    const double shown = r["shown"].get<double>();
    (is_update ? update : noop).push_back(shown - emit);
    (is_update ? update_asked : noop_asked).push_back(shown - r["asked"].get<double>());
    if (r["arrived"].is_number())
      (is_update ? update_arrived : noop_arrived).push_back(r["arrived"].get<double>() - emit);
    if (is_update) {
      update_frames.push_back(r["frames"].get<double>());
      if (r["changed"].is_number()) update_changed.push_back(r["changed"].get<double>() - emit);
    }
    return true;
  }

  // The medians of both kinds, their ratio (the figure), and where an update's time went.
  void report(benchmark::State& state) const {
    state.counters["update_p50_ms"] = median(update);
    state.counters["noop_p50_ms"] = median(noop);
    state.counters["ratio"] = median(update) / median(noop);
    state.counters["update_max_ms"] = update.empty() ? 0 : *std::max_element(update.begin(), update.end());
    state.counters["asked_update_p50_ms"] = median(update_asked);
    state.counters["asked_noop_p50_ms"] = median(noop_asked);
    state.counters["update_frames_p50"] = median(update_frames);
    state.counters["arrived_update_p50_ms"] = median(update_arrived);
    state.counters["arrived_noop_p50_ms"] = median(noop_arrived);
    state.counters["dom_update_p50_ms"] = median(update_changed);
  }
};

}  // namespace bench_frames

// The overlay pill on run-bench's private X server (GTK window, WebKit view, no window manager):
// - BM_XvfbOverlayShow: `show_overlay` until its show step is done on the main queue, against a bare move,
//   opacity and input shape of the same window posted the same way (goal: ratio ≤ 1.2);
// - BM_XvfbOverlayDockShape: `report_overlay_dock`'s work (the panel's `report_dock`) until the new input
//   shape is installed (goal: p99 < 1 ms).
// The main queue is served by the GTK thread, as in the application, so window calls run inline there.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

#include "application/app_context/app_context.hpp"
#include "application/overlay_panel/geometry.hpp"
#include "application/overlay_panel/overlay_panel.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "platform/linux/gtk/linux_desktop_shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 1000;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// The desktop, the overlay window and a main queue that the GTK thread serves.
struct OverlayWorld {
  std::shared_ptr<platform::DesktopShell> desktop = platform::make_linux_desktop_shell();
  runtime::SerialQueue queue{"main-bench", runtime::real_clock()};
  std::shared_ptr<overlay_panel::OverlayPanel> panel;
  bool ok = false;

  OverlayWorld() {
    platform::WebSetup setup;
    setup.source = [](std::string_view) {
      return platform::PageResponse{
          200, "text/html", "<!doctype html><body style='background:transparent'>", {}};
    };
    if (!desktop->set_up_web(std::move(setup))) return;
    auto layout = app_context::window_layout("overlay");
    if (!layout || !desktop->create_window(*layout)) return;
    runtime::SerialQueue* q = &queue;
    if (!queue.hand_over_to_loop(
            [q] { platform::glib::post_to_main_context([q] { (void)q->run_ready(); }); }))
      return;
    overlay_panel::PanelDeps deps;
    deps.desktop = desktop.get();
    deps.queue = &queue;
    panel = std::make_shared<overlay_panel::OverlayPanel>(std::move(deps));
    overlay_panel::install(panel);
    panel->attach_native();
    panel->post_position(640, 200);
    overlay::show_overlay(nullptr);
    panel->report_dock(settings::DockRect{70, 120, 500, 64, 32});
    ok = drain() >= 0;
  }

  // Waits until everything posted so far has run; the time it took, -1 when it did not.
  double drain(Clock::time_point since = Clock::now()) {
    std::promise<void> done;
    auto f = done.get_future();
    queue.post([&done] { done.set_value(); });
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
  }
};

// One world for both cases, never destroyed (the GTK thread may still hold work for its queue).
OverlayWorld& world() {
  static OverlayWorld* w = new OverlayWorld;
  return *w;
}

bool on_private_x(benchmark::State& state) {
  if (std::getenv("VOXQUILL_BENCH_PRIVATE_X")) return true;
  state.SkipWithError("runs only on the private X server that run-bench starts");
  return false;
}

void BM_XvfbOverlayShow(benchmark::State& state) {
  if (!on_private_x(state)) return;
  OverlayWorld& w = world();
  if (!w.ok) {
    state.SkipWithError("no overlay window");
    return;
  }
  const auto spans = overlay_panel::pill_spans(settings::DockRect{70, 120, 500, 64, 32});
  std::vector<double> show;
  std::vector<double> bare;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      // Alternating, so both see the same moments of a busy machine.
      const auto t0 = Clock::now();
      overlay::show_overlay(nullptr);
      show.push_back(w.drain(t0));
      const auto t1 = Clock::now();
      platform::DesktopShell* d = w.desktop.get();
      w.queue.post([d, &spans, i] {
        (void)d->set_frame("overlay", platform::Rect{320 + (i & 1), 600, 640, 200});
        (void)d->set_opacity("overlay", 1.0);
        (void)d->set_input_shape("overlay", spans);
      });
      bare.push_back(w.drain(t1));
    }
  }
  if (std::count(show.begin(), show.end(), -1.0) || std::count(bare.begin(), bare.end(), -1.0)) {
    state.SkipWithError("a step did not finish");
    return;
  }
  state.counters["show_p50_us"] = percentile(show, 0.5);
  state.counters["show_p99_us"] = percentile(show, 0.99);
  state.counters["bare_p50_us"] = percentile(bare, 0.5);
  state.counters["bare_p99_us"] = percentile(bare, 0.99);
  state.counters["p50_ratio"] = percentile(show, 0.5) / percentile(bare, 0.5);
}
BENCHMARK(BM_XvfbOverlayShow)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_XvfbOverlayDockShape(benchmark::State& state) {
  if (!on_private_x(state)) return;
  OverlayWorld& w = world();
  if (!w.ok) {
    state.SkipWithError("no overlay window");
    return;
  }
  // Two pills in turn, as the view reports a new size: every report changes the shape.
  const settings::DockRect rects[] = {{70, 120, 500, 64, 32}, {60, 110, 520, 80, 40}};
  std::vector<double> took;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      const auto t0 = Clock::now();
      w.panel->report_dock(rects[i & 1]);
      took.push_back(w.drain(t0));
    }
  }
  if (std::count(took.begin(), took.end(), -1.0)) {
    state.SkipWithError("a shape did not arrive");
    return;
  }
  state.counters["p50_us"] = percentile(took, 0.5);
  state.counters["p99_us"] = percentile(took, 0.99);
}
BENCHMARK(BM_XvfbOverlayDockShape)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

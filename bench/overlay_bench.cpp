// The overlay pill on run-bench's private X server (GTK window, WebKit view, no window manager):
// - BM_XvfbOverlayShow: `show_overlay` until its show step is done on the main queue, against a bare move,
//   opacity and input shape of the same window posted the same way (goal: ratio ≤ 1.2);
// - BM_XvfbOverlayDockShape: `report_overlay_dock`'s work (the panel's `report_dock`) until the new input
//   shape is installed (goal: p99 < 1 ms);
// - BM_XvfbLevelToFadedPill: a level for the faded pill through the bridge, against the way it went before.
// The main queue is served by the GTK thread, as in the application, so window calls run inline there.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "application/app_context/app_context.hpp"
#include "application/bridge/bridge.hpp"
#include "application/overlay_panel/geometry.hpp"
#include "application/overlay_panel/overlay_panel.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "platform/linux/gtk/linux_desktop_shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 1000;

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
    for (int i = 0; i < ROUNDS; ++i) {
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
    for (int i = 0; i < ROUNDS; ++i) {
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

double process_cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A level for the faded pill, as a live-translation session sends it 25 times a second after a dictation:
// the bridge's `emit_to_shown` (one call to the desktop, which drops it on the caller's thread from the drawn
// flag that the GTK thread keeps), against the way it went before, two queries of the window's whole state
// from the calling thread and the script posted to the main queue. Blocks of 100 levels alternate; reported
// per level: the caller's wait until it returns, until the main queue has served it, and the process's CPU
// time (both threads).
void BM_XvfbLevelToFadedPill(benchmark::State& state) {
  if (!on_private_x(state)) return;
  OverlayWorld& w = world();
  if (!w.ok) {
    state.SkipWithError("no overlay window");
    return;
  }
  commands::CommandTable table;
  bridge::WebBridge::Deps deps;
  deps.desktop = w.desktop.get();
  deps.table = &table;
  deps.loop = &w.queue;
  bridge::WebBridge bridge(std::move(deps));
  overlay::hide_overlay(nullptr);
  const auto faded = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < faded) {
    if (w.drain() < 0) break;
    const auto s = w.desktop->window("overlay");
    if (s && s->opacity == 0.0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto s = w.desktop->window("overlay");
  if (!s || s->opacity != 0.0 || !s->visible) {
    state.SkipWithError("the pill did not fade");
    return;
  }
  const vq::json::Value level = vq::json::f32_value(0.5f);
  const auto before = [&] {  // the old path
    const auto state = w.desktop->window("overlay");
    if (!state || !state->visible) return;
    if (!w.desktop->window("overlay")) return;
    w.queue.post([&w, script = bridge::emit_script("voxquill://amplitude", level)] {
      (void)w.desktop->run_script("overlay", script);
    });
  };
  std::vector<double> call_now, call_before, served_now, served_before;
  double cpu_now = 0, cpu_before = 0;
  for (auto _ : state) {
    for (int block = 0; block < 20; ++block) {
      const bool now = block % 2 == 0;
      const double cpu0 = process_cpu_us();
      for (int i = 0; i < 100; ++i) {
        const auto t0 = Clock::now();
        if (now) {
          (void)bridge.emit_to_shown("overlay", "voxquill://amplitude", level);
        } else {
          before();
        }
        const double call = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        const double served = w.drain(t0);
        (now ? call_now : call_before).push_back(call);
        (now ? served_now : served_before).push_back(served);
      }
      (now ? cpu_now : cpu_before) += process_cpu_us() - cpu0;
    }
  }
  state.counters["now_call_p50_us"] = percentile(call_now, 0.5);
  state.counters["now_served_p50_us"] = percentile(served_now, 0.5);
  state.counters["now_cpu_per_level_us"] = cpu_now / static_cast<double>(call_now.size());
  state.counters["before_call_p50_us"] = percentile(call_before, 0.5);
  state.counters["before_served_p50_us"] = percentile(served_before, 0.5);
  state.counters["before_cpu_per_level_us"] = cpu_before / static_cast<double>(call_before.size());
  overlay::show_overlay(nullptr);
  (void)w.drain();
}
BENCHMARK(BM_XvfbLevelToFadedPill)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

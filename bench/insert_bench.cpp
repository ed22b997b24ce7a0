// Paste insertion on the simulated desktop on the real clock: the wall time of one `paste_text` into a field
// that takes the paste at once, over the fixed waits it is made of (20 ms before the stroke, 300 ms after
// it), without and with a 1 MiB image on the pasteboard that the paste saves and restores. The `ratio`
// counter is the figure (target at most 1.09: under 30 ms of our own). The Xvfb variant pastes into the GTK
// text fixture's entry through the Linux roles on a private X server with AT-SPI (run-bench starts it; the
// case skips itself elsewhere); target at most 1.37, under 120 ms of our own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/runtime/serial_queue.hpp"
#include "input/app_input/paste.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "text_fixture_process.hpp"

namespace {

void paste_bench(benchmark::State& state, bool with_image) {
  runtime::Clock& clock = runtime::real_clock();
  platform::SimDesktop sim(clock);
  runtime::SerialQueue main("main-bench", clock);
  desktop::Desktop d{sim, sim, sim, sim, clock, main};
  platform::SimDesktop::App app;
  app.pid = 7;
  app.name = "Editor";
  app.bundle_id = "com.example.editor";
  app.launch_time = 1.0;
  sim.add_app(app);
  platform::SimDesktop::Node field;
  field.pid = 7;
  field.value = "";
  field.selection = platform::AxRange{0, 0};
  const int id = sim.add_node(field);
  sim.focus(7, id);
  sim.set_frontmost(7);
  const std::string image(1u << 20, '\x89');
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim.change_node(id, [](platform::SimDesktop::Node& n) {
      n.value = "";
      n.selection = platform::AxRange{0, 0};
    });
    if (with_image) sim.foreign_write({{"image/png", image}});
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = app_input::paste_text(d, "dictated text", app_input::ClipboardPolicy::KeepUnlessPasted,
                                   app_input::FrontmostTarget{}, app_input::always_guard(), nullptr);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(r);
  }
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / 0.320;
}

void BM_PasteText_Sim(benchmark::State& state) { paste_bench(state, false); }
void BM_PasteText_Sim_1MiBImage(benchmark::State& state) { paste_bench(state, true); }

void paste_x_bench(benchmark::State& state, bool with_image) {
  if (!std::getenv("VOXQUILL_BENCH_PRIVATE_X") || !std::getenv("VOXQUILL_TEXT_FIXTURE")) {
    state.SkipWithError("needs the private X session of run-bench");
    return;
  }
  runtime::Clock& clock = runtime::real_clock();
  auto platform = platform::make_linux_platform();
  runtime::SerialQueue main("main-bench", clock);
  desktop::Desktop d{platform->workspace(),
                     platform->pasteboard(),
                     platform->keys(),
                     platform->accessibility(),
                     clock,
                     main};
  testing_support::TextFixtureProcess fx;
  if (!fx.ok() || fx.ask("focus entry") != "ok") {
    state.SkipWithError("the text fixture did not start");
    return;
  }
  // GTK and AT-SPI connect on first use, once per process: one paste before the measured ones.
  (void)app_input::paste_text(d, "warm", app_input::ClipboardPolicy::KeepUnlessPasted,
                              app_input::FrontmostTarget{}, app_input::always_guard(), nullptr);
  const std::string image(1u << 20, '\x89');
  double total = 0;
  int pasted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)fx.ask("text entry 0 ");
    if (with_image) (void)d.pasteboard.write_items({{{"image/png", image}}});
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = app_input::paste_text(d, "dictated text", app_input::ClipboardPolicy::KeepUnlessPasted,
                                   app_input::FrontmostTarget{}, app_input::always_guard(), nullptr);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    pasted += r.outcome == app_input::PasteOutcome::Pasted ? 1 : 0;
  }
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / 0.320;
  state.counters["pasted"] = pasted;
}

void BM_PasteText_Xvfb(benchmark::State& state) { paste_x_bench(state, false); }
void BM_PasteText_Xvfb_1MiBImage(benchmark::State& state) { paste_x_bench(state, true); }

BENCHMARK(BM_PasteText_Xvfb)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PasteText_Xvfb_1MiBImage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PasteText_Sim)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PasteText_Sim_1MiBImage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

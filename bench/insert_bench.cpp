// Paste insertion on the simulated desktop on the real clock: the wall time of one `paste_text` into a field
// that takes the paste at once, over the fixed waits it is made of (20 ms before the stroke, 300 ms after
// it), without and with a 1 MiB image on the pasteboard that the paste saves and restores. The `ratio`
// counter is the figure (target at most 1.09: under 30 ms of our own).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app_input/paste.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "runtime/serial_queue.hpp"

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

BENCHMARK(BM_PasteText_Sim)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PasteText_Sim_1MiBImage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

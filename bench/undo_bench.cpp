// The undo of a rewrite on a ready field (the application's tree was switched on before, the field is
// focused and shows the rewrite), on the real clock: the wall time of one press that swaps, over the fixed
// waits of the paste inside it (20 ms before the stroke, 300 ms after it). Each iteration swaps once, in
// turn to the raw text and back. The `ratio` counter is the figure: target at most 1.09 on the simulated
// desktop; at most 1.4 in the GTK text fixture's entry through the Linux roles on a private X server with
// AT-SPI (run-bench starts it; the case skips itself elsewhere).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/linux/linux_platform.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "runtime/serial_queue.hpp"
#include "text_fixture_process.hpp"
#include "undo_rewrite/undo.hpp"

namespace {

constexpr double kFixedWaits = 0.320;

// Presses of the key on one desktop, with a last paste that shows the rewrite at first.
struct Presser {
  explicit Presser(const desktop::Desktop& d) : env{d, nullptr, &settings, &last} {
    last.value = undo_rewrite::LastPasted{"so we meet at noon", "We meet at noon.", false};
  }
  bool press() { return undo_rewrite::undo_rewrite_with(env, nullptr, runtime).swapped(); }

  settings::SettingsHolder settings{[](const settings::UserSettings&) { return vq::Result<void>{}; }};
  dictation_pipeline::LastPastedCell last;
  undo_rewrite::UndoEnv env;
  state::SharedRuntimeState runtime = state::make_runtime_state();
};

// Times one press per iteration; sets the counters.
void run_presses(benchmark::State& state, Presser& presser) {
  double total = 0;
  int swapped = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    swapped += presser.press() ? 1 : 0;
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / kFixedWaits;
  state.counters["swapped"] = swapped;
}

void BM_UndoRewrite_Sim(benchmark::State& state) {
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
  field.value = "Notes: We meet at noon.";
  field.selection = platform::AxRange{23, 0};
  const int id = sim.add_node(field);
  sim.focus(7, id);
  sim.set_frontmost(7);
  sim.foreign_write({{std::string(platform::TEXT_TYPE), "user clipboard"}});
  (void)ax_text::wake(d, 7);  // a ready field: the tree was switched on before
  Presser presser(d);
  run_presses(state, presser);
}

void BM_UndoRewrite_Xvfb(benchmark::State& state) {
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
  if (!fx.ok() || fx.ask("text entry 23 Notes: We meet at noon.") != "ok" || fx.ask("focus entry") != "ok") {
    state.SkipWithError("the text fixture did not start");
    return;
  }
  // GTK and AT-SPI connect on first use, once per process, and the fixture's tree is switched on: one
  // swap there and back before the measured ones.
  Presser presser(d);
  (void)presser.press();
  (void)presser.press();
  run_presses(state, presser);
}

BENCHMARK(BM_UndoRewrite_Sim)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_UndoRewrite_Xvfb)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

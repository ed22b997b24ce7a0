// The undo of a rewrite on a ready field (the application's tree was switched on before, the field is
// focused and shows the rewrite), on the real clock: the wall time of one press that swaps, over the fixed
// waits of the paste inside it (20 ms before the stroke, 300 ms after it). Each iteration swaps once, in
// turn to the raw text and back. The `ratio` counter is the figure: target at most 1.09 on the simulated
// desktop; at most 1.4 in the GTK text fixture's entry through the Linux roles on a private X server with
// AT-SPI (run-bench starts it; the case skips itself elsewhere).
#include <benchmark/benchmark.h>

#include "desktop_bench.hpp"
#include "dictation/undo_rewrite/undo.hpp"
#include "text_fixture_process.hpp"

namespace {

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

void run_presses(benchmark::State& state, Presser& presser) {
  desktop_bench::time_over(state, desktop_bench::PASTE_FIXED_WAITS, "swapped",
                           [&] { return presser.press(); });
}

void BM_UndoRewrite_Sim(benchmark::State& state) {
  desktop_bench::SimEditor editor("Notes: We meet at noon.");
  (void)ax_text::wake(editor.d, editor.PID);  // a ready field: the tree was switched on before
  Presser presser(editor.d);
  run_presses(state, presser);
}

void BM_UndoRewrite_Xvfb(benchmark::State& state) {
  if (!desktop_bench::private_x_session(state)) return;
  desktop_bench::LinuxDesktop linux_desktop;
  testing_support::TextFixtureProcess fx;
  if (!fx.ok() || fx.ask("text entry 23 Notes: We meet at noon.") != "ok" || fx.ask("focus entry") != "ok") {
    state.SkipWithError("the text fixture did not start");
    return;
  }
  // GTK and AT-SPI connect on first use, once per process, and the fixture's tree is switched on: one
  // swap there and back before the measured ones.
  Presser presser(linux_desktop.d);
  (void)presser.press();
  (void)presser.press();
  run_presses(state, presser);
}

BENCHMARK(BM_UndoRewrite_Sim)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_UndoRewrite_Xvfb)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

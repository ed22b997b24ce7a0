// Shared pieces of the desktop benchmarks that paste into a field: the simulated desktop with one editor
// field, the Linux roles on run-bench's private X server, and the figure of a timed call over the fixed
// waits of the paste inside it.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/desktop/desktop.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace desktop_bench {

// The fixed waits of one paste on the real clock: 20 ms before the stroke, 300 ms of confirmation after it.
inline constexpr double PASTE_FIXED_WAITS = 0.320;

// The simulated desktop on the real clock with one application in front whose focused field shows `value`,
// the caret at its end, and the user's own text on the pasteboard.
struct SimEditor {
  static constexpr std::int32_t PID = 7;

  explicit SimEditor(const std::string& value) {
    platform::SimDesktop::App app;
    app.pid = PID;
    app.name = "Editor";
    app.bundle_id = "com.example.editor";
    app.launch_time = 1.0;
    sim.add_app(app);
    platform::SimDesktop::Node node;
    node.pid = PID;
    node.value = value;
    node.selection = platform::AxRange{static_cast<std::int64_t>(value.size()), 0};
    field = sim.add_node(node);
    sim.focus(PID, field);
    sim.set_frontmost(PID);
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user clipboard"}});
  }

  runtime::Clock& clock = runtime::real_clock();
  platform::SimDesktop sim{clock};
  runtime::SerialQueue main{"main-bench", clock};
  desktop::Desktop d{sim, sim, sim, sim, clock, main};
  int field = 0;
};

// The Linux roles of the process, for the cases on run-bench's private X server and accessibility bus.
struct LinuxDesktop {
  std::unique_ptr<platform::Platform> platform = platform::make_linux_platform();
  runtime::SerialQueue main{"main-bench", runtime::real_clock()};
  desktop::Desktop d{platform->workspace(),     platform->pasteboard(), platform->keys(),
                     platform->accessibility(), runtime::real_clock(),  main};
};

// Whether run-bench's private X session with the GTK text fixture is there; skips the case when not.
inline bool private_x_session(benchmark::State& state) {
  if (std::getenv("VOXQUILL_BENCH_PRIVATE_X") && std::getenv("VOXQUILL_TEXT_FIXTURE")) return true;
  state.SkipWithError("needs the private X session of run-bench");
  return false;
}

// Times `call` once per iteration on the real clock and sets the counter `ratio`: the mean wall time over
// `floor` seconds. `call` answers whether it did its work; `counter` counts those answers.
template <class Call>
void time_over(benchmark::State& state, double floor, const char* counter, Call&& call) {
  double total = 0;
  int done = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    done += call() ? 1 : 0;
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ratio"] = total / static_cast<double>(state.iterations()) / floor;
  state.counters[counter] = done;
}

}  // namespace desktop_bench

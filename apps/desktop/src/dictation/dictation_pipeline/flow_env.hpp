// What the dictation flow's own threads and timers run on: the clock, the serial queue of delayed steps
// (the 4 s reset after a shown failure, the overlay hint's 2.2 s timer, the steps of the progress ramp),
// where debug-log lines go and how a thread of the flow is started. The running process uses the real
// clock, a queue of its own, `logging::dbg_log` and detached threads; tests install a manual clock and a
// queue they drive, and a starter that keeps the threads so they can be waited for.
//
// Thread rules: `flow_env()` hands out a copy under a mutex, so an installation is seen whole; install
// before the flow runs (start-up or a test's set-up). The queue and clock named by an installed
// environment must outlive every use of it.
#pragma once

#include <functional>
#include <string_view>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"

namespace dictation_pipeline {

struct FlowEnv {
  runtime::Clock* clock = nullptr;
  runtime::SerialQueue* timers = nullptr;
  std::function<void(std::string_view line)> dbg;
  // Starts `body` on a thread of its own, detached; a thread that cannot be created ends the process.
  std::function<void(std::function<void()> body)> spawn;
};

// The environment in effect: the installed one, or the process's own.
FlowEnv flow_env();

// A detached thread named `what` running `body`; when the system refuses a thread the process ends with a
// message naming `what`.
void spawn_detached_or_die(std::function<void()> body, std::string_view what);

}  // namespace dictation_pipeline

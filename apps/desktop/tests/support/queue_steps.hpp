// A manual clock stepped on with a serial queue on it, as a test drives timed work. Header-only.
#pragma once

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"

namespace testing_support {

// Steps `clock` on by `d`, running what falls due on `queue` on the way, in order.
inline void step_queue(runtime::ManualClock& clock, runtime::SerialQueue& queue, runtime::Duration d) {
  const auto end = clock.now() + d;
  queue.run_due();
  while (auto due = queue.next_due()) {
    if (*due > end) break;
    clock.advance_to(*due);
    queue.run_due();
  }
  clock.advance_to(end);
  queue.run_due();
}

}  // namespace testing_support

#pragma once

// Test seams of systap.hpp: only tests include this header.

#include "systap.hpp"

namespace native {

struct SysTapTesting {
  // On the queue: whether a capture is held.
  static bool holds_capture_for_tests(const SysTap& tap) { return tap.capture_ != nullptr; }
};

}  // namespace native

#pragma once

// Test seams of media_gate.hpp: only tests include this header.

#include <mutex>

#include "capture/media/media_gate.hpp"

namespace media {

struct GateTesting {
  // Whether the gate holds a pause to undo.
  static bool paused_by_us_for_tests(const Gate& gate) {
    std::lock_guard lock(gate.paused_mutex_);
    return gate.paused_by_us_.has_value();
  }
  // Whether the gate holds a mute to undo.
  static bool muted_by_us_for_tests(const Gate& gate) { return gate.muted_by_us_.load(); }
};

}  // namespace media

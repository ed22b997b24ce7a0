#pragma once

// Test seams of warm_mic.hpp: only tests include this header.

#include <mutex>

#include "capture/audio/warm_mic.hpp"

namespace audio {

struct WarmMicTesting {
  // Whether the owner thread runs.
  static bool engine_running_for_tests(const WarmMic& mic) { return mic.owner_.joinable(); }
  // Whether pipes are parked now.
  static bool pipes_parked_for_tests(const WarmMic& mic) {
    std::lock_guard lock(mic.parked_mu_);
    return mic.parked_.has_value();
  }
};

}  // namespace audio

#pragma once

// Test seams of audio.hpp: only tests include this header.

#include <bit>

#include "capture/audio/audio.hpp"

namespace audio {

// The level a built pipeline reports now (the mean |sample| of its latest chunk).
inline float level_value_for_tests(const MicPipes& pipes) {
  return std::bit_cast<float>(pipes.level->load(std::memory_order_relaxed));
}

}  // namespace audio

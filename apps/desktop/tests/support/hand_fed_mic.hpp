// A microphone the test feeds by hand: the pipes a built pipeline would hand to a recorder, with an empty
// chunk channel on the given clock and nothing arrived yet. The test sends chunks and stores `arrived_ms`
// itself. Header-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/runtime/clock.hpp"
#include "capture/audio/audio.hpp"

namespace testing_support {

inline audio::MicPipes hand_fed_pipes(runtime::Clock& clock, uint32_t rate) {
  audio::MicPipes pipes;
  pipes.rx = std::make_shared<audio::ChunkChannel>(audio::CHUNK_CHANNEL_CAPACITY, clock);
  pipes.started = clock.now();
  pipes.level = std::make_shared<std::atomic<uint32_t>>(0);
  pipes.arrived_ms = std::make_shared<std::atomic<uint32_t>>(0);
  pipes.dead = std::make_shared<std::atomic<bool>>(false);
  pipes.sample_rate = rate;
  return pipes;
}

}  // namespace testing_support

// A test's microphone. hand_fed_pipes: one the test feeds by hand, the pipes a built pipeline would hand to
// a recorder, with an empty chunk channel on the given clock and nothing arrived yet (the test sends chunks
// and stores `arrived_ms` itself). mic_env: the capture environment over the test's clock, input and volume,
// with no settling pause. Header-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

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

// Diagnostics go to `diag`, dropped by default.
inline audio::AudioEnv mic_env(
    runtime::Clock& clock, platform::AudioInput& input, platform::InputVolume& volume,
    audio::input_gain::LineSink diag = [](std::string_view) {}) {
  audio::AudioEnv env;
  env.clock = &clock;
  env.input = &input;
  env.volume = &volume;
  env.diag = std::move(diag);
  env.settle = runtime::Duration::zero();
  return env;
}

}  // namespace testing_support

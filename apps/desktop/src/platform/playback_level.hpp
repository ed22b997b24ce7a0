// The playback-level role: how loud given processes play right now, as the highest RMS of any one buffer of
// their output over a window. Backends:
//   linux — PulseAudio over the one shared connection: one monitor stream (stereo float) per uncorked sink
//           input of the given pids, for the length of one call. A pid without a running sink input is
//           silent (0.0): paused players often drop their stream. No server or no stream: "tap create
//           failed"; streams that delivered nothing in the window: "no samples (start=0)".
//   sim   — scripted levels per pid (one per call, the last one repeating) and a failure per step.
// Thread rules: any thread, also several calls at once; a call blocks its caller for the window, which it
// waits through the given sleeper (the caller's clock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "voxquill/result.hpp"

namespace platform {

// Blocks the caller for the given time.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

class PlaybackLevel {
 public:
  virtual ~PlaybackLevel() = default;
  // The highest per-buffer RMS (0 or more, 1.0 full scale) of the output of `pids` over `window`. An error's
  // message is the diagnostic line's text after "medialevel: ".
  virtual vq::Result<float> peak_rms(std::span<const uint32_t> pids, std::chrono::milliseconds window,
                                     const Sleeper& sleep) = 0;
};

// The RMS over every 32-bit float sample of one buffer, whatever its channel layout; 0 for an empty one.
float buffer_rms(std::span<const float> samples);

}  // namespace platform

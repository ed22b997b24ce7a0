// The playback-level role: how loud given processes play right now, as the highest RMS of any one buffer of
// their output over a window. Backends:
//   linux — PulseAudio over the one shared connection: one monitor stream (stereo float) per uncorked sink
//           input of the given pids, for the length of one call; the "buffers" are blocks of 20 ms of each
//           stream (BlockRms), whatever pieces the server hands over. A pid without a running sink input is
//           silent (0.0): paused players often drop their stream. The window starts with the first buffer
//           (a monitor stream's first one comes after the sink's latency), waited for up to 2 s; streams
//           that all ended with their sink inputs before it are silent too. No server or no stream: "tap
//           create failed"; no buffer by then: "no samples (start=0)".
//   sim   — scripted levels per pid (one per call, the last one repeating) and a failure per step.
// Thread rules: any thread, also several calls at once; a call blocks its caller for the window, which it
// waits through the given sleeper (the caller's clock).
#pragma once

#include <chrono>
#include <cstddef>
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

// The highest RMS of consecutive blocks of `block` samples of one stream (every sample, whatever the channel
// layout), fed in pieces of any size: a sound server may hand over its buffers split anywhere, down to a
// single frame, and the RMS of a piece that short is its peak, not its level. A last, partial block counts
// only when no whole block came.
class BlockRms {
 public:
  explicit BlockRms(size_t block) : block_(block > 0 ? block : 1) {}
  void add(std::span<const float> samples);
  // `count` samples of silence (a hole in the stream).
  void add_silence(size_t count);
  // 0 before any sample.
  float peak() const;

 private:
  void add_square(double square);

  size_t block_;
  double sum_ = 0.0;  // of the block under way
  size_t count_ = 0;
  float peak_ = 0.0f;  // of the whole blocks
  bool whole_ = false;
};

}  // namespace platform

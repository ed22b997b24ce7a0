// The speech-player role: the playback chain of speech output, the counterpart of an audio engine with one
// player node: buffers are scheduled in order, the level is raised by 10 dB and then limited so no sample
// passes full scale, and the completion of an utterance's last buffer says it has been played back.
// Backends:
//   linux — one PulseAudio playback stream over the shared connection at the chain format; `start` connects
//           it (the engine start), `stop` disconnects it. An utterance has been played back once the
//           server's read index has passed its last frame. No server: `start` fails with the connection's
//           error.
//   sim   — start failures, the calls made, and completions that the test releases.
// The shared rules live here: the chain's gain and limiter (`ChainLimiter`), and `schedule` drops empty
// buffers and ignores an utterance without any.
// Thread rules: every call comes from speech output's queue, one at a time. `played_back` runs once, on any
// thread, and must not block; after `stop_player` or `stop` the completions of what was scheduled before
// never run on the Linux backend.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "platform/synthesizer.hpp"
#include "voxquill/result.hpp"

namespace platform {

// +10 dB, as a factor.
inline constexpr float CHAIN_GAIN = 3.16227766f;
// The limiter's ceiling (just under full scale) and how fast its gain recovers after a peak.
inline constexpr float LIMITER_CEILING = 0.98f;
inline constexpr float LIMITER_RELEASE = 0.0005f;

// The level raise followed by a peak limiter, over interleaved float samples; the gain reduction is shared
// by all channels of a frame and carried from one block to the next. Every output sample lies within
// ±LIMITER_CEILING.
class ChainLimiter {
 public:
  void process(std::span<float> interleaved, uint16_t channels);
  void reset() { gain_ = 1.0f; }

 private:
  float gain_ = 1.0f;
};

class SpeechPlayer {
 public:
  virtual ~SpeechPlayer() = default;

  // Connects the chain at `format`; called while the engine is stopped.
  virtual void connect(const PcmFormat& format) = 0;
  virtual bool running() = 0;
  // Starts the engine; the error describes why it could not start.
  virtual vq::Result<void> start() = 0;
  // Stops the engine; what was scheduled is dropped.
  virtual void stop() = 0;
  // Drops every scheduled buffer; the engine keeps running.
  virtual void stop_player() = 0;
  // Schedules one utterance's buffers after what is already scheduled.
  void schedule(std::vector<PcmBuffer> buffers, std::function<void()> played_back);
  // Starts the player (scheduled buffers begin to play).
  virtual void play() = 0;

 protected:
  virtual void do_schedule(std::vector<PcmBuffer> buffers, std::function<void()> played_back) = 0;
};

}  // namespace platform

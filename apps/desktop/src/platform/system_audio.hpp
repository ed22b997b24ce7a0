// The system-audio role: what the other applications of the desktop play, as mono 32-bit float samples at
// 16 kHz, without anything this process plays itself (our own speech output must never be heard back).
// Backends:
//   linux — PulseAudio over the one shared connection: the default sink's monitor taken per sink input, one
//           monitor stream for every sink input of another process on that sink, mixed to 16 kHz mono;
//           inputs that appear later join within a quarter second, gone ones leave. No sink at all fails
//           with kind `not_found`; no server with kind `unavailable`. Access is always granted.
//   sim   — an access flag, a failure per start step, starts held back until the test completes them, and
//           blocks of any size pushed by the test.
// Starting is asynchronous: `start` returns at once and `done` gets the running capture or the failure,
// possibly much later and on any thread. Destroying a capture stops it; no callback of it runs afterwards.
//
// Thread rules: every call may come from any thread. The `samples` and `stopped` callbacks run on the
// backend's audio thread and must not block; `samples` of one capture never overlaps itself.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "voxquill/result.hpp"

namespace platform {

inline constexpr uint32_t SYSTEM_AUDIO_RATE = 16000;

struct SystemAudioCallbacks {
  std::function<void(std::span<const float> mono_16k)> samples;
  // The capture ended by itself with an error (the server went away); called at most once.
  std::function<void(std::string_view error)> stopped;
};

class SystemAudioCapture {
 public:
  virtual ~SystemAudioCapture() = default;
};

using SystemAudioStarted = std::function<void(vq::Result<std::unique_ptr<SystemAudioCapture>>)>;

class SystemAudio {
 public:
  virtual ~SystemAudio() = default;
  // Whether capture is allowed; `request_access` asks the user (nothing where no permission exists).
  virtual bool preflight() = 0;
  virtual void request_access() = 0;
  // The audio-capture permission of playback-level probes: the privacy database's answer passed through,
  // -1 where none can be asked (Linux: there is no such permission). The request prompts the user and
  // reports the answer through `answered` later, on any thread; where nothing can be asked it does nothing.
  virtual int32_t capture_permission_status() = 0;
  virtual void request_capture_permission(std::function<void(bool granted)> answered) = 0;
  // Starts capture; `done` runs exactly once. Callbacks without a `samples` function fail at once.
  void start(SystemAudioCallbacks callbacks, SystemAudioStarted done);

 protected:
  virtual void do_start(SystemAudioCallbacks callbacks, SystemAudioStarted done) = 0;
};

}  // namespace platform

// The audio-input role: the default microphone of the desktop, its name and default configuration, and an
// input stream on it whose data and error callbacks run on the audio system's own thread. Backends:
//   linux — PulseAudio over the one shared connection (platform/linux/pulse/): the default device is the
//           server's default source (no server or no source: none), its name the source name; a stream is
//           bound to that source and never moved by the server; a removed source fails the stream through
//           the error callback. s16 and float sources are delivered as they are, anything else as float.
//           Buffers come in fragments of about 10 ms.
//   sim   — a source that the test feeds with interleaved i16, u16 or f32 samples at any rate and channel
//           count, with renaming, unplugging and failures of the configuration, the build and the start.
// The shared rules live here, in the non-virtual calls: a stream needs both callbacks and a configuration
// with a rate and at least one channel; an exception thrown by a callback never reaches the audio system
// (it is reported through the error callback instead); a stream's error callback runs at most once.
// Microphone authorisation also lives here: Linux has no such permission, so a desktop that names a default
// source counts as authorised and one that does not as not yet determined (never denied), and a request for
// access completes at once. The sim scripts the answer of a request: granted, denied, no way to ask, a
// request that is lost, or one held until the test completes it.
//
// Thread rules: the role's calls may come from any thread and may block for the backend's time-out (the
// Linux backend connects to the sound server on first use). A stream object is used by one thread at a time
// (its owner); its callbacks run on the audio thread and must not block. Destroying a stream waits until no
// callback of it is running and none runs afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "voxquill/result.hpp"

namespace platform {

// The sample formats an input stream may deliver. `Other` stands for a device format that the pipeline
// cannot take (only the sim produces it).
enum class SampleFormat : uint8_t { I16, U16, F32, Other };

std::string_view sample_format_name(SampleFormat f);

struct InputDevice {
  std::string name;  // compared byte-wise; empty when the backend could not read it
  uint32_t id = 0;   // the backend's device index
  bool operator==(const InputDevice&) const = default;
};

// The device's default input configuration.
struct InputConfig {
  uint32_t sample_rate = 0;  // Hz
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const InputConfig&) const = default;
};

// One captured buffer: interleaved samples of the stream's format.
using InputData = std::variant<std::span<const int16_t>, std::span<const uint16_t>, std::span<const float>>;

struct InputCallbacks {
  std::function<void(const InputData&)> data;
  // Called once when the stream fails or its device disappears (the stream is paused first).
  std::function<void(std::string_view error)> error;
};

// The microphone authorisation, in the order of the macOS status values 0 to 3.
enum class MicAuthorization : uint8_t { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivering (again); starting a running stream keeps it running.
  virtual vq::Result<void> play() = 0;
  // Stops delivering until the next play; the stream stays built.
  virtual vq::Result<void> pause() = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;

  // The default input device, or nothing when there is none (Linux: also when no sound server answers).
  virtual std::optional<InputDevice> default_device() = 0;
  // The default input configuration of `device`.
  virtual vq::Result<InputConfig> default_config(const InputDevice& device) = 0;
  // Builds a stream on `device` in `config`, paused. Fails on a configuration without rate or channels and
  // on missing callbacks, before the backend is asked.
  vq::Result<std::unique_ptr<InputStream>> build_stream(const InputDevice& device, const InputConfig& config,
                                                        InputCallbacks callbacks);

  // Authorised when a default device is named, not yet determined otherwise.
  virtual MicAuthorization authorization();
  // Asks the user for access to the microphone. `done` is called once, on any thread, when the request is
  // over; the outcome is read with `authorization` afterwards. A request that is lost is never completed:
  // `done` is destroyed without being called. Fails when the system offers no way to
  // ask (kind unavailable). Linux has no such permission: the request completes at once.
  virtual vq::Result<void> request_authorization(std::function<void()> done);

 protected:
  // Called with checked arguments; the callbacks are already wrapped so that they never throw and the error
  // callback runs at most once.
  virtual vq::Result<std::unique_ptr<InputStream>> do_build_stream(const InputDevice& device,
                                                                   const InputConfig& config,
                                                                   InputCallbacks callbacks) = 0;
};

}  // namespace platform
